// Numbers as texts: width, rounding and overflow, the number read from the
// start of a text, and the 16-bit words as two bytes.
#include "library/number_text.h"

#include <gtest/gtest.h>

namespace {

TEST(NumberText, WidthRoundingAndOverflow) {
  EXPECT_EQ(NumberText(0), "         0");
  EXPECT_EQ(NumberText(12, 4), "  12");
  EXPECT_EQ(NumberText(10000, 4), "****");
  EXPECT_EQ(NumberText(2.083333, 6, 2), "  2.08");
  EXPECT_EQ(NumberText(0.125, 6, 2), "  0.13");
  EXPECT_EQ(NumberText(-0.125, 6, 2), " -0.13");
  EXPECT_EQ(NumberPlain(80000000000.0), "80000000000");
}

TEST(NumberText, PlainNumbersRoundHalfAwayFromZero) {
  // A number of a table's N field with decimals (a MAXMSGS of 10.5), or one
  // too large for a whole-number text, shown without its fraction.
  const struct {
    double n;
    const char* text;
  } cases[] = {
      {2.5, "3"},
      {-2.5, "-3"},
      {10.4, "10"},
      {0.4, "0"},
      {-0.4, "0"},  // never "-0"
      {1e15, "1000000000000000"},
      {-1e15, "-1000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberPlain(c.n), c.text) << c.n;
}

TEST(NumberText, LeadingNumbers) {
  EXPECT_EQ(LeadingNumber("  12x"), 12);
  EXPECT_EQ(LeadingNumber("x12"), 0);
  EXPECT_EQ(LeadingNumber("  -3.5"), -3.5);
  EXPECT_EQ(LeadingNumber("+7"), 7);
  EXPECT_EQ(LeadingNumber("12.5.3"), 12.5);
  EXPECT_EQ(LeadingNumber("-"), 0);
  EXPECT_EQ(LeadingNumber("   "), 0);
}

TEST(NumberText, SixteenBitWords) {
  EXPECT_EQ(Int16Text(110), std::string("\x6e\x00", 2));
  EXPECT_EQ(Int16Text(70000), Int16Text(70000 - 65536));
  EXPECT_EQ(Int16Value(Int16Text(-2)), -2);
  EXPECT_EQ(Int16Value(std::string("\x32", 1)), 0x32);  // a lone low byte
  EXPECT_EQ(Int16Value(""), 0);
}

}  // namespace
