// Trimming, the first-letter test and hex words.
#include "library/string_helpers.h"

#include "platform/ascii_case.h"

// The trimming helpers return a new string and leave their argument as it was; text that is empty
// or all blanks comes back empty.
std::string TrimEnd(const std::string& s) {
  size_t end = s.size();
  while (end > 0 && s[end - 1] == ' ') --end;
  return s.substr(0, end);
}

std::string TrimStart(const std::string& s) {
  size_t start = 0;
  while (start < s.size() &&
         (s[start] == ' ' || s[start] == '\t' || s[start] == '\r' || s[start] == '\n')) {
    ++start;
  }
  return s.substr(start);
}

std::string TrimBoth(const std::string& s) { return TrimStart(TrimEnd(s)); }

bool IsLetterFirst(const std::string& s) { return !s.empty() && platform::IsAsciiLetter(s[0]); }

std::string HexWord(uint32_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string word(8, '0');
  // Fills the word from its last digit back, four bits a turn: 0xBEEF gives F, E, E, B, and the
  // four turns left write zeros.
  for (int i = 7; i >= 0; --i, value >>= 4) word[static_cast<size_t>(i)] = kDigits[value & 0xF];
  return word;
}
