// Opening shared tables and locking records with the system's waits
// (library/waits.h); the wait lines of each minute go to the activity log.
#include "library/table_open.h"

#include "library/activity_log.h"
#include "library/waits.h"
#include "platform/error_report.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/screen.h"

namespace {

void LogWaitLine(const std::string& text) { LOGIT(kLogLevel, text); }

}  // namespace

bool USE_UDF(const std::string& name, bool exclusive, int slot) {
  platform::OperationScope scope("USE_UDF");
  WaitToOpen(name, exclusive, slot, LogWaitLine);
  return true;
}

bool UseIfPresent(const std::string& name, bool exclusive, int slot) {
  platform::OperationScope scope("USE_UDF");
  return WaitToOpenIfPresent(name, exclusive, slot, LogWaitLine);
}

bool LockLoadingArea() {
  platform::OperationScope scope("RLOK");
  WaitToLockLoading(LogWaitLine);
  return true;
}

bool RLOK() {
  platform::OperationScope scope("RLOK");
  WaitToLock(LogWaitLine);
  return true;
}

void LogHeaderLockWaits() { WaitForHeaderLocks(LogWaitLine); }

void DBF_ERR(const std::string& name) {
  platform::ScreenLine("Unable to open " + name + ".dbf");
  platform::WaitKey(3);
  LOGIT(kLogLevel, "#Open err " + name);
  platform::EndProgram(platform::kExitFatalTable);
}
