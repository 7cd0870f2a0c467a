// The run-mode word: each of D, L, R and M it holds, in either case and in
// any order or number, sets that mode's flag; no word at all is L alone; a
// word of anything but those letters (after at most one "/" or "-") sets
// nothing and is refused, so that no English word chooses a job.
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
    {"-D", true, "D"},    {"/L", true, "L"},      {"-lr", true, "LR"},    {"xLy", false, ""},
    {"L/x", false, ""},   {"load", false, ""},    {"old", false, ""},     {"dry-run", false, ""},
    {"check", false, ""}, {"//L", false, ""},     {"-/L", false, ""},     {"L-", false, ""},
    {"/", false, ""},     {"X", false, ""},       {"", false, ""},        {"123", false, ""},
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
