// The activity log. Every writer of the system opens NETNODE shared, locks its
// record 10, appends its line at the end of the log file, and releases the
// lock by closing the table: the record-10 lock serialises all writers.
//
// The log waits for NETNODE and its record 10 as every wait does
// (library/waits.h), but keeps the wait lines of each minute and writes them
// before its own line once it holds the lock: the log never calls itself, and
// no wait closes the node table of the call that waits.
#include "library/activity_log.h"

#include <vector>

#include "library/number_text.h"
#include "library/run_context.h"
#include "library/system_tables.h"
#include "library/time_text.h"
#include "library/waits.h"
#include "platform/clock.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "tables/table_engine.h"

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string LogLine(const std::string& text) {
  const platform::LocalTime now = platform::Time().Now();  // one moment for the whole line
  const RunContext& run = Context();
  std::string line = text.empty() ? std::string() : text.substr(0, 1);
  line += " " + STRZERO(now.day, 2) + " " + kMonths[(now.month - 1) % 12] + " " + now.time_text +
          " VORN " + " NODE: " + NumberPlain(run.NODENUM);
  if (text.size() > 1) line += text.substr(1);
  return line + run.CRLF;
}

// Appends the lines at the end of the log; a log that cannot be opened loses
// them silently, and the result of the write is not examined.
void AppendToLog(const std::string& lines) {
  const std::string& name = Context().LOGPATH;
  if (name.empty()) return;
  platform::FileSystem& fs = platform::Fs();
  platform::Handle h;
  if (fs.Open(platform::HostPath(name), platform::OpenMode::kReadWrite, &h) != platform::kDosOk) {
    return;
  }
  int64_t end = fs.Size(h);
  if (end >= 0) (void)fs.WriteAt(h, end, lines.data(), lines.size());
  fs.Close(h);
}

// Flushes the log file to the disk: the lines of the pass survive a power
// loss. Needs no lock: it changes nothing.
void FlushLog() {
  const std::string& name = Context().LOGPATH;
  if (name.empty()) return;
  platform::FileSystem& fs = platform::Fs();
  platform::Handle h;
  if (fs.Open(platform::HostPath(name), platform::OpenMode::kRead, &h) != platform::kDosOk) return;
  (void)fs.SyncData(h);
  fs.Close(h);
}

// The pause between two tries of the last line's bounded wait.
constexpr double kLastLineRetrySeconds = 0.1;

// Opens the node table in slot 10 and locks its record 10, trying again until
// the deadline of the monotonic clock; false when that passes, when the table
// is not there, or when a stop arrives.
bool HoldLogLockUntil(int64_t deadline) {
  tables::SelectSlot(kNodeSlot);
  for (;;) {
    if (!tables::SlotInUse()) {
      if (!tables::OpenTableIfPresent(kNodeTable, false) && !tables::OpenFailed()) return false;
    }
    if (tables::SlotInUse()) {
      tables::GoTo(kLogLockRecord);
      if (tables::LockRecord()) return true;
    }
    if (platform::StopRequested() || platform::Time().MonotonicMillis() >= deadline) return false;
    platform::WaitKey(kLastLineRetrySeconds);
  }
}

}  // namespace

bool LOGIT(double level, const std::string& text) {
  const int caller_slot = tables::CurrentSlot();
  if (level < Context().LOGLEVEL) return true;
  platform::OperationScope scope("LOGIT");
  // The wait lines of this call's own waits for the node table and its
  // record 10 are written before its line, under the one lock.
  std::vector<std::string> texts;
  const WaitLine keep = [&texts](const std::string& wait_text) { texts.push_back(wait_text); };
  WaitToOpen(kNodeTable, false, kNodeSlot, keep);
  tables::GoTo(kLogLockRecord);
  WaitToLock(keep);
  texts.push_back(text);
  std::string lines;
  for (const std::string& each : texts) lines += LogLine(each);
  AppendToLog(lines);
  tables::SelectSlot(kNodeSlot);
  tables::CloseTable();
  tables::SelectSlot(caller_slot);
  return true;
}

bool LogLastLine(double level, const std::string& text, int64_t wait_millis) {
  const int caller_slot = tables::CurrentSlot();
  if (level < Context().LOGLEVEL || Context().LOGPATH.empty()) return true;
  platform::OperationScope scope("LOGIT");
  const int64_t deadline = platform::Time().MonotonicMillis() + wait_millis;
  // The slot may hold the node table of a LOGIT call that this stop ends
  // inside its wait; that call never goes on.
  tables::SelectSlot(kNodeSlot);
  tables::CloseTable();
  const bool held = HoldLogLockUntil(deadline);
  if (held) AppendToLog(LogLine(text));
  tables::SelectSlot(kNodeSlot);
  tables::CloseTable();
  if (held) FlushLog();
  tables::SelectSlot(caller_slot);
  return held;
}

void LogPassEnd(const std::string& started, const std::string& finished, const std::string& head) {
  RunContext& run = Context();
  LOGIT(kLogLevel, started + run.STARTTIME);
  run.ENDTIME = platform::Time().TimeText();
  LOGIT(kLogLevel, finished + run.ENDTIME);
  run.HEAD = head;
  LOGME();
  FlushLog();
}

bool LOGME() {
  RunContext& run = Context();
  std::string elapsed = ELAPTIME(run.STARTTIME, run.ENDTIME);
  run.SECTIME = SECS(elapsed);
  std::string text = "* " + run.HEAD + " Elapsed Time = ";
  if (run.SECTIME > 60) {
    CONVERT_TI();
    text += run.CONVERTMIN + " minutes, " + run.CONVERTSEC + " seconds";
  } else {
    text += NumberPlain(run.SECTIME) + " seconds";
  }
  return LOGIT(kLogLevel, text);
}
