// The commit of an area's trim, by its commit record VZTRIM.REC: the base
// compacted into a copy of its own, moved over the base with the new user
// and area last-read files (areas/change_driver.h drives it).
//
// Follows 1-8, except 7 as a kBaseAndCopy kind: cut before its first move it
// is undone, cut between its two moves the appends since keep their memos.
// Its files are VZTRIM.DBF and VZTRIM.DBT (the copy), VZTRIM.QDX and
// VZTRIM.LRD (the new "lastread.qdx" and "lastread"); a record of the earlier
// layout, naming TEMP.DBF, TEMP.DBT, LASTREAD.QDN and LASTREAD.NEW, is still
// settled as it says, and without a record those names are never touched.
#ifndef VADIZOD_AREAS_TRIM_COMMIT_H_
#define VADIZOD_AREAS_TRIM_COMMIT_H_

#include <string>

#include "areas/change_driver.h"
#include "areas/file_change.h"

// The new last-read files of a trim; a file without its flag is left as it is.
struct TrimLastRead {
  bool user = false;
  TextPieces user_text;  // the new "lastread.qdx" text, without the 1Ah
  bool area = false;
  std::string area_bytes;  // the new 4 bytes of "lastread"
};

// With the base ckpath + "MESSAGES" open exclusively in slot 1 and the area
// settled: copies the base to VZTRIM without records 2 to killno and without
// the records marked deleted (the old base itself is never changed), writes
// the new last-read files, and commits them all, holding the copy
// exclusively in kCopySlot (library/system_tables.h) across the moves. Both
// tables are closed at the end and slot 1 is left selected and empty.
// Returns false with *why, the record and every file the trim made gone and
// nothing moved, when it could not reach its commit point (a file of its
// names stood there, a file could not be made, written or flushed); the base
// is then left open. A move that fails after the commit point is logged and
// left to the next settling.
bool CommitTrim(const std::string& ckpath, long killno, const TrimLastRead& last_read,
                std::string* why);

// The trim as a kind of change: its record, its names, how it is settled.
const ChangeKind& TrimKind();

#endif  // VADIZOD_AREAS_TRIM_COMMIT_H_
