// The commit of a base's repair by its record, and the settling of an
// interrupted one (areas/repair_commit.h).
#include "areas/repair_commit.h"

#include "areas/area_files.h"
#include "areas/commit_record.h"
#include "areas/file_change.h"
#include "library/system_tables.h"
#include "library/table_open.h"
#include "platform/files.h"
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

const ChangeKind& RepairKind() {
  static const ChangeKind kind = [] {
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
    FileChange names;
    names.made = {kRepairDbf, kRepairDbt};
    AddMove(&names, kRepairDbf, kBaseDbf);
    AddMove(&names, kRepairDbt, kBaseDbt);
    return ChangeKind{&kRepairRecord,           WithEarlierAsides(UnionOf(each)),
                      MadeAndAsideNames(names), {},
                      ChangeHold::kBaseAndCopy, "SETTLE_TRIM"};
  }();
  return kind;
}

bool CommitRepair(const std::string& ckpath, tables::TableCheck* base, long count,
                  const tables::TableCheck::Placeholder& placeholder, const std::string& list_head,
                  RepairDone* done, std::string* problem) {
  if (!base->HasMemoFile()) done->kept_dbt.clear();
  if (done->kept_dbf.empty()) {
    *problem = "no kept name is free";
    return false;
  }
  ChangeSteps steps;
  steps.kind = &RepairKind();
  steps.change = RepairChange(base->layout().HasMemo(), *done);
  steps.also_absent = {done->kept_dbf, done->list};
  if (!done->kept_dbt.empty()) steps.also_absent.push_back(done->kept_dbt);
  steps.write = [&](std::string* why) {
    return base->KeepCopies(platform::HostPath(ckpath + done->kept_dbf),
                            platform::HostPath(ckpath + done->kept_dbt), why) &&
           base->WriteRepaired(ckpath + kRepairTable, count, placeholder, &done->replaced,
                               &done->flag_mended, why) &&
           WriteMadeFile(ckpath + done->list, ListText(list_head, *done));
  };
  // The new base is held exclusively across the moves, as a trim's copy is:
  // a node that opens the base after them meets its lock and waits. The
  // damaged base is let go once moved aside: its aside names may go.
  const std::string repaired = ckpath + kRepairTable;
  steps.hold = [&repaired] {
    if (!USE_UDF(repaired, true, kCopySlot)) DBF_ERR(repaired);
    tables::SelectSlot(kBaseSlot);
  };
  steps.let_go = [base] { base->Close(); };
  steps.release = [] {
    tables::SelectSlot(kCopySlot);
    tables::CloseTable();
    tables::SelectSlot(kBaseSlot);
  };
  steps.operation = "COMMIT_REPAIR";
  steps.what = "Repair";
  return DriveChange(ckpath, steps, problem);
}
