// The console's terminal mode, with one owner: the keyboard's pauses and the
// serial driver's keyboard both read standard input in non-canonical mode
// without echo, and the mode it had is put back on every way out of the
// program (EndProgram calls TerminalRestore: normal end, error report,
// signal), never in a destructor, which the program's end does not run.
#ifndef VADIZOD_PLATFORM_TERMINAL_MODE_H_
#define VADIZOD_PLATFORM_TERMINAL_MODE_H_

namespace platform {

// Puts standard input, when it is a terminal, into non-canonical mode without
// echo, reads answering at once (the first call keeps the mode it had). True
// when standard input is in that mode; false when it is no terminal or its
// mode cannot be set.
bool TerminalKeysMode();
// Puts back the mode standard input had before TerminalKeysMode. Safe to call
// more than once, and when the mode was never changed.
void TerminalRestore();

}  // namespace platform

#endif  // VADIZOD_PLATFORM_TERMINAL_MODE_H_
