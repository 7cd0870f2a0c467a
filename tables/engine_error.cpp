// The table engine's error reports.
#include "tables/engine_error.h"

#include "platform/error_codes.h"
#include "platform/error_report.h"
#include "platform/files.h"

namespace tables {
namespace {

// A failure of the host's file calls (an open, create, read or write) shows
// the host error beside the DOS code; counts that do not fit, a missing lock
// or a narrow field are the engine's own findings and show none.
enum class Host { kFailed, kNotInvolved };

// FailLock builds its own report; the others come through here. The [[noreturn]] promise rests on
// platform::ReportError not coming back: it ends the run, or throws ProgramEnded once a test has
// called SetEndThrows(true), so callers' destructors may still run.
[[noreturn]] void Fail(int code, const char* description, const std::string& operation,
                       const std::string& file, int dos_error, Host host = Host::kNotInvolved,
                       const std::string& host_file = "") {
  // Designated initializers must follow the order in which the report's members are declared. The
  // host's text is fetched only now, so callers report before another file call can replace it.
  platform::ReportError({
      .subsystem = platform::kDbfSubsystem,
      .code = code,
      .description = description,
      .operation = operation,
      .file = file,
      .dos_error = dos_error,
      .host_file = host_file,
      .host_error = host == Host::kFailed ? platform::LastHostError().text : "",
  });
}

}  // namespace

void FailOpen(const std::string& operation, const std::string& file, int dos_error,
              const std::string& host_file) {
  Fail(platform::kDbfOpenError, "Open error", operation, file, dos_error, Host::kFailed, host_file);
}
void FailCreate(const std::string& operation, const std::string& file, int dos_error,
                const std::string& host_file) {
  Fail(platform::kDbfCreateError, "Create error", operation, file, dos_error, Host::kFailed,
       host_file);
}
void FailCorrupt(const std::string& operation, const std::string& file) {
  // -1 fills the place of a DOS code. Host stays kNotInvolved, so the text of an earlier,
  // unrelated host failure cannot slip into the report.
  Fail(platform::kDbfCorruption, "Corruption detected", operation, file, -1);
}
void FailRead(const std::string& operation, const std::string& file) {
  // A failed read belongs here and not in FailCorrupt, since it proves nothing about the file's
  // contents; the fault tests check for this wording.
  Fail(platform::kDbfReadError, "Read error", operation, file, -1, Host::kFailed);
}
void FailWrite(const std::string& operation, const std::string& file) {
  Fail(platform::kDbfWriteError, "Write error", operation, file, -1, Host::kFailed);
}
void FailLock(const std::string& operation, const std::string& file) {
  // Fail has no parameter for lock_failed, so the report is built directly. It shares FailWrite's
  // code and description, and dos_error keeps its member default.
  platform::ReportError({
      .subsystem = platform::kDbfSubsystem,
      .code = platform::kDbfWriteError,
      .description = "Write error",
      .operation = operation,
      .file = file,
      .host_error = platform::LastHostError().text,
      .lock_failed = true,
  });
}
void FailLockRequired(const std::string& operation, const std::string& file) {
  Fail(platform::kDbfLockRequired, "Lock required", operation, file, -1);
}
void FailExclusiveRequired(const std::string& operation, const std::string& file) {
  Fail(platform::kDbfExclusiveRequired, "Exclusive required", operation, file, -1);
}
void FailDataWidth(const std::string& operation, const std::string& file) {
  Fail(platform::kDbfDataWidth, "Data width error", operation, file, -1);
}

}  // namespace tables
