// The stops of the console on Windows. Ctrl-C and Ctrl-Break stop the run as SIGINT does
// on Linux, closing the console window as SIGHUP, logoff and shutdown as
// SIGTERM, with the same exit statuses (128 + the signal's number). The
// console calls its handler on a thread of its own: the handler only notes
// the stop, and the run stops at its next safe point. For a closed window,
// logoff and shutdown Windows ends the process once the handler returns, so
// that handler waits for the run to end the program itself.
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/program.h"

namespace platform {
namespace {

// The Linux signal numbers whose exit statuses the stops take.
constexpr int kHangUp = 1;      // SIGHUP
constexpr int kInterrupt = 2;   // SIGINT
constexpr int kTerminate = 15;  // SIGTERM
// How long the handler of a closing console waits for the run's end; Windows
// itself ends the process a few seconds after the close.
constexpr DWORD kCloseWaitMillis = 20000;

std::atomic<int> g_stop_signal{0};
// The console event of the stop, for its name.
std::atomic<DWORD> g_stop_event{CTRL_C_EVENT};

// The event first, so that the run, once it sees the signal, names its event.
void Note(DWORD event, int signal_number) {
  g_stop_event = event;
  g_stop_signal = signal_number;
}

BOOL WINAPI NoteStop(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      Note(event, kInterrupt);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      Note(event, kHangUp);
      ::Sleep(kCloseWaitMillis);
      return TRUE;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      Note(event, kTerminate);
      ::Sleep(kCloseWaitMillis);
      return TRUE;
    default:
      return FALSE;
  }
}

// The stop as a Windows sysop knows it.
std::string StopName(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return "Ctrl-C";
    case CTRL_BREAK_EVENT:
      return "Ctrl-Break";
    case CTRL_CLOSE_EVENT:
      return "closing the console window";
    case CTRL_LOGOFF_EVENT:
      return "logoff";
    default:
      return "shutdown";
  }
}

}  // namespace

void InstallStopSignals() { ::SetConsoleCtrlHandler(NoteStop, TRUE); }

bool StopRequested() { return g_stop_signal != 0; }

void StopIfRequested() {
  int s = g_stop_signal.exchange(0);
  if (s != 0) EndByStop(s, StopName(g_stop_event));
}

}  // namespace platform
