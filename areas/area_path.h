// An area's path as every pass takes it up (CKPATH) from the PATH field of its
// record in the area table.
#ifndef VADIZOD_AREAS_AREA_PATH_H_
#define VADIZOD_AREAS_AREA_PATH_H_

#include <string>

// The field's text trimmed; every name of the area is appended to it, so a
// path written without its closing backslash is taken as if it had one.
std::string AreaPath(const std::string& path_field);

#endif  // VADIZOD_AREAS_AREA_PATH_H_
