// Numbers as the system writes them: right-aligned in a width (10 by default),
// rounded half away from zero, asterisks when the number does not fit; a
// number read from the start of a text; 16-bit words as two-byte texts.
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
// Reads a number from the leading characters (leading blanks skipped); the
// reading stops at the first character that cannot continue it; none gives 0.
double LeadingNumber(const std::string& s);
// 16-bit little-endian two-byte text and back (signed; the coding is
// tables/little_endian.h's).
std::string Int16Text(long value);
long Int16Value(const std::string& two_bytes);

#endif  // VADIZOD_LIBRARY_NUMBER_TEXT_H_
