// The table engine's error reports.
#include "tables/engine_error.h"

#include "platform/error_report.h"
#include "platform/files.h"

namespace tables {
namespace {

// A failure of the host's file calls (an open, create, read or write) shows
// the host error beside the DOS code; counts that do not fit, a missing lock
// or a narrow field are the engine's own findings and show none.
enum class Host { kFailed, kNotInvolved };

[[noreturn]] void Fail(int code, const char* description, const std::string& operation,
                       const std::string& file, int dos_error, Host host = Host::kNotInvolved,
                       const std::string& host_file = "") {
  platform::ErrorReport report;
  report.subsystem = "DBF";
  report.code = code;
  report.description = description;
  report.operation = operation;
  report.file = file;
  report.dos_error = dos_error;
  report.host_file = host_file;
  if (host == Host::kFailed) report.host_error = platform::LastHostError().text;
  platform::ReportError(report);
}

}  // namespace

void FailOpen(const std::string& operation, const std::string& file, int dos_error,
              const std::string& host_file) {
  Fail(kOpenErrorCode, "Open error", operation, file, dos_error, Host::kFailed, host_file);
}
void FailCreate(const std::string& operation, const std::string& file, int dos_error,
                const std::string& host_file) {
  Fail(kCreateErrorCode, "Create error", operation, file, dos_error, Host::kFailed, host_file);
}
void FailCorrupt(const std::string& operation, const std::string& file) {
  Fail(kCorruptionCode, "Corruption detected", operation, file, -1);
}
void FailRead(const std::string& operation, const std::string& file) {
  Fail(kReadErrorCode, "Read error", operation, file, -1, Host::kFailed);
}
void FailWrite(const std::string& operation, const std::string& file) {
  Fail(kWriteErrorCode, "Write error", operation, file, -1, Host::kFailed);
}
void FailLockRequired(const std::string& operation, const std::string& file) {
  Fail(kLockRequiredCode, "Lock required", operation, file, -1);
}
void FailDataWidth(const std::string& operation, const std::string& file) {
  Fail(kDataWidthCode, "Data width error", operation, file, -1);
}

}  // namespace tables
