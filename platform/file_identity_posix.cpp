// Whether two names lead to one file: the template message base of the
// current directory may be an area's own base.
#include <sys/stat.h>

#include "platform/files.h"

namespace platform {

bool SameFileName(const std::string& dos_a, const std::string& dos_b) {
  struct stat a, b;
  if (::stat(HostPath(dos_a).c_str(), &a) != 0) return false;
  if (::stat(HostPath(dos_b).c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace platform
