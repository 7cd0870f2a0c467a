// The 16-bit bit operations and the reading of integer arguments.
#include <gtest/gtest.h>

#include <cmath>

#include "serial/fossil.h"

namespace {

TEST(FossilBitsTest, Operations) {
  struct Case {
    int (*op)(double, double);
    const char* name;
    double a;
    double b;
    int result;
  };
  // Shift counts keep five bits of b: 33 shifts by 1 and 36 by 4, while -1 becomes 31, past the
  // word's width, and gives 0. A result with its top bit set comes back negative: 1 shifted left
  // by 15 is 8000h, read as -32768.
  const Case cases[] = {
      {BITSHR, "BITSHR", -1, 4, 4095},
      {BITSHL, "BITSHL", 1, 15, -32768},
      {BITSHL, "BITSHL", 1, 16, 0},
      {BITSHL, "BITSHL", 1, 33, 2},
      {BITAND, "BITAND", -1, 255, 255},
      {BITSHR, "BITSHR", -32768, 15, 1},
      {BITSHR, "BITSHR", 1, 16, 0},
      {BITSHR, "BITSHR", 256, 36, 16},
      {BITSHL, "BITSHL", 255, 8, -256},
      {BITSHL, "BITSHL", 3, -1, 0},
      {BITOR, "BITOR", 0x0F00, 0x00F0, 0x0FF0},
      {BITOR, "BITOR", 0x7FFF, 0x8000, -1},
      {BITXOR, "BITXOR", -1, 1, -2},
      {BITXOR, "BITXOR", 0x5555, 0xFFFF, -21846},
      {BITAND, "BITAND", 65535, 0x8001, -32767},
      {BITAND, "BITAND", 65536 + 7, 3, 3},  // low 16 bits of a
      {BITAND, "BITAND", 7.9, -7.9, 1},     // fractions cut toward zero: 7 AND -7
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.op(c.a, c.b), c.result) << c.name << "(" << c.a << ", " << c.b << ")";
  }
}

TEST(FossilBitsTest, IntegerArgumentIsItsLow16Bits) {
  struct Case {
    double value;
    uint16_t word;
  };
  // -1.9 is cut to -1 and wraps to FFFFh; 70000 - 65536 leaves 4464; 1e20 is a multiple of 65536,
  // so nothing remains.
  for (const Case& c : {Case{0, 0}, Case{1.9, 1}, Case{-1.9, 0xFFFF}, Case{-0.5, 0}, Case{65536, 0},
                        Case{70000.5, 4464}, Case{-32769, 32767}, Case{1e20, 0}, Case{-1e20, 0},
                        Case{NAN, 0}, Case{INFINITY, 0}}) {
    EXPECT_EQ(fossil::Word(c.value), c.word) << c.value;
  }
}

TEST(FossilBitsTest, TicksAcrossMidnight) {
  EXPECT_EQ(fossil::TicksSince(100, 1192), 1092u);
  // The later count, 3, is below the start, so a day's ticks are added: 3 + 2 = 5.
  EXPECT_EQ(fossil::TicksSince(platform::kTicksPerDay - 2, 3), 5u);
  // Equal readings count as no time passed, not as a whole day.
  EXPECT_EQ(fossil::TicksSince(7, 7), 0u);
}

}  // namespace
