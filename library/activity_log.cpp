// The activity log. Every writer of the system opens NETNODE shared, locks its
// record 10, appends its line at the end of the log file, and releases the
// lock by closing the table: the record-10 lock serialises all writers.
//
// A line asked for while this program already waits for NETNODE or its record
// 10 (the waits log a line each minute) is queued; the waiting call writes the
// queued lines before its own once it holds the lock. So nesting never goes
// deeper than one level and no wait closes the node table of the call that
// waits.
#include "library/activity_log.h"

#include <vector>

#include "library/number_text.h"
#include "library/run_context.h"
#include "library/system_tables.h"
#include "library/table_open.h"
#include "library/time_text.h"
#include "platform/clock.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "tables/table_engine.h"

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool g_writing = false;             // a LOGIT call holds or awaits the node table
std::vector<std::string> g_queued;  // texts asked for during that call's waits

std::string LogLine(const std::string& text) {
  platform::Clock& clock = platform::Time();
  const RunContext& run = Context();
  std::string day = STRZERO(clock.DayOfMonth(), 2);
  int month = clock.Month();
  std::string line = text.empty() ? std::string() : text.substr(0, 1);
  line += " " + day + " " + kMonths[(month - 1) % 12] + " " + clock.TimeText() + " VORN " +
          " NODE: " + NumberPlain(run.NODENUM);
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

}  // namespace

bool LOGIT(double level, const std::string& text) {
  const int caller_slot = tables::CurrentSlot();
  if (level < Context().LOGLEVEL) return true;
  if (g_writing) {
    // A wait of the call below logs: the waiting call writes this line.
    g_queued.push_back(text);
    tables::SelectSlot(caller_slot);
    return true;
  }
  platform::OperationScope scope("LOGIT");
  struct Writing {  // also let go when the run ends inside the call
    Writing() { g_writing = true; }
    ~Writing() {
      g_writing = false;
      g_queued.clear();
    }
  } writing;
  if (!USE_UDF(kNodeTable, false, kNodeSlot)) DBF_ERR(kNodeTable);
  tables::GoTo(kLogLockRecord);
  RLOK();
  std::string lines;
  for (const std::string& queued : g_queued) lines += LogLine(queued);
  g_queued.clear();
  lines += LogLine(text);
  AppendToLog(lines);
  tables::SelectSlot(kNodeSlot);
  tables::CloseTable();
  tables::SelectSlot(caller_slot);
  return true;
}

void LogPassEnd(const std::string& started, const std::string& finished, const std::string& head) {
  RunContext& run = Context();
  LOGIT(kLogLevel, started + run.STARTTIME);
  run.ENDTIME = platform::Time().TimeText();
  LOGIT(kLogLevel, finished + run.ENDTIME);
  run.HEAD = head;
  LOGME();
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
