// Names between the system's byte texts and Windows' wide-character calls.
// The system's texts are DOS text (the OEM code page, as the tables of DOS
// nodes hold them); every byte maps to one wide character and back. Only the
// Windows platform files include this header.
#ifndef VADIZOD_PLATFORM_WIDE_NAMES_H_
#define VADIZOD_PLATFORM_WIDE_NAMES_H_

#include <string>

namespace platform {

// The name with slashes turned into backslashes, as wide characters.
std::wstring WideName(const std::string& name);
// A wide name back in the system's text; a character the OEM code page
// lacks becomes "?".
std::string NarrowName(const std::wstring& name);

}  // namespace platform

#endif  // VADIZOD_PLATFORM_WIDE_NAMES_H_
