// The R pass: every area's message base trimmed to the area's maximum and
// compacted, with the user and area last-read files kept in step.
#ifndef VADIZOD_UPKEEP_RENUM_PASS_H_
#define VADIZOD_UPKEEP_RENUM_PASS_H_

// Walks all areas, trims and compacts each base, logs the pass's time lines
// and elapsed time, and clears the R flag.
void RENUM_PASS();

#endif  // VADIZOD_UPKEEP_RENUM_PASS_H_
