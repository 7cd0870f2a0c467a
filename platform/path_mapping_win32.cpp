// Names on Windows are native: "C:\BBS\MAIL\AREA1\" is used as it stands, the
// drive letter is Windows' own, and the file system finds names without
// regard to letter case. Only a newly created name is made upper case, as a
// DOS volume holds it.
#include <string>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/files.h"

namespace platform {

std::string HostPath(const std::string& dos_name) { return dos_name.empty() ? "." : dos_name; }

std::string HostPathForCreate(const std::string& dos_name) {
  std::string path = HostPath(dos_name);
  if (Fs().Exists(path)) return path;  // the existing file keeps its name
  size_t last = path.find_last_of("\\/:");
  for (size_t i = last == std::string::npos ? 0 : last + 1; i < path.size(); ++i) {
    path[i] = AsciiUpper(path[i]);
  }
  return path;
}

std::string WrittenHostPath(const std::string& dos_name) { return HostPath(dos_name); }

// Names are found in any letter case by the host itself: no listing is held.
std::string OwnNameHostPath(const std::string& dos_dir, const std::string& name) {
  return HostPath(dos_dir + name);
}

// No listing is held: the directory is listed for it.
void EraseHeldOtherLetterCases(const std::string& host_path) { EraseOtherLetterCases(host_path); }

void ForgetHeldListing() {}

// The own names need no listing here: the stored messages' is a listing of
// its own, taken once.
bool HeldEntries(const std::string& host_dir, std::vector<DirEntry>* out) {
  return Fs().ListEntries(host_dir.empty() ? "." : host_dir, out);
}

// No drive mapping: Windows has drive letters of its own.
void LoadDriveMapping() {}

std::string UnmappedDriveVariable(const std::string&) { return ""; }

}  // namespace platform
