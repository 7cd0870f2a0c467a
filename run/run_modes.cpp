// The run-mode table and the dispatch loop: one pass per turn, each clearing
// its own flag, always in the order D, L, R, M.
#include "run/run_modes.h"

#include "platform/ascii_case.h"
#include "transfer/delete_pass.h"
#include "transfer/load_pass.h"
#include "upkeep/renum_pass.h"

namespace {

void MAINT_PASS() { Context().MAINT = false; }

constexpr RunMode kRunModes[] = {
    {'D', &RunContext::KILLFIDO, DELETE_PASS},
    {'L', &RunContext::LOAD, LOAD_PASS},
    {'R', &RunContext::RENUM, RENUM_PASS},
    {'M', &RunContext::MAINT, MAINT_PASS},
};

}  // namespace

const RunMode* RunModes() { return kRunModes; }
int RunModeCount() { return static_cast<int>(sizeof kRunModes / sizeof kRunModes[0]); }

bool IsRunModeWord(const std::string& word) {
  size_t first = 0;
  if (!word.empty() && (word[0] == '/' || word[0] == '-')) first = 1;
  if (word.size() <= first) return false;
  for (size_t i = first; i < word.size(); ++i) {
    bool letter = false;
    for (const RunMode& mode : kRunModes)
      letter = letter || platform::AsciiUpper(word[i]) == mode.letter;
    if (!letter) return false;
  }
  return true;
}

bool CHOOSE_MODES(const std::string& word, bool have_word) {
  RunContext& run = Context();
  for (const RunMode& mode : kRunModes) run.*mode.flag = false;
  if (!have_word) {
    run.LOAD = true;
    return true;
  }
  // Only a word of the run-mode letters chooses: an English word that holds
  // a D and an L ("load", "old") would otherwise erase the night's mail.
  if (!IsRunModeWord(word)) return false;
  for (const RunMode& mode : kRunModes) {
    for (char c : word) {
      if (platform::AsciiUpper(c) == mode.letter) {
        run.*mode.flag = true;
        break;
      }
    }
  }
  return true;
}

std::string ChosenLetters() {
  std::string letters;
  for (const RunMode& mode : kRunModes) {
    if (Context().*mode.flag) letters += mode.letter;
  }
  return letters;
}

void DISPATCH() {
  RunContext& run = Context();
  for (;;) {
    const RunMode* next = nullptr;
    for (const RunMode& mode : kRunModes) {
      if (run.*mode.flag) {
        next = &mode;
        break;
      }
    }
    if (next == nullptr) return;
    next->pass();
    // A pass that failed to clear its flag would run again for ever.
    run.*next->flag = false;
  }
}
