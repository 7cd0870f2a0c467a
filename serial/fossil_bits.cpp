// The FOSSIL module's 16-bit bit operations and the reading of an integer
// argument as its 16-bit pattern.
#include <cmath>

#include "serial/fossil.h"

namespace {

constexpr uint16_t kShiftMask = 0x1F;  // shifts use the low five bits of b
constexpr int kWordBits = 16;

int Signed(uint32_t pattern) { return static_cast<int16_t>(static_cast<uint16_t>(pattern)); }

unsigned ShiftCount(double b) { return fossil::Word(b) & kShiftMask; }

}  // namespace

namespace fossil {

uint16_t Word(double value) {
  if (!std::isfinite(value)) return 0;  // not a number: counts as 0
  // Truncate toward zero, then keep the low 16 bits (two's complement): the
  // remainder is exact for every double, however large.
  double low = std::fmod(std::trunc(value), 65536.0);
  if (low < 0) low += 65536.0;
  return static_cast<uint16_t>(low);
}

}  // namespace fossil

int BITAND(double a, double b) { return Signed(fossil::Word(a) & fossil::Word(b)); }

int BITOR(double a, double b) { return Signed(fossil::Word(a) | fossil::Word(b)); }

int BITXOR(double a, double b) { return Signed(fossil::Word(a) ^ fossil::Word(b)); }

int BITSHR(double a, double b) {
  unsigned count = ShiftCount(b);
  return count >= kWordBits ? 0 : Signed(fossil::Word(a) >> count);
}

int BITSHL(double a, double b) {
  unsigned count = ShiftCount(b);
  return count >= kWordBits ? 0 : Signed(static_cast<uint32_t>(fossil::Word(a)) << count);
}
