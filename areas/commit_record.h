// Commit records: the one file that says what a change of an area's files
// is and how far it got, so that whoever takes the area up after a kill or a
// power loss finishes or undoes exactly that change and touches nothing else.
// Their bytes are in areas/RECORDS.md; writing one follows 3 and 4 of the
// protocol (areas/change_driver.h), and a record whose checksum or form does
// not hold is torn, which 1 makes no record.
#ifndef VADIZOD_AREAS_COMMIT_RECORD_H_
#define VADIZOD_AREAS_COMMIT_RECORD_H_

#include <string>
#include <string_view>
#include <vector>

// One kind of change and the two names of its record in the area directory,
// upper-case 8.3 names that no other program of the system makes.
struct RecordKind {
  const char* kind;       // the KIND line's word
  const char* name;       // the record in place
  const char* temporary;  // the record while it is written
};
inline constexpr RecordKind kTrimRecord{"TRIM", "VZTRIM.REC", "VZTRIM.TMP"};
inline constexpr RecordKind kBaseRecord{"BASE", "VZBASE.REC", "VZBASE.TMP"};
inline constexpr RecordKind kLoadRecord{"LOAD", "VZLOAD.REC", "VZLOAD.TMP"};
inline constexpr RecordKind kRepairRecord{"FIX", "VZFIX.REC", "VZFIX.TMP"};
// The recovery door (areas/area_recovery.h) is the one place that goes
// through them all.

// BEGUN: the change's new files may be (partly) made, nothing old has been
// replaced; undone by erasing what the record names. COMMITTED: every new
// file is whole on the disk; finished by making the moves the record names.
enum class RecordState { kBegun, kCommitted };

struct CommitRecord {
  RecordState state = RecordState::kBegun;
  // The kind's own lines, in order, without line ends. Words are separated by
  // one blank; RecordWord makes any text one word.
  std::vector<std::string> lines;
};

enum class RecordFound {
  kNone,   // no record under its name
  kTorn,   // a file under its name that is no whole record of this kind
  kWhole,  // a whole record, in *out
  // a file under its name that could not be read (refused, a read error):
  // neither acted upon nor erased
  kUnreadable,
};

// Reads the record of kind in the area directory dir (a DOS-style path
// ending with its separator, as CKPATH).
// For kTorn, *why (when given) says what does not hold: "cut" (no line end
// last, or too few lines), "checksum", "kind" (the first two lines),
// "state" or "size" (larger than any record).
RecordFound ReadCommitRecord(const std::string& dir, const RecordKind& kind, CommitRecord* out,
                             std::string* why = nullptr);
// Writes record as the area's record of kind (replacing the one there) and
// makes it last: temporary name, flush, rename, directory flush. False when
// any step failed; the record in place is then the old one or the new one,
// and the temporary file may be left (it is this program's own: recovery
// erases it). *dos_error, when given, gets the DOS code of the failed step.
bool WriteCommitRecord(const std::string& dir, const RecordKind& kind, const CommitRecord& record,
                       int* dos_error = nullptr);
// Erases the record and its temporary file, and flushes the directory. True
// when neither is there afterwards and the directory was flushed.
bool EraseCommitRecord(const std::string& dir, const RecordKind& kind);
// True when the record or its temporary file stands in the directory.
bool CommitRecordFilesPresent(const std::string& dir, const RecordKind& kind);
// The bytes of a record as WriteCommitRecord writes them, and their reading
// back: kTorn for bytes that are no whole record of kind.
std::string EncodeCommitRecord(const RecordKind& kind, const CommitRecord& record);
RecordFound DecodeCommitRecord(const RecordKind& kind, std::string_view bytes, CommitRecord* out,
                               std::string* why = nullptr);

// Any text as one word of a record line: bytes up to blank, "%", DEL and
// above written as %XX (so names with blanks or any letters stay one word),
// and the text back from such a word (false for a malformed one).
std::string RecordWord(std::string_view text);
bool RecordWordText(std::string_view word, std::string* text);
// The words of a line, split at single blanks.
std::vector<std::string> RecordWords(std::string_view line);

#endif  // VADIZOD_AREAS_COMMIT_RECORD_H_
