// The change protocol's one driver and one settling (areas/change_driver.h).
#include "areas/change_driver.h"

#include <string>
#include <utility>
#include <vector>

#include "areas/area_files.h"
#include "library/activity_log.h"
#include "library/system_tables.h"
#include "library/table_layouts.h"
#include "library/table_open.h"
#include "platform/error_codes.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "tables/table_engine.h"

namespace {

bool Exists(const std::string& ckpath, const std::string& name) {
  return platform::FileExists(ckpath + name);
}

// Before the commit point, with kUndo: what the change made goes (made,
// when its files were made), then its record; with kEndRun the run ends.
bool Fail(const std::string& dir, const ChangeSteps& steps, const FileChange* made, int dos_error) {
  if (steps.policy == BeforeCommit::kEndRun) steps.end_run(dos_error);
  if (made == nullptr) {
    EraseCommitRecord(dir, *steps.kind->record);
  } else {
    UndoChange(dir, *steps.kind->record, *made);
  }
  return false;
}

std::string RecordName(const ChangeSteps& steps) { return steps.kind->record->name; }

}  // namespace

bool DriveChange(const std::string& dir, const ChangeSteps& steps, std::string* why) {
  platform::OperationScope scope(steps.operation);
  const RecordKind& kind = *steps.kind->record;
  FileChange change = steps.change;
  std::vector<std::string> absent = steps.kind->names;
  absent.insert(absent.end(), steps.also_absent.begin(), steps.also_absent.end());
  std::vector<std::string> present = NamesPresent(dir, absent);
  if (CommitRecordFilesPresent(dir, kind)) present.insert(present.begin(), kind.name);
  if (!present.empty()) {
    *why = present.front() + " stands in the area directory, named by no commit record";
    return false;  // nothing begun: the area as it was
  }

  // Begun, and the files made new: from here on they are the change's own.
  int error = platform::kDosOk;
  if (!WriteCommitRecord(dir, kind, ChangeRecord(RecordState::kBegun, change), &error)) {
    *why = RecordName(steps) + " cannot be written (DOS error " + std::to_string(error) + ")";
    return Fail(dir, steps, nullptr, error);
  }
  if (!CreateMadeFiles(dir, change, &error)) {
    *why = "the files it makes cannot be made (DOS error " + std::to_string(error) + ")";
    return Fail(dir, steps, nullptr, error);
  }
  std::string problem;
  if (!steps.write(&problem) || !platform::Fs().SyncDirectory(platform::HostPath(dir)) ||
      !IdentifyMadeFiles(dir, &change, &problem)) {
    *why = problem.empty() ? "the files it makes cannot be written and flushed" : problem;
    return Fail(dir, steps, &change, platform::kDosAccessDenied);
  }

  // The commit point.
  if (steps.policy == BeforeCommit::kEndRun) {
    if (!WriteCommitRecord(dir, kind, ChangeRecord(RecordState::kCommitted, change), &error)) {
      steps.end_run(error == platform::kDosOk ? platform::kDosAccessDenied : error);
    }
  } else if (!CommitChange(dir, kind, change, steps.operation)) {
    *why = RecordName(steps) + " cannot be written COMMITTED";
    return false;
  }

  // Past it: the moves, what holds the files moved aside let go, their
  // names erased, the record erased. A record left is settled as done by
  // the next program to take the area up.
  if (steps.hold) steps.hold();
  std::string left;
  const bool moved = MakeMoves(dir, change, &left);
  if (steps.let_go) steps.let_go();
  if (moved && EraseAsideNames(dir, change, &left)) {
    EraseCommitRecord(dir, kind);
  } else {
    LOGIT(kLogLevel, "* " + std::string(steps.what) + " of " + dir +
                         " to be finished by the next run: " + left);
    if (steps.policy == BeforeCommit::kEndRun) steps.end_run(platform::kDosAccessDenied);
  }
  if (steps.release) steps.release();
  return true;
}

