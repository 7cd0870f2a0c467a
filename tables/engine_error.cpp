// The table engine's error reports.
#include "tables/engine_error.h"

#include "platform/error_report.h"

namespace tables {
namespace {

[[noreturn]] void Fail(int code, const char* description, const std::string& operation,
                       const std::string& file, int dos_error, const std::string& host_file = "") {
  platform::ErrorReport report;
  report.subsystem = "DBF";
  report.code = code;
  report.description = description;
  report.operation = operation;
  report.file = file;
  report.dos_error = dos_error;
  report.host_file = host_file;
  platform::ReportError(report);
}

}  // namespace

void FailOpen(const std::string& operation, const std::string& file, int dos_error,
              const std::string& host_file) {
  Fail(kOpenErrorCode, "Open error", operation, file, dos_error, host_file);
}
void FailCreate(const std::string& operation, const std::string& file, int dos_error,
                const std::string& host_file) {
  Fail(kCreateErrorCode, "Create error", operation, file, dos_error, host_file);
}
void FailCorrupt(const std::string& operation, const std::string& file) {
  Fail(kCorruptionCode, "Corruption detected", operation, file, -1);
}
void FailRead(const std::string& operation, const std::string& file) {
  Fail(kReadErrorCode, "Read error", operation, file, -1);
}
void FailWrite(const std::string& operation, const std::string& file) {
  Fail(kWriteErrorCode, "Write error", operation, file, -1);
}
void FailLockRequired(const std::string& operation, const std::string& file) {
  Fail(kLockRequiredCode, "Lock required", operation, file, -1);
}
void FailDataWidth(const std::string& operation, const std::string& file) {
  Fail(kDataWidthCode, "Data width error", operation, file, -1);
}

}  // namespace tables
