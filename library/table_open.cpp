// Opening shared tables and locking records with the system's waits: a
// refused open or lock is retried after a one-second pause (a key ends the
// pause early), without limit, with a wait line in the activity log each
// minute. A stop signal ends a wait at once.
#include "library/table_open.h"

#include <functional>

#include "library/activity_log.h"
#include "library/number_text.h"
#include "library/run_context.h"
#include "platform/error_report.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "serial/fossil.h"
#include "tables/table_engine.h"

namespace {

constexpr int kPausesPerMinute = 60;

void PauseOneSecond() {
  platform::WaitKey(1);
  platform::StopIfRequested();
}

// One turn of a wait after a refused attempt: a one-second pause while the
// countdown runs, else a minute mark (true: the caller shows and logs its
// wait line), where the countdown starts again and the minute count grows.
bool PauseOrMinuteMark(int* countdown, long* minutes) {
  if (*countdown > 0) {
    PauseOneSecond();
    --*countdown;
    return false;
  }
  *countdown = kPausesPerMinute;
  ++*minutes;
  return true;
}

void ShowWaitMessage() {
  if (Context().LOCAL) {
    platform::ScreenLine("Hold on a sec!");
  } else {
    BBSLN("Hold on a Sec!");
  }
}

// The wait of USE_UDF: tries the open, and while it is refused pauses a
// second, with the wait message and line at each minute mark. False only when
// open answers false without a refusal.
bool WaitForOpen(const std::string& name, int slot, const std::function<bool()>& open) {
  int countdown = 1;
  long minutes = -1;
  for (;;) {
    tables::SelectSlot(slot);
    if (open()) return true;
    if (!tables::OpenFailed()) return false;
    if (PauseOrMinuteMark(&countdown, &minutes)) {
      ShowWaitMessage();
      LOGIT(kLogLevel, NumberText(minutes) + "# Min to OPEN " + name);
    }
  }
}

// The wait of RLOK: tries the lock, pausing a second while it is refused, with
// the wait line at each minute mark.
bool WaitForLock(const std::function<bool()>& lock) {
  int countdown = kPausesPerMinute;
  long minutes = 0;
  for (;;) {
    if (lock()) return true;
    if (PauseOrMinuteMark(&countdown, &minutes)) {
      LOGIT(kLogLevel, NumberText(minutes) + "# Min to lock A RECORD");
    }
  }
}

}  // namespace

bool USE_UDF(const std::string& name, bool exclusive, int slot) {
  platform::OperationScope scope("USE_UDF");
  return WaitForOpen(name, slot, [&] { return tables::OpenTable(name, exclusive); });
}

bool UseIfPresent(const std::string& name, bool exclusive, int slot) {
  platform::OperationScope scope("USE_UDF");
  return WaitForOpen(name, slot, [&] { return tables::OpenTableIfPresent(name, exclusive); });
}

bool RLOK() {
  platform::OperationScope scope("RLOK");
  return WaitForLock([] { return tables::LockRecord(); });
}

bool LockLoadingArea() {
  platform::OperationScope scope("RLOK");
  return WaitForLock([] { return tables::LockLoading(); });
}

void DBF_ERR(const std::string& name) {
  platform::ScreenLine("Unable to open " + name + ".dbf");
  platform::WaitKey(3);
  LOGIT(kLogLevel, "#Open err " + name);
  platform::EndProgram(platform::kExitFatalTable);
}
