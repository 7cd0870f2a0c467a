// Trimming from either end, and the first-letter test.
#include "library/string_helpers.h"

#include <gtest/gtest.h>

namespace {

TEST(StringHelpers, Trims) {
  struct Case {
    const char* text;
    const char* start;  // TrimStart
    const char* end;    // TrimEnd
    const char* both;   // TrimBoth
  };
  for (const Case& c : {
           Case{" \t\r\nab ", "ab ", " \t\r\nab", "ab"},
           Case{" ab \t", "ab \t", " ab \t", "ab \t"},  // the end loses blanks only
           Case{" ab  ", "ab  ", " ab", "ab"},
           Case{"   ", "", "", ""},
           Case{"", "", "", ""},
           Case{"a b", "a b", "a b", "a b"},
       }) {
    EXPECT_EQ(TrimStart(c.text), c.start) << '"' << c.text << '"';
    EXPECT_EQ(TrimEnd(c.text), c.end) << '"' << c.text << '"';
    EXPECT_EQ(TrimBoth(c.text), c.both) << '"' << c.text << '"';
  }
}

TEST(StringHelpers, LetterFirst) {
  EXPECT_TRUE(IsLetterFirst("a1"));
  EXPECT_TRUE(IsLetterFirst("Z"));
  EXPECT_FALSE(IsLetterFirst("1a"));
  EXPECT_FALSE(IsLetterFirst(""));
  EXPECT_FALSE(IsLetterFirst("\xe4x"));  // a byte above 7Fh is no letter
}

TEST(StringHelpers, HexWordIsEightUpperCaseDigits) {
  EXPECT_EQ(HexWord(0), "00000000");
  EXPECT_EQ(HexWord(0xBEEF), "0000BEEF");
  EXPECT_EQ(HexWord(0xCBF43926u), "CBF43926");
  EXPECT_EQ(HexWord(0xFFFFFFFFu), "FFFFFFFF");
}

}  // namespace
