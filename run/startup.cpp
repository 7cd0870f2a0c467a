// Start-up: the run-mode word, the screen, the configuration table and the
// area table, the choice of run modes, the dispatch loop and the closing
// screen.
#include "run/startup.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "areas/area_faults.h"
#include "library/activity_log.h"
#include "library/run_context.h"
#include "library/string_helpers.h"
#include "library/system_fields.h"
#include "library/system_tables.h"
#include "library/table_open.h"
#include "platform/clock.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "run/check_pass.h"
#include "run/dry_run_pass.h"
#include "run/night_report.h"
#include "run/options.h"
#include "run/run_modes.h"
#include "tables/table_engine.h"
#include "upkeep/repair_pass.h"

namespace {

// How long a stop's last line waits for the log's record-10 lock before it
// is given up: a stop (systemd's among them) must end in a few seconds.
constexpr int64_t kStopLineWaitMillis = 3000;

// A stop's one line, at the safe point where it stops: on the screen, and in
// the log when its lock can be had soon enough.
void ShowAndLogStop(int, const std::string& stop_name) {
  const std::string text = "Stopped by " + stop_name + " at " + platform::Time().TimeText();
  platform::ScreenLine(text);
  LogLastLine(kLogLevel, "* VADIZOD " + text, kStopLineWaitMillis);
}

[[noreturn]] void RunJobs(const std::string& word, bool have_word, bool json);
[[noreturn]] void RunCheck(bool json);
[[noreturn]] void RunRepair(const std::string& area);
[[noreturn]] void RunDryRun(const std::string& word, bool have_word, bool json);

[[noreturn]] void EndWithMessage(int status) {
  platform::ScreenCursor(true);
  platform::ScreenColour("");
  platform::EndProgram(status);
}

}  // namespace

int VADIZOD_MAIN(int argc, char** argv) {
  platform::OperationScope scope("VADIZOD");
  // The options come before everything else: a word that only looks like one
  // ends the program here, before any table is looked for.
  const CommandLine line = ReadCommandLine(argc, argv);
  if (line.ends) return line.status;
  const bool have_word = line.have_word;
  const std::string& word = line.word;
  platform::InstallMemoryLowReport();
  try {
    if (line.check) RunCheck(line.json);
    if (line.repair) RunRepair(line.repair_area);
    if (line.dry_run) RunDryRun(word, have_word, line.json);
    RunJobs(word, have_word, line.json);
  } catch (const std::bad_alloc&) {
    platform::ReportMemoryLow();  // one the failed-allocation report did not see
  } catch (const std::length_error&) {
    platform::ReportMemoryLow();  // a text asked to grow past what memory can hold
  }
}

namespace {

// The check reads the tables itself, before and without the configuration
// table (a missing one is one of its findings), and draws no screen: its
// findings are lines on the standard output.
void RunCheck(bool json) {
  platform::LoadDriveMapping();
  platform::InstallStopSignals();
  platform::EndProgram(CHECK_SYSTEM(json));
}

// The preview reads the tables as the check does, draws no screen and writes
// no log line: what it says goes to the standard output.
void RunDryRun(const std::string& word, bool have_word, bool json) {
  platform::LoadDriveMapping();
  platform::InstallStopSignals();
  platform::EndProgram(DRY_RUN(word, have_word, json));
}

// The screen and the stop notice, as every run of jobs has them, once the
// configuration table is known to be there (without it the run ends here).
void StartScreen(bool silent = false) {
  platform::LoadDriveMapping();
  platform::InstallStopSignals();
  platform::ScreenStart();
  // The night's JSON report is the standard output's alone.
  if (silent) platform::ScreenSilence();
  platform::ScreenTranscriptHead("VADIZOD");
  platform::AtProgramEnd(tables::CloseAll);
  platform::SetStopNotice(ShowAndLogStop);
  LogHeaderLockWaits();

  RunContext& run = Context();
  run.LOCAL = true;  // this program always runs at the local console
  platform::ScreenCursor(false);
  platform::ScreenColour("w+/n");
  run.SEENBY = false;
  platform::ScreenClear();

  if (!platform::FileExists(std::string(kConfigTable) + ".dbf")) {
    platform::ScreenClear();
    platform::ScreenSay(12, 1, "Please run VIZEVIRU and edit your config file.");
    if (silent) std::fputs("Please run VIZEVIRU and edit your config file.\n", stderr);
    EndWithMessage(platform::kExitNoRun);
  }
}

// The configuration table (its log path and level) and the area table in
// its slot.
void OpenTables() {
  RunContext& run = Context();
  if (!USE_UDF(kConfigTable, false)) DBF_ERR(kConfigTable);
  CHECK_FIELDS(kConfigTable);
  run.LOGPATH = TrimBoth(tables::FieldText("CLOGPATH"));
  run.LOGLEVEL = tables::FieldNumber("CLOGLEVEL");
  run.CRLF = "\r\n";
  run.NODENUM = 0;
  if (!USE_UDF(kAreaTable, false, kAreaSlot)) DBF_ERR(kAreaTable);
  CHECK_FIELDS(kAreaTable);
  tables::SelectSlot(kBaseSlot);
}

// The repair of one area, with the system's tables open as for the jobs. An
// AREA that names no area of the area table is refused as a word is: the
// usage on the standard error stream, status 2.
void RunRepair(const std::string& area) {
  StartScreen();
  OpenTables();
  long number = 0;
  if (!FindRepairArea(area, &number)) {
    platform::ScreenCursor(true);
    platform::ScreenColour("");
    std::fprintf(stderr, "vadizod: --repair: no area %s in %s.dbf\n", area.c_str(), kAreaTable);
    std::fputs(UsageText().c_str(), stderr);
    platform::EndProgram(platform::kExitNoRun);
  }
  const int status = REPAIR_AREA(number);
  EndWithMessage(status);
}

// The word is looked at once the configuration table is known to be there
// and before any table is opened: a word that chooses no job changes nothing.
void RunJobs(const std::string& word, bool have_word, bool json) {
  StartScreen(json);
  Context().LOADS = word;
  if (!CHOOSE_MODES(word, have_word)) {
    platform::ScreenLine("Illegial Parameter");
    platform::ScreenLine("Legal params are L,R,M,D");
    if (json) std::fputs("Illegial Parameter\nLegal params are L,R,M,D\n", stderr);
    EndWithMessage(platform::kExitNoRun);
  }
  const RunContext& run = Context();
  const std::string letters = ChosenLetters();
  std::unique_ptr<NightReport> night;
  if (json) night = std::make_unique<NightReport>(run.KILLFIDO, run.LOAD, run.RENUM);
  OpenTables();
  DISPATCH();

  platform::ScreenCursor(true);
  platform::ScreenColour("");
  platform::ScreenSay(22, 0, "End run VADIZOD");
  platform::ScreenSay(23, 0, "");
  // An area whose work a fault ended has had its error report: the run
  // ends with its status.
  const int status = AreaFaultsMet() > 0 ? platform::kExitErrorReport : platform::kExitNormal;
  if (night) night->Write(letters, status);
  platform::EndProgram(status);
}

}  // namespace