namespace {

// True when a committed change has made none of its moves: every source
// stands as the file the record names and no aside name is there, so the
// old files all stand. Their change's locks went with the kill that cut it,
// and a node may have appended to the base or moved a user's pointer since:
// moving the copy and the new last-read files over them would lose that.
// Such a change is undone instead (what it made goes; nothing it replaces
// was touched), and made again by the next pass that makes it.
bool NoMoveMade(const std::string& ckpath, const FileChange& change) {
  if (change.moves.empty() || !NamesPresent(ckpath, change.asides).empty()) return false;
  for (const FileMove& move : change.moves) {
    if (!IsChangeFile(ckpath, change, move.from)) return false;
  }
  return true;
}

// The copy a change moves over the base's table file (its name ends with
// ".DBF"); empty when it moves none.
std::string CopyOf(const FileChange& change) {
  for (const FileMove& move : change.moves) {
    if (move.to == kBaseDbf && move.from.size() > 4) return move.from;
  }
  return "";
}

const FileMove* MoveTo(const FileChange& change, const char* target) {
  for (const FileMove& move : change.moves) {
    if (move.to == target) return &move;
  }
  return nullptr;
}

// A committed change cut between the move of its table over the base's
// table file and that of its memo file, the base appended to since by
// another node (the change's locks went with the kill): those records'
// memos lie in the old memo file, which the memo file's move replaces.
bool CutBetweenTheTwoMoves(const std::string& ckpath, const FileChange& change) {
  const FileMove* table = MoveTo(change, kBaseDbf);
  const FileMove* memo = MoveTo(change, kBaseDbt);
  return table != nullptr && memo != nullptr && !Exists(ckpath, table->from) &&
         Exists(ckpath, kBaseDbt) && IsChangeFile(ckpath, change, memo->from) &&
         change.identities.count(table->from) > 0 &&
         !IsChangeFile(ckpath, {{}, {}, {}, {{kBaseDbf, change.identities.at(table->from)}}},
                       kBaseDbf);
}

bool Committed(const CommitRecord& record) { return record.state == RecordState::kCommitted; }

// Whether the settling of a whole record undoes its change.
bool Undoes(const std::string& ckpath, const ChangeKind& kind, const CommitRecord& record,
            const FileChange& change) {
  return !Committed(record) ||
         (kind.hold == ChangeHold::kBaseAndCopy && NoMoveMade(ckpath, change));
}

// The record of kind, read while holding what its change holds, and what it
// says done: then let_go lets go of what holds the files moved aside, their
// names go, and the record with them.
bool SettleHeld(const std::string& ckpath, const ChangeKind& kind,
                const std::function<void()>& let_go, std::string* problem) {
  const RecordKind& record_kind = *kind.record;
  CommitRecord record;
  FileChange change;
  std::string why;
  switch (ReadChangeRecord(ckpath, record_kind, kind.own, &record, &change, &why)) {
    case RecordFound::kUnreadable:
      *problem = std::string(record_kind.name) + " cannot be read";
      return false;
    case RecordFound::kWhole:
      if (Undoes(ckpath, kind, record, change) ? !RollBack(ckpath, change, problem)
                                               : !RollForward(ckpath, change, problem)) {
        return false;
      }
      break;
    case RecordFound::kNone:  // its temporary file alone: a record never written
      break;
    case RecordFound::kTorn:  // no record: nothing it names is touched
      LogTornRecord(ckpath, record_kind, why);
      break;
  }
  let_go();
  if (!EraseAsideNames(ckpath, change, problem)) return false;
  if (EraseCommitRecord(ckpath, record_kind)) return true;
  *problem = std::string(record_kind.name) + " cannot be erased";
  return false;
}

// Holds a table file of the area alone, exclusively, in the slot: false when
// it went while this program waited.
bool HoldTableFile(const std::string& ckpath, const std::string& table, int slot) {
  tables::SelectSlot(slot);
  tables::SetOpenTableFileOnly(true);
  const bool holding = UseIfPresent(ckpath + table, true, slot);
  tables::SelectSlot(slot);
  tables::SetOpenTableFileOnly(false);
  tables::SelectSlot(kBaseSlot);
  return holding;
}

void LetGo() {
  for (int slot : {kCopySlot, kBaseSlot}) {
    tables::SelectSlot(slot);
    tables::CloseTable();
  }
}

void CloseBase() {
  tables::SelectSlot(kBaseSlot);
  tables::CloseTable();
}

// Holding the base exclusively, with the old memo file: the records past the
// moved table's own are read, the memo file moved (RollForward), and the
// records written again in place with their memos in the new memo file. A
// record that cannot be read whole is left as it is. False with *problem
// when the moves could not be made.
bool MendAppendsAcrossTheMemoMove(const std::string& ckpath, const ChangeKind& kind,
                                  std::string* problem) {
  const std::string base = ckpath + kBaseTable;
  if (!USE_UDF(base, true, kBaseSlot)) DBF_ERR(base);
  CommitRecord record;
  FileChange change;
  std::string why;
  if (ReadChangeRecord(ckpath, *kind.record, kind.own, &record, &change, &why) !=
          RecordFound::kWhole ||
      !Committed(record) || !CutBetweenTheTwoMoves(ckpath, change)) {
    tables::CloseTable();
    return true;  // settled meanwhile, or not so cut: the settling goes on
  }
  const long first =
      tables::RecordsInSize(change.identities.at(MoveTo(change, kBaseDbf)->from).size) + 1;
  const long last = tables::RecCount();
  const std::vector<std::string> names = {"HEADER", "BODY"};
  std::vector<std::pair<long, std::vector<std::string>>> appended;
  for (long n = first; n <= last; ++n) {
    std::vector<std::string> values;
    if (tables::ReadRecordAt(n, names, &values)) appended.emplace_back(n, std::move(values));
  }
  const bool moved = RollForward(ckpath, change, problem);
  tables::CloseTable();
  if (!moved) return false;
  if (!USE_UDF(base, true, kBaseSlot)) DBF_ERR(base);
  tables::HoldHeader();
  for (auto& [n, values] : appended) {
    tables::RewriteRecordAt(n, {{"HEADER", values[0]}, {"BODY", std::move(values[1])}});
  }
  tables::ReleaseHeader();
  tables::FlushToDisk();
  tables::CloseTable();
  LOGIT(kLogLevel, "* Area " + ckpath + ": " + std::to_string(appended.size()) +
                       " records appended between the moves of a cut change written again with "
                       "their memos");
  return true;
}

// A change that holds the base and moves a copy of its own over it: the
// base's table file held, and past the commit point the copy while it is
// the file named.
bool SettleHoldingBaseAndCopy(const std::string& ckpath, const ChangeKind& kind,
                              std::string* problem) {
  for (;;) {
    // What the change holds: the base from before its record is begun, and
    // past its commit point the copy too, which is moved over the base, so
    // that no node opens the new base before the moves are done. With
    // neither table file there, no such change can be under way. The table
    // files alone are held, each with every lock of an exclusive open: a
    // memo file may be the one aside, cut between the two moves of a rename
    // over a file held open.
    if (Exists(ckpath, kBaseDbf) && !HoldTableFile(ckpath, kBaseTable, kBaseSlot)) continue;
    // The copy is held only while it is the change's own file: a record
    // that names others is torn, and a file under the copy's name since its
    // move is another program's.
    CommitRecord record;
    FileChange change;
    std::string why;
    const bool committed = ReadChangeRecord(ckpath, *kind.record, kind.own, &record, &change,
                                            &why) == RecordFound::kWhole &&
                           Committed(record);
    if (committed && CutBetweenTheTwoMoves(ckpath, change)) {
      LetGo();
      if (!MendAppendsAcrossTheMemoMove(ckpath, kind, problem)) return false;
      continue;
    }
    const std::string copy_dbf = CopyOf(change);
    if (committed && !NoMoveMade(ckpath, change) && IsChangeFile(ckpath, change, copy_dbf) &&
        !HoldTableFile(ckpath, copy_dbf.substr(0, copy_dbf.size() - 4), kCopySlot)) {
      LetGo();
      continue;  // gone while waiting (another program settled it): look again
    }
    const bool settled = SettleHeld(ckpath, kind, CloseBase, problem);
    LetGo();
    return settled;
  }
}

// A new base: the template held, as every program making a base holds it.
void HoldTemplate() {
  if (!platform::FileExists(kTemplateDbf)) MAKE_DBF(kMessagesLayout);
  if (!USE_UDF(kTemplateTable, true)) DBF_ERR(kTemplateTable);
}

bool SettleHoldingTemplate(const std::string& ckpath, const ChangeKind& kind,
                           std::string* problem) {
  HoldTemplate();
  const bool settled = SettleHeld(
      ckpath, kind, [] {}, problem);
  tables::CloseTable();
  return settled;
}

}  // namespace

