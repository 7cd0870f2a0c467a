// The change protocol: one driver that takes a change of an area's files from
// its record BEGUN to its record erased, and one settling that undoes or
// finishes whatever a kill or a power loss left of it. The records' bytes
// are in areas/RECORDS.md; their lines in areas/commit_record.h and
// areas/file_change.h.
//
// The protocol's invariants:
//   1. A record names only files of its kind: plain names in the area
//      directory, each one its kind's change makes, moves or leaves aside
//      (NamesOnly). A record naming anything else is torn, and a torn
//      record is no record: nothing it names is touched, and it goes.
//   2. Every file a change makes has a name of this program's own (VZ...,
//      and a repair's kept MESSAGES.DBn, DTn, LSn), made new
//      (CreateMadeFiles), never over another program's file; a file of the
//      names changes use that no record names is never renamed, erased, made
//      or trusted, and stops the area's work only where the base is missing
//      and it could hold the base (areas/area_recovery.h).
//   3. The record is written BEGUN, flushed and put in place with its
//      directory flushed, before any file it names is made.
//   4. Every file made is written and flushed, and the directory flushed,
//      before the record is written COMMITTED with their identities; that
//      record put in place with its directory flushed is the commit point.
//   5. Nothing a loss would cost is replaced before the commit point: the
//      moves come after it, and the record is erased only once the moves
//      are made and the directory flushed, and the aside names erased.
//   6. A BEGUN record is undone: what it makes goes, then the record.
//   7. A COMMITTED record is finished: a move whose source is the file
//      named is made; a move whose source is gone was made (its target may
//      hold another node's appends since); a change whose sources are all
//      gone is done. Only a source that stands as another file beside a
//      target that is not the file either stops it, before anything moves.
//   8. Recovery holds what the change held, so that no settling runs while
//      the change is under way, and no node opens the new files before the
//      moves are done.
//
// States, and the call that moves between each pair:
//   none      -> BEGUN      WriteCommitRecord (DriveChange)
//   BEGUN     -> made       CreateMadeFiles, the kind's write, IdentifyMadeFiles
//   made      -> COMMITTED  CommitChange (the commit point)
//   BEGUN     -> none       UndoChange; on settling RollBack
//   COMMITTED -> moved      MakeMoves; on settling RollForward
//   moved     -> none       EraseAsideNames, then EraseCommitRecord
// DriveChange makes the whole way; SettleChange takes any state the way
// back (6) or on (7).
//
// A kind whose change replaces the base by a copy it holds (a trim, a
// repair: kBaseAndCopy) follows 1-8, except that in 7 one cut before its
// first move is undone (its old files may hold appends made since its locks
// went), and one cut between its table's move and its memo file's has the
// records appended since written again with their memos.
#ifndef VADIZOD_AREAS_CHANGE_DRIVER_H_
#define VADIZOD_AREAS_CHANGE_DRIVER_H_

#include <functional>
#include <string>
#include <vector>

#include "areas/commit_record.h"
#include "areas/file_change.h"

// What a kind's settling holds, as its change held it.
enum class ChangeHold {
  // The base's table file exclusively in slot 1 (every lock of an exclusive
  // open), and past the commit point the copy moved over it in kCopySlot.
  kBaseAndCopy,
  // The template message base exclusively in the current slot, made first
  // when it is missing.
  kTemplate,
};

// One kind of change of an area's files.
struct ChangeKind {
  const RecordKind* record = nullptr;
  // Every name its record may name (NamesOnly): a record naming others is
  // torn.
  FileChange own;
  // The names its change makes or may leave: none may stand for one to
  // begin. With those an earlier layout's change made (earlier), the names
  // whose files no record claims when they stand without one (another
  // program's, or an earlier version's).
  std::vector<std::string> names;
  std::vector<std::string> earlier;
  ChangeHold hold = ChangeHold::kBaseAndCopy;
  const char* settle_operation = "";  // the error report's name of its settling
};

// What a change that cannot reach its commit point does.
enum class BeforeCommit {
  kUndo,    // what it made goes, then its record; the reason is the answer
  kEndRun,  // the run ends (end_run); the next settling undoes what it left
};

// A change as the driver makes it.
struct ChangeSteps {
  const ChangeKind* kind = nullptr;
  FileChange change;  // what it makes and moves; DriveChange adds the identities
  // Names that must not stand in the area directory for it to begin, beside
  // its kind's names and its record.
  std::vector<std::string> also_absent;
  // Writes the files made (each there new and empty) and flushes them;
  // false with *why.
  std::function<bool(std::string* why)> write;
  // Past the commit point, before the moves: takes what the change holds
  // across them. After the moves: let_go lets go of what still holds the
  // files moved aside. release lets go of what hold took, at the end.
  std::function<void()> hold;
  std::function<void()> let_go;
  std::function<void()> release;
  BeforeCommit policy = BeforeCommit::kUndo;
  // kEndRun: ends the run with the standard error report for the DOS error
  // of the failed step.
  std::function<void(int dos_error)> end_run;
  const char* operation = "";  // the error report's operation
  const char* what = "";       // the change's name in the log ("Trim")
};

// Makes the change in the area directory dir: the record BEGUN, the files
// made, written and flushed, the record COMMITTED (the commit point), the
// moves, the aside names erased, the record erased. True once committed; a
// move or erase that fails after the commit point leaves the record for the
// next settling, with one log line "* <what> of <dir> to be finished by the
// next run: <why>" (and with kEndRun then ends the run). Before the commit
// point: with kUndo false with *why and nothing moved, the record and what
// the change made gone; with kEndRun the run ends.
bool DriveChange(const std::string& dir, const ChangeSteps& steps, std::string* why);

// Settles the record of kind in the area directory ckpath, if there is one
// (or its temporary file), holding what its change held: so it waits while
// such a change is under way, and then most often finds the record gone.
// BEGUN undone, COMMITTED finished (with the exceptions above), a torn one
// erased with one log line. True when no record is left; false with
// *problem when it could not be read, or its change neither finished nor
// undone (the record stays). The slots it used are empty afterwards.
// Nothing is opened when there is no record.
bool SettleChange(const std::string& ckpath, const ChangeKind& kind, std::string* problem);

// Holds what a change of kind holds from before its record is begun (the
// base's table file exclusively in slot 1, or the template in the current
// slot), waiting as every open does: while held, no change of kind is under
// way. False when the base went while this program waited. LetGoOfHeld
// closes what it holds.
bool HoldAsItsChange(const std::string& ckpath, const ChangeKind& kind);
void LetGoOfHeld();

// What settling the whole record of kind, as it stands, would do, told
// without changing anything: "undone", "finished", "finished, the records
// appended between its two moves written again with their memos", or false
// with *why when its change can be neither finished nor undone.
bool PlanSettling(const std::string& ckpath, const ChangeKind& kind, const CommitRecord& record,
                  const FileChange& change, std::string* action, std::string* why);

#endif  // VADIZOD_AREAS_CHANGE_DRIVER_H_
