// The commit of an area's trim: the compacted copy and the new last-read files
// are written under temporary names, then renamed over the old ones, the
// rename of TEMP.DBF over MESSAGES.DBF being the commit point. Leftovers of an
// interrupted trim are settled when the area is taken up.
#ifndef VADIZOD_UPKEEP_TRIM_COMMIT_H_
#define VADIZOD_UPKEEP_TRIM_COMMIT_H_

#include <string>

// Settles what an interrupted trim left in the area directory ckpath (ending
// with a backslash): before the commit point every temporary file goes, after
// it the renames are finished. Called by GETPATH before anything else looks
// at the base.
void SettleInterruptedTrim(const std::string& ckpath);

#endif  // VADIZOD_UPKEEP_TRIM_COMMIT_H_
