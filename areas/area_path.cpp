// The area's path from its PATH field.
#include "areas/area_path.h"

#include "library/string_helpers.h"

std::string AreaPath(const std::string& path_field) {
  std::string path = TrimBoth(path_field);
  if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':') {
    path += '\\';
  }
  return path;
}
