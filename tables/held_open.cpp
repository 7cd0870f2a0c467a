// The open of a table file with its share locks, made again while another
// file takes its name.
#include "tables/held_open.h"

#include "tables/lock_layout.h"

namespace tables {
namespace {

// After this many turns the name is taken as it stands.
constexpr int kReopenTurns = 5;

}  // namespace

HeldOpen OpenHeld(const std::function<std::string()>& path_of, platform::OpenMode mode,
                  bool exclusive, platform::Handle* h, std::string* path, int* dos_error) {
  platform::FileSystem& fs = platform::Fs();
  for (int turn = 0;; ++turn) {
    *h = platform::kNoHandle;
    *path = path_of();
    const int error = fs.Open(*path, mode, h);
    // Another open's share mode refuses this one: the same refused open as a
    // refused share lock.
    if (error == platform::kDosSharingViolation || error == platform::kDosLockViolation) {
      return HeldOpen::kRefused;
    }
    if (error != platform::kDosOk) {
      *dos_error = error;
      return HeldOpen::kFailed;
    }
    platform::LockResult r = fs.Lock(
        *h, kShareLockByte, 1, exclusive ? platform::LockKind::kWrite : platform::LockKind::kRead);
    if (r == platform::LockResult::kGranted && exclusive) {
      // The header and every record: no other program may lock or append.
      r = fs.Lock(*h, kHeaderLockByte, 1 + kTableLockLength, platform::LockKind::kWrite);
    }
    if (r != platform::LockResult::kGranted) {
      fs.Close(*h);
      *h = platform::kNoHandle;
      return r == platform::LockResult::kBusy ? HeldOpen::kRefused : HeldOpen::kLockFailed;
    }
    if (turn + 1 >= kReopenTurns || fs.SameFile(*h, *path)) return HeldOpen::kHeld;
    fs.Close(*h);  // another file has the name now: open that one
  }
}

}  // namespace tables
