// The preview (--dry-run): what the chosen jobs would do in each area,
// decided by the very functions the passes decide with, and nothing changed.
#ifndef VADIZOD_RUN_DRY_RUN_PASS_H_
#define VADIZOD_RUN_DRY_RUN_PASS_H_

#include <string>

// Previews the jobs of the run-mode word (none given: L) over the areas of
// the area table in the current directory. No file is written, created,
// renamed, truncated or erased, the activity log included; each table is
// opened for reading only, held as a shared open holds it and read under its
// header lock, so the preview may run beside the nodes. What a pass would
// settle first is said, not done: a torn tail's cut is predicted from, and an
// area with a commit record to settle is not predicted further. Each area's
// preview goes to the standard output (as JSON lines with json), then a
// summary. Returns the exit status: 0, or 2 for a word without a run mode.
int DRY_RUN(const std::string& word, bool have_word, bool json);

#endif  // VADIZOD_RUN_DRY_RUN_PASS_H_
