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

// The scratch files of this run: files it writes under names of its own
// that nothing but the step writing them reads (a table's writing names,
// the structure table that a table is made from). One held and not let go
// when the program ends (a failed write ended the run) is erased then, after
// the tables are closed, so that a failed run leaves none of them.
void HoldScratchFile(const std::string& host_path);
void LetGoOfScratchFile(const std::string& host_path);

}  // namespace tables

#endif  // VADIZOD_TABLES_WRITING_NAME_H_
