// The temporary names of files renamed into place.
#include "tables/writing_name.h"

namespace tables {

// Works on the path text alone: the temporary name stays in the target's directory, so the rename
// need not cross file systems.
std::string WritingName(const std::string& host_path) {
  const size_t slash = host_path.find_last_of("/\\");
  const size_t dot = host_path.rfind('.');
  // A dot before the last slash belongs to a directory: "a.b/FILE" becomes "a.b/FILE.$".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot + 1 >= host_path.size()) {
    return host_path + ".$";
  }
  std::string name = host_path;
  name[dot + 1] = '$';
  return name;
}

std::string DirectoryOf(const std::string& host_path) {
  const size_t slash = host_path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return host_path.substr(0, 1);
  return host_path.substr(0, slash);
}

}  // namespace tables
