// The system's small string helpers: trimming blanks from either end, and
// whether a text starts with a letter.
#ifndef VADIZOD_LIBRARY_STRING_HELPERS_H_
#define VADIZOD_LIBRARY_STRING_HELPERS_H_

#include <string>

// Trimming: the end loses blanks only; the start blanks, tabs, CR and LF.
std::string TrimEnd(const std::string& s);
std::string TrimStart(const std::string& s);
std::string TrimBoth(const std::string& s);
// True when the first character is A-Z or a-z.
bool IsLetterFirst(const std::string& s);

#endif  // VADIZOD_LIBRARY_STRING_HELPERS_H_
