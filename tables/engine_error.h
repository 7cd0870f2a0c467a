// The table engine's error reports: subsystem "DBF", one code per kind of
// failure (platform/error_codes.h), filled where the failure happens.
#ifndef VADIZOD_TABLES_ENGINE_ERROR_H_
#define VADIZOD_TABLES_ENGINE_ERROR_H_

#include <string>

namespace tables {

// Ends the run with the report of a failed open or create (with the DOS error
// and, when given, the host's path that was tried).
[[noreturn]] void FailOpen(const std::string& operation, const std::string& file, int dos_error,
                           const std::string& host_file = "");
[[noreturn]] void FailCreate(const std::string& operation, const std::string& file, int dos_error,
                             const std::string& host_file = "");
// "Corruption detected": counts or pointers that do not fit the file.
[[noreturn]] void FailCorrupt(const std::string& operation, const std::string& file);
[[noreturn]] void FailRead(const std::string& operation, const std::string& file);
[[noreturn]] void FailWrite(const std::string& operation, const std::string& file);
// A lock of the table that the host could not even ask for (not one another
// program holds): reported as a "Write error", the lock being for a write.
[[noreturn]] void FailLock(const std::string& operation, const std::string& file);
// A call made without what it needs held: "Lock required" (a record lock, or
// the header lock of a change of the record count or the memo file's
// next-free number) and "Exclusive required" (the table held exclusively).
// Each is a fault of the program itself, never of the files: the run ends.
[[noreturn]] void FailLockRequired(const std::string& operation, const std::string& file);
[[noreturn]] void FailExclusiveRequired(const std::string& operation, const std::string& file);
// "Data width error": a field too narrow for what it must hold (a memo field
// that cannot hold every block number).
[[noreturn]] void FailDataWidth(const std::string& operation, const std::string& file);

}  // namespace tables

#endif  // VADIZOD_TABLES_ENGINE_ERROR_H_
