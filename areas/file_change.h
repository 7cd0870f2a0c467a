// A change of an area's files that a commit record describes: new files made
// under names of their own, then moved over the files they replace. The
// record names every file the change makes, every move in its order, every
// name a move may leave for a moment beside its target (the aside name of a
// rename over a file held open, platform/files.h), and, once committed, the
// identity of each file made. Undoing and finishing follow the record alone.
//
// The steps of the protocol that areas/change_driver.h drives and whose
// invariants it numbers.
//
// The lines of the record (MAKE, MOVE, PLACE, ASIDE, FILE) are given in
// areas/RECORDS.md; names are those in the area directory, each one word
// (RecordWord).
#ifndef VADIZOD_AREAS_FILE_CHANGE_H_
#define VADIZOD_AREAS_FILE_CHANGE_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "areas/commit_record.h"
#include "library/file_identity.h"

struct FileMove {
  std::string from;
  std::string to;
  bool exact = false;  // PLACE
  bool operator==(const FileMove&) const = default;
};

struct FileChange {
  std::vector<std::string> made;
  std::vector<FileMove> moves;
  std::vector<std::string> asides;
  std::map<std::string, FileIdentity> identities;  // by the name made
  bool operator==(const FileChange&) const = default;
};

// The record lines of a change, and the change back from a record's lines
// (false for a line that is none of the four).
std::vector<std::string> FileChangeLines(const FileChange& change);
bool ParseFileChange(const std::vector<std::string>& lines, FileChange* out);

// True when the change names only files of own (the union of every change
// of its kind, each name a plain name in the area directory): each file it
// makes, each move (its source, its target and its kind) and each aside name
// is one of own's, and each identity is that of a file it makes. A record
// naming anything else is torn, and nothing it names is touched.
bool NamesOnly(const FileChange& change, const FileChange& own);
// The union of changes: every name and move of each, once.
FileChange UnionOf(const std::vector<FileChange>& changes);
// The aside name an earlier layout gave the target of a move (its name with
// ".OLD" added), and own with those of its moves' targets added: the records
// that layout wrote are still settled as they say.
std::string EarlierAsideName(const std::string& target);
FileChange WithEarlierAsides(FileChange own);

// Every name the change makes or may leave aside.
std::vector<std::string> MadeAndAsideNames(const FileChange& change);

// Adds a move (exact: a PLACE) and its target's aside name to the change.
void AddMove(FileChange* change, const std::string& from, const std::string& to,
             bool exact = false);

// The names among names that stand in the area directory dir.
std::vector<std::string> NamesPresent(const std::string& dir,
                                      const std::vector<std::string>& names);

// Creates each file the change makes, new: never over a file of another
// program that took one of the names since they were looked for. False, with
// the files made here erased again and *dos_error (when given) the DOS code,
// when one could not be made.
bool CreateMadeFiles(const std::string& dir, const FileChange& change, int* dos_error = nullptr);

// Takes the identity of each file the change makes (they are written and
// flushed); false with *problem when one cannot be read.
bool IdentifyMadeFiles(const std::string& dir, FileChange* change, std::string* problem);

// True when the file name of the area directory dir stands and is the file
// the committed change's identity of that name says.
bool IsChangeFile(const std::string& dir, const FileChange& change, const std::string& name);

// Undoes a change that was not committed: every file it makes that is there
// goes, and the directory is flushed. False with *problem when a file stays
// or the flush failed.
bool RollBack(const std::string& dir, const FileChange& change, std::string* problem);

// Finishes a committed change: each move whose source is the file the record
// names is made, in order; each whose source is gone, or whose target is the
// file named, counts as done (so a change whose sources are all gone is done,
// however its targets were appended to since);
// each move's result is checked; then the directory is flushed. False with
// *problem when a move's source and target are both other than the record
// says (found before any move is made, so that nothing is touched then), at a
// failed move or a failed flush. Files of the tables open in the slots are
// read through the engine's own opens.
bool RollForward(const std::string& dir, const FileChange& change, std::string* problem);
// The looking half of RollForward, which changes nothing: the moves still
// to make, in order, or false with *problem where RollForward would stop.
bool MovesToMake(const std::string& dir, const FileChange& change,
                 std::vector<const FileMove*>* to_make, std::string* problem);

// The moves of a committed change right after one another, the names looked
// up first, so that no call comes between the renames; for the change's own
// commit, which holds what it made. Then the directory flushed. False with
// *problem at the first failure.
bool MakeMoves(const std::string& dir, const FileChange& change, std::string* problem);

// After the moves: every aside name of the change that stands there is
// erased and the directory flushed. Called once the file moved aside is no
// longer held open here (a host with share modes keeps the name of a file
// erased while open until its last open closes). False with *problem when
// one stays.
bool EraseAsideNames(const std::string& dir, const FileChange& change, std::string* problem);

// Reads the record of kind and its change: kWhole only for a record whose
// lines are a change naming only own's names (NamesOnly); kTorn with *why
// ("cut", "checksum", "kind", "state", "size", "lines" or "names not its
// kind's") for any other record under the name.
RecordFound ReadChangeRecord(const std::string& dir, const RecordKind& kind, const FileChange& own,
                             CommitRecord* record, FileChange* change, std::string* why);
// The log line of a torn record that its settling erases.
void LogTornRecord(const std::string& dir, const RecordKind& kind, const std::string& why);

// The change's record of kind in the given state.
CommitRecord ChangeRecord(RecordState state, const FileChange& change);
// Hands a text to put in pieces, in order: false when put refused one (put's
// false ends the writing). A text of a million users is never held whole.
using TextPieces = std::function<bool(const std::function<bool(std::string_view)>& put)>;

// Writes a text into a file the change made new (CreateMadeFiles), from its
// pieces or held whole, and flushes it; false on any failure.
bool WriteMadeFile(const std::string& dos_name, const TextPieces& pieces);
bool WriteMadeFile(const std::string& dos_name, const std::string& bytes);
// Before the commit point: what the change made goes, then its record. A
// failure leaves the record BEGUN for the next settling.
void UndoChange(const std::string& dir, const RecordKind& kind, const FileChange& change);
// The commit point: the change's record of kind written COMMITTED. True when
// it is on the disk. When it cannot be written the change is undone and the
// answer is false; a committed record whose directory could not be flushed
// may or may not be on the disk, so then nothing is moved or undone and the
// run ends with the write error of operation: the next settling finishes
// what the record there says.
bool CommitChange(const std::string& dir, const RecordKind& kind, const FileChange& change,
                  const char* operation);

#endif  // VADIZOD_AREAS_FILE_CHANGE_H_
