// The program's end: the end hooks (the table engine closes its tables
// there), the screen and the terminal's mode restored, the exit status.
#include "platform/program.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/screen.h"
#include "platform/terminal_mode.h"

namespace platform {
namespace {

bool g_end_throws = false;
bool g_ending = false;

StopNotice& TheStopNotice() {
  static StopNotice notice;
  return notice;
}

std::vector<std::function<void()>>& EndHooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}

}  // namespace

void AtProgramEnd(std::function<void()> fn) { EndHooks().push_back(std::move(fn)); }

void EndProgram(int status) {
  if (!g_ending) {
    // An end hook that fails ends the program again; run each hook once.
    g_ending = true;
    auto& hooks = EndHooks();
    while (!hooks.empty()) {
      auto hook = std::move(hooks.back());
      hooks.pop_back();
      hook();
    }
    ScreenTranscriptEnd(status);
    ScreenRestore();
    TerminalRestore();
    g_ending = false;
  }
  if (g_end_throws) throw ProgramEnded{status};
  std::fflush(nullptr);
  std::_Exit(status);
}

void SetEndThrows(bool throws) { g_end_throws = throws; }

void SetStopNotice(StopNotice notice) { TheStopNotice() = std::move(notice); }

void EndByStop(int signal_number, const std::string& stop_name) {
  // Taken out before it runs: a stop while it runs ends without it.
  StopNotice notice = std::move(TheStopNotice());
  TheStopNotice() = nullptr;
  if (notice) notice(signal_number, stop_name);
  EndProgram(kExitSignalBase + signal_number);
}

}  // namespace platform
