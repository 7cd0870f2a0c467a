// A new message base from the template by its commit record
// (areas/new_base.h).
#include "areas/new_base.h"

#include "areas/area_files.h"
#include "areas/commit_record.h"
#include "areas/file_change.h"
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

}  // namespace

const ChangeKind& NewBaseKind() {
  static const ChangeKind kind{&kBaseRecord,
                               WithEarlierAsides(BaseChange(true)),
                               MadeAndAsideNames(BaseChange(true)),
                               {},
                               ChangeHold::kTemplate,
                               "SETTLE_BASE"};
  return kind;
}

bool MakeBaseFromTemplate(const std::string& ckpath, std::string* problem) {
  platform::Handle dbf = platform::kNoHandle, dbt = platform::kNoHandle;
  tables::CurrentTableFiles(&dbf, &dbt);
  ChangeSteps steps;
  steps.kind = &NewBaseKind();
  steps.change = BaseChange(dbt != platform::kNoHandle);
  // Written into the files just made, flushed and closed.
  steps.write = [&ckpath](std::string*) {
    tables::CopyStructure(ckpath + kNewBaseTable, false);
    return true;
  };
  steps.policy = BeforeCommit::kEndRun;
  // Ends the run as a base that cannot be made always did.
  steps.end_run = [&ckpath](int dos_error) {
    tables::FailCreate("COPY", ckpath + kBaseTable + ".dbf", dos_error,
                       platform::HostPathForCreate(ckpath + kBaseDbf));
  };
  steps.operation = "NEW_BASE";
  steps.what = "New base";
  return DriveChange(ckpath, steps, problem);
}