bool HoldAsItsChange(const std::string& ckpath, const ChangeKind& kind) {
  if (kind.hold == ChangeHold::kTemplate) {
    HoldTemplate();
    return true;
  }
  return !Exists(ckpath, kBaseDbf) || HoldTableFile(ckpath, kBaseTable, kBaseSlot);
}

void LetGoOfHeld() {
  LetGo();
  tables::CloseTable();
}

bool SettleChange(const std::string& ckpath, const ChangeKind& kind, std::string* problem) {
  if (!CommitRecordFilesPresent(ckpath, *kind.record)) return true;
  platform::OperationScope scope(kind.settle_operation);
  return kind.hold == ChangeHold::kBaseAndCopy ? SettleHoldingBaseAndCopy(ckpath, kind, problem)
                                               : SettleHoldingTemplate(ckpath, kind, problem);
}

bool PlanSettling(const std::string& ckpath, const ChangeKind& kind, const CommitRecord& record,
                  const FileChange& change, std::string* action, std::string* why) {
  if (Undoes(ckpath, kind, record, change)) {
    *action = "undone";
    return true;
  }
  if (kind.hold == ChangeHold::kBaseAndCopy && CutBetweenTheTwoMoves(ckpath, change)) {
    *action = "finished, the records appended between its two moves written again with their memos";
    return true;
  }
  std::vector<const FileMove*> to_make;
  if (!MovesToMake(ckpath, change, &to_make, why)) return false;
  *action = "finished";
  return true;
}
