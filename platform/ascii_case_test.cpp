// The ASCII-only case fold: every byte of the 256, and the comparison of
// names that differ in case, in length or in a byte above 7Fh.
#include "platform/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(AsciiCaseTest, FoldsOnlyTheLettersAToZOfEveryByte) {
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    const bool lower = i >= 'a' && i <= 'z';
    const bool upper = i >= 'A' && i <= 'Z';
    SCOPED_TRACE(i);
    EXPECT_EQ(AsciiUpper(c), lower ? static_cast<char>(i - 32) : c);
    EXPECT_EQ(AsciiLower(c), upper ? static_cast<char>(i + 32) : c);
    EXPECT_EQ(IsAsciiLetter(c), lower || upper);
  }
}

TEST(AsciiCaseTest, UpperCasesATextAndLeavesItsOtherBytes) {
  EXPECT_EQ(AsciiUpper(std::string("c:\\Area\\messages.dbf")), "C:\\AREA\\MESSAGES.DBF");
  EXPECT_EQ(AsciiUpper(std::string("m\xe4rz\x84\0z", 7)), std::string("M\xe4RZ\x84\0Z", 7));
  EXPECT_EQ(AsciiUpper(std::string()), "");
}

TEST(AsciiCaseTest, ComparesIgnoringTheCaseOfLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  for (const Case& c : {
           Case{"MESSAGES.DBF", "messages.dbf", true},
           Case{"Mon", "MON", true},
           Case{"", "", true},
           Case{"MESSAGES.DBF", "MESSAGES.DB", false},  // lengths differ
           Case{"MESSAGES.DB", "MESSAGES.DBF", false},
           Case{"\xe4.MSG", "\xc4.msg", false},  // a byte above 7Fh is no letter
           Case{"[", "{", false},                // 20h apart, but not letters
           Case{"@", "`", false},
       }) {
    EXPECT_EQ(SameIgnoringAsciiCase(c.a, c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST(AsciiCaseTest, EndsIgnoringTheCaseOfLettersOnly) {
  EXPECT_TRUE(EndsIgnoringAsciiCase("1.Msg", ".MSG"));
  EXPECT_TRUE(EndsIgnoringAsciiCase(".msg", ".MSG"));
  EXPECT_TRUE(EndsIgnoringAsciiCase("any", ""));
  EXPECT_FALSE(EndsIgnoringAsciiCase("msg", ".msg"));  // shorter than the end
  EXPECT_FALSE(EndsIgnoringAsciiCase("1.msgx", ".msg"));
}

}  // namespace
}  // namespace platform
