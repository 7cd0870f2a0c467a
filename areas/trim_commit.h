// The commit of an area's trim, by its commit record VZTRIM.REC
// (areas/commit_record.h, areas/file_change.h), and the settling of an
// interrupted one.
//
// A trim changes three things that must move together: the message base
// (MESSAGES.DBF with MESSAGES.DBT), the user last-read file and the area
// last-read file. Holding the base exclusively, and only when none of the
// names it will use stands in the area directory, it
//   1. writes the record BEGUN, naming every file it makes (VZTRIM.DBF,
//      VZTRIM.DBT, VZTRIM.QDX, VZTRIM.LRD) and every move (VZTRIM.DBF over
//      MESSAGES.DBF, VZTRIM.DBT over MESSAGES.DBT, VZTRIM.QDX over
//      "lastread.qdx", VZTRIM.LRD over "lastread") with the aside name each
//      move may leave;
//   2. creates those files new, writes and flushes them and the directory;
//   3. writes the record COMMITTED with each file's identity: the commit point;
//   4. makes the moves, flushes the directory, erases the aside names;
//   5. erases the record.
// Whoever takes the area up after a kill or a power loss reads the record,
// holding what the trim held: BEGUN is undone (the files it names go),
// COMMITTED finished (each move made or found made, by the identities),
// except that one with none of its moves made is undone too: its locks went
// with the kill, and a node may have appended to the old base since. A
// record of the earlier layout, whose trim made TEMP.DBF, TEMP.DBT,
// LASTREAD.QDN and LASTREAD.NEW (names other programs make too), is settled
// exactly as it says; without a record those names are never touched.
#ifndef VADIZOD_AREAS_TRIM_COMMIT_H_
#define VADIZOD_AREAS_TRIM_COMMIT_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "areas/area_files.h"
#include "areas/commit_record.h"
#include "areas/file_change.h"

// The new last-read files of a trim; a file without its flag is left as it is.
struct TrimLastRead {
  bool user = false;
  TextPieces user_text;  // the new "lastread.qdx" text, without the 1Ah
  bool area = false;
  std::string area_bytes;  // the new 4 bytes of "lastread"
};

// With the base ckpath + "MESSAGES" open exclusively in slot 1 and the area
// settled (no record, no file of a trim's names): copies the base to VZTRIM
// without records 2 to killno and without the records marked deleted (the
// old base itself is never changed), writes the new last-read files, and
// commits them all as above, holding the copy exclusively in kCopySlot
// (library/system_tables.h) across the moves. Both tables are closed at the
// end and slot 1 is left selected and empty. Returns false, with the record
// and every file the trim made gone and nothing moved, when it could not
// reach its commit point (a file of its names appeared, a file could not be
// made, written or flushed); the base is then left open. A move that fails
// after the commit point is logged and left to the next settling.
bool CommitTrim(const std::string& ckpath, long killno, const TrimLastRead& last_read);

// Every name of the area directory that a trim makes or may leave: its
// temporary files and the aside names of its moves. Any of them without a
// trim record is another program's, or the leftover of a change that wrote
// no record.
std::vector<std::string> TrimNames();

// Settles the trim record of the area directory ckpath, if there is one (or
// its temporary file), holding what a trim holds: the base opened
// exclusively in the current slot, or the copy where no base is there. So it
// waits while a trim is under way and then, most often, finds the record
// gone. True when no trim record is left; false with *problem when the
// record could not be read, or its change neither finished nor undone (the
// record stays). The slot is empty afterwards. Nothing is opened when there
// is no record.
bool SettleTrimRecord(const std::string& ckpath, std::string* problem);

// Every name a trim's record may name (areas/file_change.h NamesOnly):
// this layout's and the earlier layout's.
FileChange TrimOwnNames();
// The names the earlier layout's trim made or left aside (TEMP.DBF, TEMP.DBT,
// LASTREAD.QDN, LASTREAD.NEW, MESSAGES.DBF.OLD, ...): without a record that
// names them, another program's files.
std::vector<std::string> EarlierTrimNames();

// As SettleTrimRecord, for any change that, as a trim does, holds the base
// and moves a copy of its own over it: the record of kind, naming only the
// names of own (one that names others is torn), the copy it moves over the
// base's table file held past the commit point while it is the file named.
bool SettleCopyRecord(const std::string& ckpath, const RecordKind& kind, const FileChange& own,
                      std::string* problem);

#endif  // VADIZOD_AREAS_TRIM_COMMIT_H_
