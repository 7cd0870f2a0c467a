// The R pass: every area's message base trimmed to the area's maximum and
// compacted, with the user and area last-read files kept in step.
#ifndef VADIZOD_UPKEEP_RENUM_PASS_H_
#define VADIZOD_UPKEEP_RENUM_PASS_H_

#include <functional>

#include "upkeep/trim_decision.h"

// Walks all areas, trims and compacts each base, logs the pass's time lines
// and elapsed time, and clears the R flag.
void RENUM_PASS();

// Told each area's trim decision as the pass takes it, for the night's own
// report (library/night_facts.h); empty unless that report listens.
std::function<void(const TrimDecision&)>& TrimDecided();

#endif  // VADIZOD_UPKEEP_RENUM_PASS_H_
