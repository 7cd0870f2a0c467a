// The program's end and the stop signals. Ending runs the end hooks (the table
// engine closes its tables there), restores the screen and the keyboard and
// exits with the status.
#ifndef VADIZOD_PLATFORM_PROGRAM_H_
#define VADIZOD_PLATFORM_PROGRAM_H_

#include <functional>

namespace platform {

// Exit statuses of the program.
constexpr int kExitNormal = 0;
constexpr int kExitErrorReport = 1;
// The run did not start: no configuration table, a run-mode word without any
// of the run-mode letters, or a refused option.
constexpr int kExitNoRun = 2;
constexpr int kExitFatalTable = 3;
// The check (--check) found something to report.
constexpr int kExitCheckFound = 4;
constexpr int kExitSignalBase = 128;

// Runs fn at the program's end, before the terminal is restored (last added,
// first run).
void AtProgramEnd(std::function<void()> fn);
[[noreturn]] void EndProgram(int status);

// In tests, ending throws ProgramEnded instead of exiting.
struct ProgramEnded {
  int status;
};
void SetEndThrows(bool throws);

// SIGINT, SIGTERM and SIGHUP only note the signal; the run stops at its next
// safe point through StopIfRequested.
void InstallStopSignals();
bool StopRequested();
// At a safe point: ends the program with 128 + the signal if one arrived.
void StopIfRequested();

}  // namespace platform

#endif  // VADIZOD_PLATFORM_PROGRAM_H_
