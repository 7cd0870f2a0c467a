// The commit of a base's repair by its record, and the settling of an
// interrupted one (areas/repair_commit.h).
#include "areas/repair_commit.h"

#include "areas/area_files.h"
#include "areas/commit_record.h"
#include "areas/file_change.h"
#include "areas/trim_commit.h"
#include "library/activity_log.h"
#include "library/system_tables.h"
#include "library/table_open.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "tables/engine_error.h"
#include "tables/table_engine.h"

namespace {

// The highest number a kept name takes: 8.3 names from MESSAGES.DB1 to
// MESSAGES.DB9.
constexpr int kMostKept = 9;

// The change of a repair: the new base and its moves, the copies and the
// list, which stay where they are made.
FileChange RepairChange(bool memo, const RepairDone& kept) {
  FileChange change;
  change.made.push_back(kRepairDbf);
  if (memo) change.made.push_back(kRepairDbt);
  change.made.push_back(kept.kept_dbf);
  if (!kept.kept_dbt.empty()) change.made.push_back(kept.kept_dbt);
  change.made.push_back(kept.list);
  AddMove(&change, kRepairDbf, kBaseDbf);
  if (memo) AddMove(&change, kRepairDbt, kBaseDbt);
  return change;
}

std::string ListText(const std::string& head, const RepairDone& done) {
  std::string text = head;
  for (long n : done.replaced) text += std::to_string(n) + "\r\n";
  if (!done.flag_mended.empty()) {
    text += "Records kept whole, their deletion flag made a blank:\r\n";
    for (long n : done.flag_mended) text += std::to_string(n) + "\r\n";
  }
  return text;
}

}  // namespace

bool KeptNames(const std::string& ckpath, RepairDone* names) {
  for (int n = 1; n <= kMostKept; ++n) {
    const std::string digit = std::to_string(n);
    const std::string dbf = std::string(kBaseTable) + ".DB" + digit;
    const std::string dbt = std::string(kBaseTable) + ".DT" + digit;
    const std::string list = std::string(kBaseTable) + ".LS" + digit;
    if (!NamesPresent(ckpath, {dbf, dbt, list}).empty()) continue;
    names->kept_dbf = dbf;
    names->kept_dbt = dbt;
    names->list = list;
    return true;
  }
  return false;
}

bool CommitRepair(const std::string& ckpath, tables::TableCheck* base, long count,
                  const tables::TableCheck::Placeholder& placeholder, const std::string& list_head,
                  RepairDone* done, std::string* problem) {
  platform::OperationScope scope("COMMIT_REPAIR");
  const std::vector<std::string> present = NamesPresent(ckpath, RepairNames());
  if (!present.empty() || CommitRecordFilesPresent(ckpath, kRepairRecord)) {
    *problem = (present.empty() ? std::string(kRepairRecord.name) : present.front()) +
               " stands in the area directory";
    return false;
  }
  if (!base->HasMemoFile()) done->kept_dbt.clear();
  std::vector<std::string> kept = {done->kept_dbf, done->list};
  if (!done->kept_dbt.empty()) kept.push_back(done->kept_dbt);
  if (done->kept_dbf.empty() || !NamesPresent(ckpath, kept).empty()) {
    *problem = done->kept_dbf + " stands in the area directory";
    return false;
  }
  FileChange change = RepairChange(base->layout().HasMemo(), *done);

  // Begun, and the files made new: from here on they are the repair's own.
  int error = platform::kDosOk;
  if (!WriteCommitRecord(ckpath, kRepairRecord, ChangeRecord(RecordState::kBegun, change),
                         &error)) {
    EraseCommitRecord(ckpath, kRepairRecord);
    *problem = std::string(kRepairRecord.name) + " cannot be written (DOS error " +
               std::to_string(error) + ")";
    return false;
  }
  if (!CreateMadeFiles(ckpath, change)) {
    EraseCommitRecord(ckpath, kRepairRecord);
    *problem = "the repair's files cannot be made";
    return false;
  }
  const bool written = base->KeepCopies(platform::HostPath(ckpath + done->kept_dbf),
                                        platform::HostPath(ckpath + done->kept_dbt), problem) &&
                       base->WriteRepaired(ckpath + kRepairTable, count, placeholder,
                                           &done->replaced, &done->flag_mended, problem);
  if (!written || !WriteMadeFile(ckpath + done->list, ListText(list_head, *done)) ||
      !platform::Fs().SyncDirectory(platform::HostPath(ckpath)) ||
      !IdentifyMadeFiles(ckpath, &change, problem)) {
    if (problem->empty()) *problem = "the repair's files cannot be written and flushed";
    UndoChange(ckpath, kRepairRecord, change);
    return false;
  }
  // The commit point.
  if (!CommitChange(ckpath, kRepairRecord, change, "COMMIT_REPAIR")) {
    *problem = std::string(kRepairRecord.name) + " cannot be written";
    return false;
  }

  // The new base is held exclusively across the moves, as a trim's copy is:
  // a node that opens the base after them meets its lock and waits.
  const std::string repaired = ckpath + kRepairTable;
  if (!USE_UDF(repaired, true, kCopySlot)) DBF_ERR(repaired);
  tables::SelectSlot(kBaseSlot);
  // The damaged base let go once moved aside: its aside names may go.
  FinishCommittedChange(
      ckpath, kRepairRecord, change, [base] { base->Close(); }, "Repair");
  tables::SelectSlot(kCopySlot);
  tables::CloseTable();
  tables::SelectSlot(kBaseSlot);
  return true;
}

std::vector<std::string> RepairNames() {
  RepairDone none;
  FileChange change = RepairChange(true, none);
  std::vector<std::string> names = {kRepairDbf, kRepairDbt};
  names.insert(names.end(), change.asides.begin(), change.asides.end());
  return names;
}

FileChange RepairOwnNames() {
  std::vector<FileChange> each;
  for (int n = 1; n <= kMostKept; ++n) {
    const std::string digit = std::to_string(n);
    const std::string base = kBaseTable;
    RepairDone kept;
    kept.kept_dbf = base + ".DB" + digit;
    kept.kept_dbt = base + ".DT" + digit;
    kept.list = base + ".LS" + digit;
    each.push_back(RepairChange(true, kept));
  }
  return WithEarlierAsides(UnionOf(each));
}

bool SettleRepairRecord(const std::string& ckpath, std::string* problem) {
  return SettleCopyRecord(ckpath, kRepairRecord, RepairOwnNames(), problem);
}
