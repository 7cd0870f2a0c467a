// Numbers as the system writes them: right-aligned in a width (10 by default),
// rounded half away from zero, asterisks when the number does not fit.
#ifndef VADIZOD_LIBRARY_NUMBER_TEXT_H_
#define VADIZOD_LIBRARY_NUMBER_TEXT_H_

#include <string>

#include "tables/number_text.h"

// (The table engine's writer, tables/number_text.h, with the system's default
// width.)
inline std::string NumberText(double n, int width = 10, int decimals = 0) {
  return tables::NumberText(n, width, decimals);
}
// The whole number without blanks ("12").
std::string NumberPlain(double n);
// Trimming: the end loses blanks only; the start blanks, tabs, CR and LF.
std::string TrimEnd(const std::string& s);
std::string TrimStart(const std::string& s);
std::string TrimBoth(const std::string& s);
// Reads a number from the leading characters (leading blanks skipped); the
// reading stops at the first character that cannot continue it; none gives 0.
double LeadingNumber(const std::string& s);
// True when the first character is A-Z or a-z.
bool IsLetterFirst(const std::string& s);
// 16-bit little-endian two-byte text and back (signed; the coding is
// tables/little_endian.h's).
std::string Int16Text(long value);
long Int16Value(const std::string& two_bytes);

#endif  // VADIZOD_LIBRARY_NUMBER_TEXT_H_
