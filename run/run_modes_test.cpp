// The run-mode word: each of D, L, R and M it holds, in either case and in
// any order or number, sets that mode's flag; any other character is passed
// over; no word at all is L alone; a word without any of the four letters
// sets nothing and is refused.
#include "run/run_modes.h"

#include <gtest/gtest.h>

#include <string>

#include "library/run_context.h"

namespace {

struct WordCase {
  const char* word;  // nullptr: no word
  bool accepted;
  const char* modes;  // the flags set, as letters in table order
};

const WordCase kWordCases[] = {
    {nullptr, true, "L"}, {"L", true, "L"},       {"l", true, "L"},       {"RL", true, "LR"},
    {"lr", true, "LR"},   {"DLRM", true, "DLRM"}, {"mrld", true, "DLRM"}, {"MMM", true, "M"},
    {"xLy", true, "L"},   {"-D", true, "D"},      {"X", false, ""},       {"", false, ""},
    {"123", false, ""},
};

std::string SetModes() {
  std::string letters;
  for (int i = 0; i < RunModeCount(); ++i) {
    if (Context().*RunModes()[i].flag) letters += RunModes()[i].letter;
  }
  return letters;
}

TEST(RunModesTest, TheTableIsInTheOrderDLRM) {
  std::string letters;
  for (int i = 0; i < RunModeCount(); ++i) letters += RunModes()[i].letter;
  EXPECT_EQ(letters, "DLRM");
}

TEST(RunModesTest, TheWordSetsTheFlagsOfItsLetters) {
  for (const WordCase& c : kWordCases) {
    ResetRunContext();
    // Flags left from before are cleared by every choice.
    for (int i = 0; i < RunModeCount(); ++i) Context().*RunModes()[i].flag = true;
    const std::string shown = c.word != nullptr ? std::string("\"") + c.word + "\"" : "no word";
    EXPECT_EQ(CHOOSE_MODES(c.word != nullptr ? c.word : "", c.word != nullptr), c.accepted)
        << shown;
    EXPECT_EQ(SetModes(), c.modes) << shown;
  }
  ResetRunContext();
}

}  // namespace
