// The R pass: trims every message base to its area's maximum and compacts it.
#ifndef VADIZOD_UPKEEP_RENUM_PASS_H_
#define VADIZOD_UPKEEP_RENUM_PASS_H_

void RENUM_PASS();

#endif  // VADIZOD_UPKEEP_RENUM_PASS_H_
