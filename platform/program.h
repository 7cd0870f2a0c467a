// The program's end and the stop signals. Ending runs the end hooks (the table
// engine closes its tables there), restores the screen and the keyboard and
// exits with the status.
#ifndef VADIZOD_PLATFORM_PROGRAM_H_
#define VADIZOD_PLATFORM_PROGRAM_H_

#include <functional>
#include <string>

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
// At a safe point: ends the program with 128 + the signal if one arrived,
// after the stop notice (below) has shown and logged the stop.
void StopIfRequested();

// What a stop shows and logs at its safe point, before the program ends: it
// is given the signal's number and the stop as the host names it ("signal 15
// (SIGTERM)"; on Windows the console's event, "Ctrl-C"). It runs once per
// stop; a stop that comes while it runs ends the program without it. None is
// set at first.
using StopNotice = std::function<void(int signal_number, const std::string& stop_name)>;
void SetStopNotice(StopNotice notice);
// The stop's end, for the platform's stop files: the notice, then
// EndProgram(128 + signal_number).
[[noreturn]] void EndByStop(int signal_number, const std::string& stop_name);

}  // namespace platform

#endif  // VADIZOD_PLATFORM_PROGRAM_H_
