// The stop signals on POSIX: SIGINT, SIGTERM and SIGHUP only note their
// arrival; the run stops at its next safe point.
#include <signal.h>

#include <csignal>
#include <string>

#include "platform/program.h"

namespace platform {
namespace {

volatile sig_atomic_t g_stop_signal = 0;

void NoteSignal(int signal_number) { g_stop_signal = signal_number; }

// "signal 15 (SIGTERM)": the number and the name a sysop knows it by. Only
// the three signals InstallStopSignals sets are ever noted.
std::string StopName(int signal_number) {
  const char* name = signal_number == SIGINT    ? "SIGINT"
                     : signal_number == SIGTERM ? "SIGTERM"
                                                : "SIGHUP";
  return "signal " + std::to_string(signal_number) + " (" + name + ")";
}

}  // namespace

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
    EndByStop(s, StopName(s));
  }
}

}  // namespace platform
