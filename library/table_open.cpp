// Opening shared tables and locking records with the system's waits
// (library/waits.h); the wait lines of each minute go to the activity log.
#include "library/table_open.h"

#include "library/activity_log.h"
#include "library/night_facts.h"
#include "library/number_text.h"
#include "library/run_context.h"
#include "library/waits.h"
#include "platform/error_report.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "tables/table_engine.h"

namespace {

// Serves as the wait-line receiver for each wait in this file, fixing the log level so that LOGIT
// fits the one-argument WaitLine.
void LogWaitLine(const std::string& text) { LOGIT(kLogLevel, text); }

}  // namespace

bool USE_UDF(const std::string& name, bool exclusive, int slot) {
  platform::OperationScope scope("USE_UDF");
  // If refused twice, the wait logs minute 0 after a single pause; a table released at the third
  // pause leaves just that line.
  WaitToOpen(name, exclusive, slot, LogWaitLine);
  return true;
}

bool USE_BASE(const std::string& name, bool exclusive, const tables::GroupCover& group) {
  platform::OperationScope scope("USE_BASE");
  tables::SelectSlot(kBaseSlot);
  // The setting is on for this open alone and goes off straight after it, so it does not carry
  // over to later opens.
  tables::SetSettleTornTail(true, group);
  WaitToOpen(name, exclusive, kBaseSlot, LogWaitLine);
  tables::SetSettleTornTail(false);
  const tables::TornTail torn = tables::SettledTornTail();
  // The first open of the run finds the base as the run found it.
  Context().BASE_DATES.emplace(
      name, std::array<int, 3>{torn.year_byte_before, torn.month_before, torn.day_before});
  // Settled() and Damaged() are tested separately, so one open can log both lines.
  if (torn.Settled()) {
    LOGIT(kLogLevel, "* Torn tail of " + name + ": " + NumberPlain(torn.count_before) +
                         " records cut back to " + NumberPlain(torn.count_after));
    if (Night().met) {
      Night().met("torn-tail", name + ".DBF",
                  "settled first: the record count cut back from " +
                      NumberPlain(torn.count_before) + " to " + NumberPlain(torn.count_after));
    }
  }
  if (torn.Damaged()) {
    // With first and last both 12 this reads "record 12 has lost its memo"; with 12 and 15,
    // "records 12 to 15 have lost their memos".
    const std::string records =
        torn.damaged_first == torn.damaged_last
            ? "record " + NumberPlain(torn.damaged_first) + " has lost its memo"
            : "records " + NumberPlain(torn.damaged_first) + " to " +
                  NumberPlain(torn.damaged_last) + " have lost their memos";
    LOGIT(kLogLevel, "* Damaged tail of " + name + ": " + records +
                         ", more than a power loss tears; left as they stand (vadizod --repair)");
    if (Night().met) {
      Night().met("damaged-tail", name + ".DBF", "left as they stand: " + records);
    }
  }
  return true;
}

bool UseIfPresent(const std::string& name, bool exclusive, int slot) {
  platform::OperationScope scope("USE_UDF");
  // Unlike USE_UDF, the result must be checked: false means there is no open table to work on.
  return WaitToOpenIfPresent(name, exclusive, slot, LogWaitLine);
}

bool LockLoadingArea() {
  platform::OperationScope scope("RLOK");
  WaitToLockLoading(LogWaitLine);
  return true;
}

bool RLOK() {
  platform::OperationScope scope("RLOK");
  // The caller must already stand on the record to lock. Sixty pauses pass before the first wait
  // line, so a lock freed at pause 30 logs nothing.
  WaitToLock(LogWaitLine);
  return true;
}

void LogHeaderLockWaits() { WaitForHeaderLocks(LogWaitLine); }

void DBF_ERR(const std::string& name) {
  platform::ScreenLine("Unable to open " + name + ".dbf");
  platform::WaitKey(3);
  // Logged before EndProgram, which does not return.
  LOGIT(kLogLevel, "#Open err " + name);
  platform::EndProgram(platform::kExitFatalTable);
}
