// Number texts, trimming and the small value conversions the system shares.
#include "library/number_text.h"

#include <cmath>
#include <cstdio>

std::string NumberText(double n, int width, int decimals) {
  if (decimals == 0 && n == std::trunc(n) && std::fabs(n) < 1e15) {
    // A whole number, the common case: no formatting of a fraction.
    std::string digits = std::to_string(static_cast<long long>(n));
    if (static_cast<int>(digits.size()) > width) return std::string(width, '*');
    return std::string(width - digits.size(), ' ') + digits;
  }
  const double scale = std::pow(10.0, decimals);
  double rounded = std::round(n * scale) / scale;  // half away from zero
  if (rounded == 0) rounded = 0;                   // no "-0"
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, rounded);
  std::string digits = buf;
  if (static_cast<int>(digits.size()) > width) return std::string(width, '*');
  return std::string(width - digits.size(), ' ') + digits;
}

std::string NumberPlain(double n) {
  if (n == std::trunc(n) && std::fabs(n) < 1e15) return std::to_string(static_cast<long long>(n));
  char buf[64];
  double rounded = std::round(n);
  if (rounded == 0) rounded = 0;
  std::snprintf(buf, sizeof buf, "%.0f", rounded);
  return buf;
}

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

bool IsLetterFirst(const std::string& s) {
  if (s.empty()) return false;
  char c = s[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string Int16Text(long value) {
  unsigned low = static_cast<unsigned long>(value) & 0xFFFFu;
  return std::string{static_cast<char>(low & 0xFF), static_cast<char>(low >> 8)};
}

long Int16Value(const std::string& two_bytes) {
  unsigned low = two_bytes.size() > 0 ? static_cast<unsigned char>(two_bytes[0]) : 0;
  unsigned high = two_bytes.size() > 1 ? static_cast<unsigned char>(two_bytes[1]) : 0;
  long value = static_cast<long>(low | (high << 8));
  return value >= 0x8000 ? value - 0x10000 : value;
}
