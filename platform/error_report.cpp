// The standard error report and the stack of active operations behind its
// "Called from" lines.
#include "platform/error_report.h"

#include <unistd.h>

#include <new>
#include <vector>

#include "platform/program.h"
#include "platform/screen.h"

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

void WriteToStandardError(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void ReportError(const ErrorReport& report) {
  // The screen's transcript goes out first so the report stands after it,
  // also when both streams go to one file or pipe.
  ScreenFlush();
  WriteToStandardError(FormatErrorReport(report));
  if (::isatty(STDERR_FILENO) == 1) {
    // The report's text ends without a line end; on a terminal the prompt
    // that follows starts a line of its own.
    WriteToStandardError("\r\n");
    ScreenLineEnded();
  }
  EndProgram(kExitErrorReport);
}

namespace {

constexpr int kMemoryLowCode = 2009;  // subsystem "BASE"
constexpr size_t kReserveSize = 256 << 10;
char* g_reserve = nullptr;

void OnFailedAllocation() {
  // Given back first: the report and the end hooks allocate a little.
  delete[] g_reserve;
  g_reserve = nullptr;
  std::set_new_handler(nullptr);
  ReportMemoryLow();
}

}  // namespace

void ReportMemoryLow() {
  ErrorReport report;
  report.subsystem = "BASE";
  report.code = kMemoryLowCode;
  report.description = "Memory low";
  ReportError(report);
}

void InstallMemoryLowReport() {
  if (g_reserve == nullptr) g_reserve = new char[kReserveSize];
  std::set_new_handler(OnFailedAllocation);
}

}  // namespace platform
