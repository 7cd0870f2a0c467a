// The one call of the Windows locks that the Windows file calls make beside
// those of platform/locks.h: Windows frees a closed handle's locks only some
// time after the close, so the close releases them first. Only the Windows
// platform files include this header.
#ifndef VADIZOD_PLATFORM_LOCKS_WIN32_H_
#define VADIZOD_PLATFORM_LOCKS_WIN32_H_

#include "platform/files.h"

namespace platform {

// Releases every lock this open holds, range by range.
void ReleaseAllLocks(Handle h);

}  // namespace platform

#endif  // VADIZOD_PLATFORM_LOCKS_WIN32_H_
