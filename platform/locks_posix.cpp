// Byte-range locks as Linux open-file-description locks.
//
// Why not classic POSIX locks (fcntl F_SETLK, lockf)? They have two traps that
// a multi-node system falls into at once:
//
//  1. A process never conflicts with its own classic locks. Two slots of this
//     program that open the same table would both be granted an exclusive
//     open, and a record locked in one slot could be written from the other,
//     where DOS would refuse the second open or lock.
//  2. Closing ANY descriptor of a file drops ALL of the process's classic locks
//     on that file. Reading a table through a second, short-lived descriptor
//     (a copy, a size check) would silently release the record and share
//     locks that the slot still believes it holds.
//
// Open-file-description locks (F_OFD_SETLK, Linux 3.15 and later) belong to
// one open of the file instead of to the process: two opens conflict with each
// other as two programs do, and closing another descriptor leaves them alone.
// They conflict with classic locks of other programs (Python's fcntl.lockf, a
// Samba server holding the locks of DOS and Windows clients), so the lock
// bytes agree across the network. Every fcntl lock call of the system is here.
#include <errno.h>
#include <fcntl.h>
#include <time.h>

#include "platform/locks.h"

namespace platform {
namespace {

bool SetLock(int fd, short type, int64_t offset, int64_t length, int* error) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  lock.l_pid = 0;  // must be zero for open-file-description locks
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) break;
  }
  *error = errno;
  return false;
}

}  // namespace

LockResult LockRange(Handle fd, int64_t offset, int64_t length, LockKind kind) {
  int error = 0;
  short type = kind == LockKind::kRead ? F_RDLCK : F_WRLCK;
  if (SetLock(fd, type, offset, length, &error)) return LockResult::kGranted;
  if (error == EAGAIN || error == EACCES) return LockResult::kBusy;
  return LockResult::kError;
}

void UnlockRange(Handle fd, int64_t offset, int64_t length) {
  int error = 0;
  // An unlock fails only on a bad descriptor; nothing is held then.
  SetLock(fd, F_UNLCK, offset, length, &error);
}

void PauseMillis(int ms) {
  struct timespec delay = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
