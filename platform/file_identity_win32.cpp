// Whether two names lead to one file: the same volume and file index. The
// names are opened for their attributes only, which no other open's sharing
// refuses.
#include <windows.h>

#include "platform/files.h"
#include "platform/wide_names.h"

namespace platform {
namespace {

bool IdentityOf(const std::string& dos_name, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = ::CreateFileW(WideName(HostPath(dos_name)).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = ::GetFileInformationByHandle(h, info) != 0;
  ::CloseHandle(h);
  return ok;
}

}  // namespace

bool SameFileName(const std::string& dos_a, const std::string& dos_b) {
  BY_HANDLE_FILE_INFORMATION a, b;
  if (!IdentityOf(dos_a, &a) || !IdentityOf(dos_b, &b)) return false;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace platform
