// The repair (--repair AREA): one area's damaged message base replaced by a
// new one in which every whole record keeps its number and every record that
// cannot be read whole is a placeholder saying so, the damaged files kept
// beside it (areas/repair_commit.h).
#ifndef VADIZOD_UPKEEP_REPAIR_PASS_H_
#define VADIZOD_UPKEEP_REPAIR_PASS_H_

#include <string>

// The area that the word names, in the area table open in its slot: its
// record number there, or its path as the PATH field gives it, matched as
// the program matches paths (letter case aside where the directory holds
// no exact match). False when none does.
bool FindRepairArea(const std::string& word, long* number);

// Repairs the base of area number, with the configuration and area tables
// open: any change interrupted there settled first and a torn tail cut back
// as a pass would, then the base held exclusively (waited for while another
// program holds it) and inspected; a base found whole is left as it is.
// Screen and log lines say what was done. Returns the exit status: 0
// repaired or nothing to repair, 1 when it could not be repaired.
int REPAIR_AREA(long number);

#endif  // VADIZOD_UPKEEP_REPAIR_PASS_H_
