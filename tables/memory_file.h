// The memory-variable file's former name, kept for transfer/load_pass.cpp
// until it includes tables/memory_variable_file.h and calls
// SaveMemoryVariableFile; then this file goes.
#ifndef VADIZOD_TABLES_MEMORY_FILE_H_
#define VADIZOD_TABLES_MEMORY_FILE_H_

#include <string>

#include "tables/memory_variable_file.h"

namespace tables {

inline void SaveMemoryFile(const std::string& dos_name, const std::string& name, double value) {
  SaveMemoryVariableFile(dos_name, name, value);
}

}  // namespace tables

#endif  // VADIZOD_TABLES_MEMORY_FILE_H_
