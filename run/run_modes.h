// The run modes: one static table, in the fixed order D, L, R, M, of the
// letter of the run-mode word, its flag in the run context and its pass.
#ifndef VADIZOD_RUN_RUN_MODES_H_
#define VADIZOD_RUN_RUN_MODES_H_

#include <string>

#include "library/run_context.h"

struct RunMode {
  char letter;
  bool RunContext::*flag;
  void (*pass)();  // clears the flag
};

// D, L, R, M.
const RunMode* RunModes();
int RunModeCount();

// A run-mode word: the letters L, R, M, D only, in any case, order and
// number, optionally after one "/" or "-" ("DLR", "/L", "-lr", "lr").
bool IsRunModeWord(const std::string& word);
// Sets the flags from the run-mode word (no word: L alone). False, with no
// flag set, when the word is no run-mode word ("load", "X", "L/x").
bool CHOOSE_MODES(const std::string& word, bool have_word);
// The letters of the flags set now, in table order ("DLR").
std::string ChosenLetters();
// Runs the pass of the first set flag in table order until no flag is left.
void DISPATCH();

#endif  // VADIZOD_RUN_RUN_MODES_H_
