// Numbers as texts of a width.
#include "tables/number_text.h"

#include <cmath>
#include <cstdio>

namespace tables {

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

}  // namespace tables
