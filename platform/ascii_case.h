// Case by ASCII alone: the system's names, words and run-mode letters compare
// and fold only A-Z and a-z, so that a run reads them alike whatever the
// host's locale says of the other bytes (a DOS name may hold any of them).
#ifndef VADIZOD_PLATFORM_ASCII_CASE_H_
#define VADIZOD_PLATFORM_ASCII_CASE_H_

#include <string>
#include <string_view>

namespace platform {

inline constexpr bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// a-z to A-Z (and back); every other byte as it is.
inline constexpr char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
inline constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
inline std::string AsciiUpper(std::string text) {
  for (char& c : text) c = AsciiUpper(c);
  return text;
}
// True when a and b are equal but for the case of their letters.
inline constexpr bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}
// True when text ends with end, but for the case of their letters.
inline constexpr bool EndsIgnoringAsciiCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() &&
         SameIgnoringAsciiCase(text.substr(text.size() - end.size()), end);
}

}  // namespace platform

#endif  // VADIZOD_PLATFORM_ASCII_CASE_H_
