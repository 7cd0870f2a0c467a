// The standard error report and the stack of active operations behind its
// "Called from" lines.
#include "platform/error_report.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "platform/error_codes.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/terminal_mode.h"

namespace platform {
namespace {

struct ActiveOperation {
  const char* name;
  unsigned line;
};

std::vector<ActiveOperation>& Active() {
  static std::vector<ActiveOperation> active;
  return active;
}

}  // namespace

OperationScope::OperationScope(const char* name, unsigned line) {
  Active().push_back({name, line});
}

OperationScope::~OperationScope() { Active().pop_back(); }

std::string FormatErrorReport(const ErrorReport& report) {
  std::string text = "\r\nError";
  if (!report.subsystem.empty()) {
    text += " " + report.subsystem + "/" + std::to_string(report.code);
  }
  if (!report.description.empty()) text += "  " + report.description;
  if (!report.operation.empty()) text += ": " + report.operation;
  if (!report.file.empty()) text += ": " + report.file;
  if (!report.host_file.empty() && report.host_file != report.file) {
    text += " (host path " + report.host_file + ")";
  }
  if (report.dos_error >= 0) {
    text += "  (DOS error " + std::to_string(report.dos_error);
    if (!report.host_error.empty()) text += ": " + report.host_error;
    text += ")";
  } else if (!report.host_error.empty()) {
    text += "  (" + report.host_error + ")";
  }
  const auto& active = Active();
  for (auto it = active.rbegin(); it != active.rend(); ++it) {
    text += "\r\nCalled from " + std::string(it->name) + "(" + std::to_string(it->line) + ")  ";
  }
  return text;
}

namespace {

void WriteToStandardError(const char* text, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(STDERR_FILENO, text + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void WriteToStandardError(const std::string& text) {
  WriteToStandardError(text.data(), text.size());
}

}  // namespace

namespace {

ConfinedFaults::Test g_confined = nullptr;

}  // namespace

ConfinedFaults::ConfinedFaults(Test confined) : previous_(g_confined) { g_confined = confined; }

ConfinedFaults::~ConfinedFaults() { g_confined = previous_; }

void ReportError(const ErrorReport& report) {
  // The screen's transcript goes out first so the report stands after it,
  // also when both streams go to one file or pipe.
  ScreenFlush();
  std::string text = FormatErrorReport(report);
  WriteToStandardError(text);
  // The report's text ends without a line end; one follows it, so that what
  // comes next (the screen's next line when the run goes on, the prompt on a
  // terminal, the next night's transcript in a file or pipe) starts a line
  // of its own.
  WriteToStandardError("\r\n");
  if (g_confined != nullptr && g_confined(report)) {
    ScreenLineEnded();
    throw ConfinedFault{report, std::move(text)};
  }
  if (::isatty(STDERR_FILENO) == 1) ScreenLineEnded();
  EndProgram(kExitErrorReport);
}

namespace {

constexpr size_t kReserveSize = 256 << 10;
// The report's first line when even the report cannot be built: written
// with no allocation at all, without the "Called from" lines.
constexpr char kMemoryLowText[] = "\r\nError BASE/2009  Memory low\r\n";
// The operations nest a few levels deep: room for them is taken at start-up,
// so that opening an operation asks for no memory while memory is low.
constexpr size_t kOperationRoom = 64;

char* g_reserve = nullptr;
bool g_reporting_memory_low = false;
std::terminate_handler g_previous_terminate = nullptr;

// The last way out: the report's first line, the terminal given back, the
// end of the run with the report's status, asking for no memory on the way.
[[noreturn]] void EndMemoryLowWithoutMemory() {
  static bool ending = false;
  if (!ending) {
    // Giving the screen back may itself run out of memory and come here
    // again: the second time the run just ends.
    ending = true;
    WriteToStandardError(kMemoryLowText, sizeof kMemoryLowText - 1);
    TerminalRestore();
    ScreenRestore();
  }
  std::_Exit(kExitErrorReport);
}

void OnFailedAllocation() {
  // A failure while the report itself is being made: the report cannot be
  // had, its first line still can.
  if (g_reporting_memory_low) EndMemoryLowWithoutMemory();
  g_reporting_memory_low = true;
  // Given back first: the report and the end hooks allocate a little.
  std::free(g_reserve);
  g_reserve = nullptr;
  ReportMemoryLow();
}

// The run's end when an exception leaves the program or cannot even be
// thrown. The program ends itself by exceptions only where memory ran out
// before the failed-allocation report was in place, or where the exception
// object could not be had (the runtime then ends the run without one), so
// both end as "Memory low": never an abort.
[[noreturn]] void OnTerminate() {
  std::exception_ptr current = std::current_exception();
  bool memory = current == nullptr;
  if (!memory) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      memory = true;
    } catch (...) {
    }
  }
  if (!memory) {
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
  }
  if (!g_reporting_memory_low) {
    g_reporting_memory_low = true;
    std::free(g_reserve);
    g_reserve = nullptr;
    try {
      ReportMemoryLow();
    } catch (...) {
    }
  }
  EndMemoryLowWithoutMemory();
}

// In place before main, so that no allocation of the start-up (the command
// line's word, the first operation) can end the run with an abort.
struct MemoryLowAtStart {
  MemoryLowAtStart() {
    g_previous_terminate = std::set_terminate(OnTerminate);
    InstallMemoryLowReport();
    Active().reserve(kOperationRoom);
  }
};
const MemoryLowAtStart g_memory_low_at_start;

}  // namespace

void ReportMemoryLow() {
  ReportError({.subsystem = kBaseSubsystem, .code = kBaseMemoryLow, .description = "Memory low"});
}

void InstallMemoryLowReport() {
  std::set_new_handler(OnFailedAllocation);
  // Taken from malloc, which answers a failure with no memory, where even
  // the nothrow operator new throws inside and so needs the memory of an
  // exception. Without the reserve (memory already short) the report is
  // still made, only with less room for it.
  if (g_reserve == nullptr) g_reserve = static_cast<char*>(std::malloc(kReserveSize));
}

}  // namespace platform
