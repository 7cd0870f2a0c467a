// Number texts and the small value conversions the system shares.
#include "library/number_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "tables/little_endian.h"

std::string NumberPlain(double n) {
  if (n == std::trunc(n) && std::fabs(n) < 1e15) return std::to_string(static_cast<long long>(n));
  char buf[64];
  // std::round takes 2.5 to 3, where "%.0f" alone would give 2.
  double rounded = std::round(n);
  // A value such as -0.4 rounds to negative zero, which would print as "-0"; it compares equal to
  // 0 and is replaced by plain zero.
  if (rounded == 0) rounded = 0;
  std::snprintf(buf, sizeof buf, "%.0f", rounded);
  return buf;
}

double LeadingNumber(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  double value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') value = value * 10 + (s[i++] - '0');
  if (i < s.size() && s[i] == '.') {
    double place = 0.1;
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, place /= 10) {
      value += (s[i] - '0') * place;
    }
  }
  return negative ? -value : value;
}

std::string Int16Text(long value) {
  std::string bytes(2, '\0');
  // The mask keeps the low 16 bits: -2 becomes FFFEh, and 70000 wraps to 4464.
  tables::PutLe16(bytes.data(), static_cast<uint32_t>(static_cast<unsigned long>(value) & 0xFFFFu));
  return bytes;
}

long Int16Value(const std::string& two_bytes) {
  // A missing byte counts as zero, so an empty text gives 0.
  char bytes[2] = {two_bytes.size() > 0 ? two_bytes[0] : '\0',
                   two_bytes.size() > 1 ? two_bytes[1] : '\0'};
  const long value = static_cast<long>(tables::GetLe16(bytes));
  // Words from 8000h up are negative: FFFEh is 65534, less 65536 gives -2.
  return value >= 0x8000 ? value - 0x10000 : value;
}
