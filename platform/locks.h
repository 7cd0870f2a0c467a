// Byte-range locks on one open of a file, taken without waiting, and the short
// pause a caller uses between two tries. The table engine's lock layout lives
// in tables/lock_layout.h; this header knows only bytes.
#ifndef VADIZOD_PLATFORM_LOCKS_H_
#define VADIZOD_PLATFORM_LOCKS_H_

#include <cstdint>

#include "platform/files.h"

namespace platform {

// Tries once to lock length bytes from offset on the open file h (a Handle
// of the host's FileSystem). kGranted: held until unlocked or until this open
// is closed; kBusy: another open (of this or another program) holds a
// conflicting lock; kError: the lock could not be asked for (bad handle, no
// lock support).
LockResult LockRange(Handle h, int64_t offset, int64_t length, LockKind kind);
// Releases what this open holds of the range; releasing an unheld range is no
// error.
void UnlockRange(Handle h, int64_t offset, int64_t length);
// Sleeps for ms milliseconds (the brief retries of the header lock).
void PauseMillis(int ms);

}  // namespace platform

#endif  // VADIZOD_PLATFORM_LOCKS_H_
