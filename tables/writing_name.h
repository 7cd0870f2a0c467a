// The temporary name of a file written whole and then renamed into place (a
// new table pair, the memory-variable file), and the directory flushed after the
// rename.
#ifndef VADIZOD_TABLES_WRITING_NAME_H_
#define VADIZOD_TABLES_WRITING_NAME_H_

#include <string>

namespace tables {

// The host path with its extension's first letter made "$" (MESSAGES.$BF,
// NUMMSGS.$EM); a name without an extension gains ".$".
std::string WritingName(const std::string& host_path);
// The directory part of a host path ("." for a bare name, "/" at the root).
std::string DirectoryOf(const std::string& host_path);

}  // namespace tables

#endif  // VADIZOD_TABLES_WRITING_NAME_H_
