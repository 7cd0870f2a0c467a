// The program's end (end hooks, terminal restored, exit status) and the stop
// signals, which only note their arrival: the run stops at its next safe point.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "platform/program.h"
#include "platform/screen.h"
#include "platform/terminal_mode.h"

namespace platform {
namespace {

volatile sig_atomic_t g_stop_signal = 0;
bool g_end_throws = false;
bool g_ending = false;

std::vector<std::function<void()>>& EndHooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}

void NoteSignal(int signal_number) { g_stop_signal = signal_number; }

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
    ScreenRestore();
    TerminalRestore();
    g_ending = false;
  }
  if (g_end_throws) throw ProgramEnded{status};
  std::fflush(nullptr);
  std::_Exit(status);
}

void SetEndThrows(bool throws) { g_end_throws = throws; }

void InstallStopSignals() {
  struct sigaction action = {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a pause returns at once
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

bool StopRequested() { return g_stop_signal != 0; }

void StopIfRequested() {
  if (g_stop_signal != 0) {
    int s = g_stop_signal;
    g_stop_signal = 0;
    EndProgram(kExitSignalBase + s);
  }
}

}  // namespace platform
