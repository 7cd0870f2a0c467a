// Byte-range locks as Windows locks: LockFileEx with LOCKFILE_FAIL_IMMEDIATELY,
// so that a lock never waits, at the same bytes as on Linux. Under wine a
// Windows lock is a POSIX lock of the same bytes, so the Linux and the Windows
// build exclude each other on one machine; through a file server they meet
// as the server's locks.
//
// Where Windows differs from POSIX locks:
//  1. Ranges are neither merged nor split. An unlock must name exactly a
//     range that was locked; POSIX would release any part of any lock. So
//     this file keeps the list of ranges each open holds, and an unlock
//     releases each held range that lies inside the range asked for, whole.
//  2. A closed handle's locks are freed by the system only some time after
//     the close. The close releases them first (ReleaseAllLocks).
//  3. Two opens conflict as two programs do, also inside one program, as the
//     Linux build's open-file-description locks do: a lock belongs to its
//     handle.
#include "platform/locks_win32.h"

#include <windows.h>

#include <map>
#include <vector>

#include "platform/handles_win32.h"
#include "platform/locks.h"

namespace platform {
namespace {

struct Range {
  int64_t offset;
  int64_t length;
};

std::map<Handle, std::vector<Range>>& Held() {
  static std::map<Handle, std::vector<Range>> held;
  return held;
}

DWORD Low(int64_t n) { return static_cast<DWORD>(static_cast<uint64_t>(n) & 0xFFFFFFFFu); }
DWORD High(int64_t n) { return static_cast<DWORD>(static_cast<uint64_t>(n) >> 32); }

void Release(Handle h, const Range& range) {
  OVERLAPPED at = At(range.offset);
  ::UnlockFileEx(Win(h), 0, Low(range.length), High(range.length), &at);
}

}  // namespace

LockResult LockRange(Handle h, int64_t offset, int64_t length, LockKind kind) {
  DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (kind == LockKind::kWrite ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  OVERLAPPED at = At(offset);
  if (::LockFileEx(Win(h), flags, 0, Low(length), High(length), &at)) {
    Held()[h].push_back(Range{offset, length});
    return LockResult::kGranted;
  }
  DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION ||
      error == ERROR_IO_PENDING) {
    return LockResult::kBusy;
  }
  return LockResult::kError;
}

void UnlockRange(Handle h, int64_t offset, int64_t length) {
  auto found = Held().find(h);
  if (found == Held().end()) return;
  std::vector<Range>& ranges = found->second;
  for (auto it = ranges.begin(); it != ranges.end();) {
    if (it->offset >= offset && it->offset + it->length <= offset + length) {
      Release(h, *it);
      it = ranges.erase(it);
    } else {
      ++it;
    }
  }
  if (ranges.empty()) Held().erase(found);
}

void ReleaseAllLocks(Handle h) {
  auto found = Held().find(h);
  if (found == Held().end()) return;
  for (const Range& range : found->second) Release(h, range);
  Held().erase(found);
}

void PauseMillis(int ms) { ::Sleep(static_cast<DWORD>(ms)); }

}  // namespace platform
