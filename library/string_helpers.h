// The system's small string helpers: trimming blanks from either end,
// whether a text starts with a letter, and a number as eight hex digits.
#ifndef VADIZOD_LIBRARY_STRING_HELPERS_H_
#define VADIZOD_LIBRARY_STRING_HELPERS_H_

#include <cstdint>
#include <string>

// Trimming: the end loses blanks only; the start blanks, tabs, CR and LF.
std::string TrimEnd(const std::string& s);
std::string TrimStart(const std::string& s);
std::string TrimBoth(const std::string& s);
// True when the first character is A-Z or a-z.
bool IsLetterFirst(const std::string& s);
// value as eight upper-case hex digits ("0000BEEF"), the way the commit
// records write CRCs.
std::string HexWord(uint32_t value);

#endif  // VADIZOD_LIBRARY_STRING_HELPERS_H_
