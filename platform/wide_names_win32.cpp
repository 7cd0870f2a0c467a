// The OEM code page both ways: DOS text in the tables, wide characters for
// Windows' file calls.
#include <windows.h>

#include <string>

#include "platform/wide_names.h"

namespace platform {

// Converts names in two calls each way: the first, given no buffer, returns the length, and the
// second fills a string of that size.
std::wstring WideName(const std::string& name) {
  // The conversion call fails on a length of 0, so an empty name returns early.
  if (name.empty()) return std::wstring();
  int n =
      ::MultiByteToWideChar(CP_OEMCP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_OEMCP, 0, name.data(), static_cast<int>(name.size()), wide.data(), n);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

// Backslashes stay, so a name with slashes does not come back unchanged: "A/B" through WideName
// and back is "A\B".
std::string NarrowName(const std::wstring& name) {
  if (name.empty()) return std::string();
  int n = ::WideCharToMultiByte(CP_OEMCP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_OEMCP, 0, name.data(), static_cast<int>(name.size()), narrow.data(), n,
                        nullptr, nullptr);
  return narrow;
}

}  // namespace platform
