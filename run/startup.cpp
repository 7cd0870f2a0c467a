// Start-up: the run-mode word, the screen, the configuration table and the
// area table, the choice of run modes, the dispatch loop and the closing
// screen.
#include "run/startup.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "library/number_text.h"
#include "library/run_context.h"
#include "library/system_tables.h"
#include "library/table_open.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "run/run_modes.h"
#include "tables/table_engine.h"

namespace {

constexpr const char* kUsage =
    "Usage: vadizod [word]\n"
    "The letters of the word choose the jobs, run in the order D, L, R, M:\n"
    "  D  delete the stored messages (*.MSG) of every area\n"
    "  L  load the stored messages into the message bases (the job without a word)\n"
    "  R  trim each base to its maximum, compact it, renumber the last-read pointers\n"
    "  M  accepted, does nothing\n"
    "Runs in a directory holding vorncfg.dbf, MSGDEF.dbf and NETNODE.dbf.\n"
    "Drive letters of area paths map to the root, or to VADIZOD_DRIVE_<letter>.\n";

bool IsWord(const std::string& word, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (word == w) return true;
  }
  return false;
}

[[noreturn]] void RunJobs(const std::string& word, bool have_word);

[[noreturn]] void EndWithMessage(int status) {
  platform::ScreenCursor(true);
  platform::ScreenColour("");
  platform::EndProgram(status);
}

}  // namespace

int VADIZOD_MAIN(int argc, char** argv) {
  platform::OperationScope scope("VADIZOD");
  const bool have_word = argc > 1;
  const std::string word = have_word ? argv[1] : "";
  // The exact help words come before the letters: "--help" holds an L.
  if (have_word && IsWord(word, {"--help", "-h", "/?"})) {
    std::fputs(kUsage, stdout);
    return platform::kExitNormal;
  }
  if (have_word && word == "--version") {
    std::printf("vadizod %s\n", VADIZOD_VERSION);
    return platform::kExitNormal;
  }
  platform::InstallMemoryLowReport();
  try {
    RunJobs(word, have_word);
  } catch (const std::bad_alloc&) {
    platform::ReportMemoryLow();  // one the failed-allocation report did not see
  } catch (const std::length_error&) {
    platform::ReportMemoryLow();  // a text asked to grow past what memory can hold
  }
}

namespace {

void RunJobs(const std::string& word, bool have_word) {
  platform::LoadDriveMapping();
  platform::InstallStopSignals();
  platform::ScreenStart();
  platform::AtProgramEnd(tables::CloseAll);
  LogHeaderLockWaits();

  RunContext& run = Context();
  run.LOADS = word;
  run.LOCAL = true;  // this program always runs at the local console
  platform::ScreenCursor(false);
  platform::ScreenColour("w+/n");
  run.SEENBY = false;
  platform::ScreenClear();

  if (!platform::FileExists(std::string(kConfigTable) + ".dbf")) {
    platform::ScreenClear();
    platform::ScreenSay(12, 1, "Please run VIZEVIRU and edit your config file.");
    EndWithMessage(platform::kExitNoConfiguration);
  }
  if (!USE_UDF(kConfigTable, false)) DBF_ERR(kConfigTable);
  run.LOGPATH = TrimBoth(tables::FieldText("CLOGPATH"));
  run.LOGLEVEL = tables::FieldNumber("CLOGLEVEL");
  run.CRLF = "\r\n";
  run.NODENUM = 0;
  if (!USE_UDF(kAreaTable, false, kAreaSlot)) DBF_ERR(kAreaTable);
  tables::SelectSlot(kBaseSlot);

  if (!CHOOSE_MODES(word, have_word)) {
    platform::ScreenLine("Illegial Parameter");
    platform::ScreenLine("Legal params are L,R,M,D");
    EndWithMessage(platform::kExitNoConfiguration);
  }
  DISPATCH();

  platform::ScreenCursor(true);
  platform::ScreenColour("");
  platform::ScreenSay(22, 0, "End run VADIZOD");
  platform::ScreenSay(23, 0, "");
  platform::EndProgram(platform::kExitNormal);
}

}  // namespace
