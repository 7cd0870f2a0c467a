// The standard error report: one record filled where a call fails, one
// procedure that writes it to standard error and ends the run with status 1.
#ifndef VADIZOD_PLATFORM_ERROR_REPORT_H_
#define VADIZOD_PLATFORM_ERROR_REPORT_H_

#include <string>

namespace platform {

// Built with designated initializers ({.subsystem = ..., .code = ...}): every
// field has its default, so a report names the fields it fills and no other.
struct ErrorReport {
  std::string subsystem{};    // "DBF", "BASE" (platform/error_codes.h); empty for none
  int code = 0;               // the subsystem's error code
  std::string description{};  // "Open error", "Corruption detected", ...
  std::string operation{};    // the operation that failed, may be empty
  std::string file{};         // the file name as opened, may be empty
  int dos_error = -1;         // shown for failed opens and creates only; -1 for none
  std::string host_file{};    // the host's path that was tried; shown when it differs from file
  std::string host_error{};   // the host's text of the failure (LastHostError), may be empty
  // The failure was a lock that could not be asked for at all (not one that
  // another program holds): reported as the write it was for.
  bool lock_failed = false;
};

// The report text, exactly as written: CR LF, "Error", the pieces, then one
// "Called from" line per active operation from the innermost out. The host
// error stands beside the DOS code ("  (DOS error 39: No space left on
// device)"), or alone in the parentheses where no DOS code is shown.
std::string FormatErrorReport(const ErrorReport& report);
// Writes the report to standard error and ends the program with status 1;
// or, within a ConfinedFaults whose test finds the report confined to the
// work it guards, throws the report there as a ConfinedFault.
[[noreturn]] void ReportError(const ErrorReport& report);

// A failure that ends only the work of one part of the run (one area of a
// pass), not the run: the report as it was written, and its text.
struct ConfinedFault {
  ErrorReport report;
  std::string text;  // FormatErrorReport's text
};

// While one is open, a report that `confined` answers true for is written to
// standard error as every report is, with a line end after it so that the
// transcript goes on below it, and thrown as a ConfinedFault for the work
// that opened the scope to catch; every other report ends the run as ever.
// The scopes nest: the innermost decides.
class ConfinedFaults {
 public:
  using Test = bool (*)(const ErrorReport& report);
  explicit ConfinedFaults(Test confined);
  ~ConfinedFaults();
  ConfinedFaults(const ConfinedFaults&) = delete;
  ConfinedFaults& operator=(const ConfinedFaults&) = delete;

 private:
  Test previous_;
};

// "Memory low": the report of an allocation that failed, at the point of
// failure. From InstallMemoryLowReport on, every failed allocation ends the
// run with it (a reserve set aside there is given back first, so that the
// report and the program's end find memory), never with an abort.
[[noreturn]] void ReportMemoryLow();
void InstallMemoryLowReport();

// The operations active at the moment, for the "Called from" lines. Each
// system procedure opens an OperationScope; the report lists them with the
// line of the source where the scope was opened (the compiler's builtin
// gives the caller's line).
class OperationScope {
 public:
  explicit OperationScope(const char* name, unsigned line = __builtin_LINE());
  ~OperationScope();
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;
};

}  // namespace platform

#endif  // VADIZOD_PLATFORM_ERROR_REPORT_H_
