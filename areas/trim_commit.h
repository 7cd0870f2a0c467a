// The commit of an area's trim: the compacted copy and the new last-read files
// are written under temporary names, then renamed over the old ones, the
// rename of TEMP.DBF over MESSAGES.DBF being the commit point. Leftovers of an
// interrupted trim are settled when the area is taken up.
//
// Temporary files, all in the area directory:
//   TEMP.DBF, TEMP.DBT  the compacted copy of MESSAGES.DBF / MESSAGES.DBT
//   LASTREAD.QDN        the new user last-read file, for "lastread.qdx"
//   LASTREAD.NEW        the new area last-read file, for "lastread"
// The last-read temporaries are only ever written while TEMP.DBF exists, and
// settling removes them before TEMP.DBF, so "temporary files without
// TEMP.DBF" only ever means a commit whose renames were not all done.
#ifndef VADIZOD_AREAS_TRIM_COMMIT_H_
#define VADIZOD_AREAS_TRIM_COMMIT_H_

#include <string>

#include "areas/area_files.h"

// The new last-read files of a trim; a file without its flag is left as it is.
struct TrimLastRead {
  bool user = false;
  std::string user_text;  // the new "lastread.qdx" text, without the 1Ah
  bool area = false;
  std::string area_bytes;  // the new 4 bytes of "lastread"
};

// With the base ckpath + "MESSAGES" open exclusively in slot 1: copies it to
// TEMP without records 2 to killno and without the records marked deleted
// (the old base itself is never changed), writes the new last-read files
// under their temporary names, flushes all of them and the directory, holds
// the copy exclusively in kCopySlot (library/system_tables.h), and renames
// TEMP.DBF over MESSAGES.DBF and at once TEMP.DBT over MESSAGES.DBT (a base
// without a memo field has no memo file to rename), then the last-read files
// over the old ones. Both tables are closed at the end and slot 1 is left
// selected and empty. Returns false, with every temporary file removed and
// nothing renamed, when a temporary file could not be written or the first
// rename failed; the base is then left open.
bool CommitTrim(const std::string& ckpath, long killno, const TrimLastRead& last_read);

// True when a file that only a trim makes stands in the area directory.
bool TrimLeftovers(const std::string& ckpath);

// Settles what an interrupted trim left in the area directory ckpath (ending
// with a backslash): before the commit point every temporary file goes, after
// it the renames are finished. It settles only while holding what a trim
// holds, the base opened exclusively in the current slot (or the copy, when
// no base is there), so it waits while a trim or another settling is under
// way and then finds nothing left; the slot is empty afterwards. Nothing is
// opened when there is nothing to settle.
void SettleInterruptedTrim(const std::string& ckpath);

#endif  // VADIZOD_AREAS_TRIM_COMMIT_H_
