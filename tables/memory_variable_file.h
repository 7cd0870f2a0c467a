// The dBASE III memory-variable file (".MEM") holding one numeric value, as
// the other programs of the system read the number of messages after loading.
#ifndef VADIZOD_TABLES_MEMORY_VARIABLE_FILE_H_
#define VADIZOD_TABLES_MEMORY_VARIABLE_FILE_H_

#include <string>

namespace tables {

// The 41 bytes of a memory-variable file holding the number `value` under `name`
// (at most 10 characters).
std::string MemoryVariableFileBytes(const std::string& name, double value);
// Writes the file `dos_name` with that content under a temporary name (the
// extension's first letter "$"), flushes it, renames it over the old one and
// flushes the directory. A file that cannot be created, written, flushed or
// renamed ends the run with the standard error report (subsystem "BASE",
// platform::kBaseCreateError, "Create error").
void SaveMemoryVariableFile(const std::string& dos_name, const std::string& name, double value);

}  // namespace tables

#endif  // VADIZOD_TABLES_MEMORY_VARIABLE_FILE_H_
