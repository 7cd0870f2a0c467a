// A new message base from the template by its commit record
// (areas/new_base.h).
#include "areas/new_base.h"

#include "areas/area_files.h"
#include "areas/commit_record.h"
#include "areas/file_change.h"
#include "library/system_tables.h"
#include "library/table_layouts.h"
#include "library/table_open.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "tables/engine_error.h"
#include "tables/table_engine.h"

namespace {

// The memo file first: the table file's name is the sign that a base is
// there. Both are placed under exactly their names, upper case as a DOS
// volume holds new files.
FileChange BaseChange(bool memo) {
  FileChange change;
  change.made.push_back(kNewBaseDbf);
  if (memo) change.made.push_back(kNewBaseDbt);
  if (memo) AddMove(&change, kNewBaseDbt, kBaseDbt, true);
  AddMove(&change, kNewBaseDbf, kBaseDbf, true);
  return change;
}

// Ends the run as a base that cannot be made always did.
[[noreturn]] void FailBase(const std::string& ckpath, int dos_error) {
  tables::FailCreate("COPY", ckpath + kBaseTable + ".dbf", dos_error,
                     platform::HostPathForCreate(ckpath + kBaseDbf));
}

bool SettleHeld(const std::string& ckpath, std::string* problem) {
  CommitRecord record;
  FileChange change;
  std::string why;
  switch (ReadChangeRecord(ckpath, kBaseRecord, NewBaseOwnNames(), &record, &change, &why)) {
    case RecordFound::kUnreadable:
      *problem = std::string(kBaseRecord.name) + " cannot be read";
      return false;
    case RecordFound::kWhole:
      if (record.state == RecordState::kBegun ? !RollBack(ckpath, change, problem)
                                              : !RollForward(ckpath, change, problem) ||
                                                    !EraseAsideNames(ckpath, change, problem)) {
        return false;
      }
      break;
    case RecordFound::kNone:
      break;
    case RecordFound::kTorn:
      LogTornRecord(ckpath, kBaseRecord, why);
      break;
  }
  if (EraseCommitRecord(ckpath, kBaseRecord)) return true;
  *problem = std::string(kBaseRecord.name) + " cannot be erased";
  return false;
}

}  // namespace

bool MakeBaseFromTemplate(const std::string& ckpath, std::string* problem) {
  platform::OperationScope scope("NEW_BASE");
  platform::Handle dbf = platform::kNoHandle, dbt = platform::kNoHandle;
  tables::CurrentTableFiles(&dbf, &dbt);
  FileChange change = BaseChange(dbt != platform::kNoHandle);
  std::vector<std::string> present = NamesPresent(ckpath, NewBaseNames());
  if (CommitRecordFilesPresent(ckpath, kBaseRecord)) present.push_back(kBaseRecord.name);
  if (!present.empty()) {
    *problem = present.front() + " named by no commit record";
    return false;
  }
  int error = platform::kDosOk;
  if (!WriteCommitRecord(ckpath, kBaseRecord, ChangeRecord(RecordState::kBegun, change), &error)) {
    FailBase(ckpath, error);
  }
  for (const std::string& name : change.made) {
    platform::Handle h = platform::kNoHandle;
    error = platform::Fs().CreateNew(platform::HostPathForCreate(ckpath + name), &h);
    if (error != platform::kDosOk) FailBase(ckpath, error);  // the record is settled next time
    platform::Fs().Close(h);
  }
  // Written into the files just made, flushed and closed.
  tables::CopyStructure(ckpath + kNewBaseTable, false);
  std::string why;
  if (!platform::Fs().SyncDirectory(platform::HostPath(ckpath)) ||
      !IdentifyMadeFiles(ckpath, &change, &why) ||
      !WriteCommitRecord(ckpath, kBaseRecord, ChangeRecord(RecordState::kCommitted, change),
                         &error)) {
    FailBase(ckpath, error == platform::kDosOk ? platform::kDosAccessDenied : error);
  }
  if (!MakeMoves(ckpath, change, &why) || !EraseAsideNames(ckpath, change, &why)) {
    FailBase(ckpath, platform::kDosAccessDenied);  // finished by the next settling
  }
  EraseCommitRecord(ckpath, kBaseRecord);  // a record left is settled as done
  return true;
}

std::vector<std::string> NewBaseNames() {
  FileChange change = BaseChange(true);
  std::vector<std::string> names = change.made;
  names.insert(names.end(), change.asides.begin(), change.asides.end());
  return names;
}

FileChange NewBaseOwnNames() { return WithEarlierAsides(BaseChange(true)); }

bool SettleBaseRecord(const std::string& ckpath, std::string* problem) {
  if (!CommitRecordFilesPresent(ckpath, kBaseRecord)) return true;
  platform::OperationScope scope("SETTLE_BASE");
  if (!platform::FileExists(kTemplateDbf)) MAKE_DBF(kMessagesLayout);
  if (!USE_UDF(kTemplateTable, true)) DBF_ERR(kTemplateTable);
  const bool settled = SettleHeld(ckpath, problem);
  tables::CloseTable();
  return settled;
}
