// The commit of an area's trim by its record, and the settling of an
// interrupted one (areas/trim_commit.h).
#include "areas/trim_commit.h"

#include <functional>
#include <string_view>

#include "areas/commit_record.h"
#include "areas/file_change.h"
#include "library/activity_log.h"
#include "library/system_tables.h"
#include "library/table_open.h"
#include "platform/end_of_file.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "tables/engine_error.h"
#include "tables/table_engine.h"

namespace {

bool Exists(const std::string& ckpath, const char* name) {
  return platform::FileExists(ckpath + name);
}

// The names of a trim's files: this layout's own, or those of the earlier
// layout, whose records are still settled as they say.
struct TrimFiles {
  const char* dbf;
  const char* dbt;
  const char* user;
  const char* area;
};
constexpr TrimFiles kTrimFiles{kCopyDbf, kCopyDbt, kNewUserLastRead, kNewAreaLastRead};
constexpr TrimFiles kEarlierTrimFiles{kEarlierCopyDbf, kEarlierCopyDbt, kEarlierUserLastRead,
                                      kEarlierAreaLastRead};

// The change of a trim: the copy (with its memo file when the base has one)
// and the last-read files it replaces. The table's move comes first and its
// memo file's at once after it.
FileChange TrimChange(bool memo, const TrimLastRead& last_read, const TrimFiles& files) {
  FileChange change;
  change.made.push_back(files.dbf);
  if (memo) change.made.push_back(files.dbt);
  if (last_read.user) change.made.push_back(files.user);
  if (last_read.area) change.made.push_back(files.area);
  AddMove(&change, files.dbf, kBaseDbf);
  if (memo) AddMove(&change, files.dbt, kBaseDbt);
  if (last_read.user) AddMove(&change, files.user, kUserLastRead);
  if (last_read.area) AddMove(&change, files.area, kAreaLastRead);
  return change;
}

FileChange FullTrimChange(const TrimFiles& files) {
  TrimLastRead both;
  both.user = both.area = true;
  return TrimChange(true, both, files);
}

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

// The record of kind, read while holding what its change holds (the base in
// the current slot, the copy in kCopySlot, either table file alone), and
// what it says done: the aside names and the record go once the base is let
// go, while the copy, by then the base, is still held.
bool SettleHeld(const std::string& ckpath, const RecordKind& kind, const FileChange& own,
                std::string* problem) {
  CommitRecord record;
  FileChange change;
  std::string why;
  switch (ReadChangeRecord(ckpath, kind, own, &record, &change, &why)) {
    case RecordFound::kUnreadable:
      *problem = std::string(kind.name) + " cannot be read";
      return false;
    case RecordFound::kWhole:
      // A change cut past its commit point and before its first move is
      // undone, as one that was not committed: see NoMoveMade.
      if (record.state == RecordState::kBegun || NoMoveMade(ckpath, change)
              ? !RollBack(ckpath, change, problem)
              : !RollForward(ckpath, change, problem)) {
        return false;
      }
      break;
    case RecordFound::kNone:  // its temporary file alone: a record never written
      break;
    case RecordFound::kTorn:  // no record: nothing it names is touched
      LogTornRecord(ckpath, kind, why);
      break;
  }
  tables::SelectSlot(kBaseSlot);
  tables::CloseTable();
  if (!EraseAsideNames(ckpath, change, problem)) return false;
  if (EraseCommitRecord(ckpath, kind)) return true;
  *problem = std::string(kind.name) + " cannot be erased";
  return false;
}

// The copy a change moves over the base's table file (its name ends with
// ".DBF"); empty when it moves none.
std::string CopyOf(const FileChange& change) {
  for (const FileMove& move : change.moves) {
    if (move.to == kBaseDbf && move.from.size() > 4) return move.from;
  }
  return "";
}

// Holds a table file of the area alone, exclusively, in the slot: false when
// it went while this program waited.
bool HoldTableFile(const std::string& ckpath, const char* table, int slot) {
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
  return table != nullptr && memo != nullptr && !Exists(ckpath, table->from.c_str()) &&
         Exists(ckpath, kBaseDbt) && IsChangeFile(ckpath, change, memo->from) &&
         change.identities.count(table->from) > 0 &&
         !IsChangeFile(ckpath, {{}, {}, {}, {{kBaseDbf, change.identities.at(table->from)}}},
                       kBaseDbf);
}

// Holding the base exclusively, with the old memo file: the records past the
// moved table's own are read, the memo file moved (RollForward), and the
// records written again in place with their memos in the new memo file. A
// record that cannot be read whole is left as it is. False with *problem
// when the moves could not be made.
bool MendAppendsAcrossTheMemoMove(const std::string& ckpath, const RecordKind& kind,
                                  const FileChange& own, std::string* problem) {
  const std::string base = ckpath + kBaseTable;
  if (!USE_UDF(base, true, kBaseSlot)) DBF_ERR(base);
  CommitRecord record;
  FileChange change;
  std::string why;
  if (ReadChangeRecord(ckpath, kind, own, &record, &change, &why) != RecordFound::kWhole ||
      record.state != RecordState::kCommitted || !CutBetweenTheTwoMoves(ckpath, change)) {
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

}  // namespace

bool CommitTrim(const std::string& ckpath, long killno, const TrimLastRead& last_read) {
  platform::OperationScope scope("COMMIT_TRIM");
  const std::string copy = ckpath + kCopyTable;
  platform::Handle base_dbf = platform::kNoHandle, base_dbt = platform::kNoHandle;
  tables::CurrentTableFiles(&base_dbf, &base_dbt);
  FileChange change = TrimChange(base_dbt != platform::kNoHandle, last_read, kTrimFiles);

  // Begun, and the files made new: from here on they are the trim's own.
  if (!NamesPresent(ckpath, TrimNames()).empty() || CommitRecordFilesPresent(ckpath, kTrimRecord)) {
    return false;
  }
  if (!WriteCommitRecord(ckpath, kTrimRecord, ChangeRecord(RecordState::kBegun, change))) {
    EraseCommitRecord(ckpath, kTrimRecord);
    return false;
  }
  if (!CreateMadeFiles(ckpath, change)) {
    EraseCommitRecord(ckpath, kTrimRecord);
    return false;
  }

  // The copy is taken from the base held in slot 1, without the trimmed
  // records and the marked ones; it is on the disk when CopyTable returns.
  tables::SetHideDeleted(true);
  tables::CopyTable(copy, 2, killno);
  tables::SetHideDeleted(false);
  bool ok = true;
  if (last_read.user) {
    const TextPieces& text = last_read.user_text;
    ok = WriteMadeFile(ckpath + kNewUserLastRead,
                       [&text](const std::function<bool(std::string_view)>& put) {
                         return text(put) && put(std::string_view(&platform::kEndOfFile, 1));
                       });
  }
  if (ok && last_read.area) ok = WriteMadeFile(ckpath + kNewAreaLastRead, last_read.area_bytes);
  std::string problem;
  ok = ok && platform::Fs().SyncDirectory(platform::HostPath(ckpath)) &&
       IdentifyMadeFiles(ckpath, &change, &problem);
  if (!ok) {
    UndoChange(ckpath, kTrimRecord, change);
    return false;
  }
  if (!CommitChange(ckpath, kTrimRecord, change, "COMMIT_TRIM")) return false;  // the commit point

  // The copy is held exclusively across the moves: a node that opens the
  // base after them meets the copy's lock and waits; a node that was waiting
  // for the old base finds, once it gets its lock, that the name now names
  // another file and opens again.
  if (!USE_UDF(copy, true, kCopySlot)) DBF_ERR(copy);
  tables::SelectSlot(kBaseSlot);
  // Done: the moves, the old base let go, its aside names erased, the record
  // erased while the new base is still held. A record left is settled as
  // done by the next program to take the area up.
  FinishCommittedChange(
      ckpath, kTrimRecord, change, [] { tables::CloseTable(); }, "Trim");
  tables::SelectSlot(kCopySlot);
  tables::CloseTable();
  tables::SelectSlot(kBaseSlot);
  return true;
}

std::vector<std::string> TrimNames() {
  const FileChange change = FullTrimChange(kTrimFiles);
  std::vector<std::string> names = change.made;
  names.insert(names.end(), change.asides.begin(), change.asides.end());
  return names;
}

std::vector<std::string> EarlierTrimNames() {
  const FileChange change = FullTrimChange(kEarlierTrimFiles);
  std::vector<std::string> names = change.made;
  for (const FileMove& move : change.moves) names.push_back(EarlierAsideName(move.to));
  return names;
}

bool SettleTrimRecord(const std::string& ckpath, std::string* problem) {
  return SettleCopyRecord(ckpath, kTrimRecord, TrimOwnNames(), problem);
}

FileChange TrimOwnNames() {
  return WithEarlierAsides(
      UnionOf({FullTrimChange(kTrimFiles), FullTrimChange(kEarlierTrimFiles)}));
}

bool SettleCopyRecord(const std::string& ckpath, const RecordKind& kind, const FileChange& own,
                      std::string* problem) {
  if (!CommitRecordFilesPresent(ckpath, kind)) return true;
  platform::OperationScope scope("SETTLE_TRIM");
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
    const bool committed =
        ReadChangeRecord(ckpath, kind, own, &record, &change, &why) == RecordFound::kWhole &&
        record.state == RecordState::kCommitted;
    if (committed && CutBetweenTheTwoMoves(ckpath, change)) {
      LetGo();
      if (!MendAppendsAcrossTheMemoMove(ckpath, kind, own, problem)) return false;
      continue;
    }
    const std::string copy_dbf = CopyOf(change);
    if (committed && !NoMoveMade(ckpath, change) && IsChangeFile(ckpath, change, copy_dbf) &&
        !HoldTableFile(ckpath, copy_dbf.substr(0, copy_dbf.size() - 4).c_str(), kCopySlot)) {
      LetGo();
      continue;  // gone while waiting (another program settled it): look again
    }
    const bool settled = SettleHeld(ckpath, kind, own, problem);
    LetGo();
    return settled;
  }
}
