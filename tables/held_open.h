// The open of a table file as every node holds it, for the engine's slots and
// for the check alike: the file opened in its share mode, its share byte
// locked (read for a shared open, write for an exclusive one, which also
// locks the header and every record), and then its name asked whether it
// still names the file opened. A compaction of another node may rename a
// new base over the name between the open and the lock: then that file is
// the table, and the open is made again.
#ifndef VADIZOD_TABLES_HELD_OPEN_H_
#define VADIZOD_TABLES_HELD_OPEN_H_

#include <functional>
#include <string>

#include "platform/files.h"

namespace tables {

enum class HeldOpen {
  kHeld,        // open and locked: *h, under the name *path
  kRefused,     // another program holds it (its share mode or its locks)
  kFailed,      // the open failed: *dos_error, for the name *path
  kLockFailed,  // a lock could not even be asked for
};

// Opens the table file at path_of() (asked again at each turn, for a name
// matched in any letter case) in mode, holding it shared or exclusively;
// after a few turns the name is taken as it stands. *h is the open file
// only for kHeld, kNoHandle otherwise.
HeldOpen OpenHeld(const std::function<std::string()>& path_of, platform::OpenMode mode,
                  bool exclusive, platform::Handle* h, std::string* path, int* dos_error);

}  // namespace tables

#endif  // VADIZOD_TABLES_HELD_OPEN_H_
