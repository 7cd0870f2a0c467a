// The console's input mode on Windows. The keys are read as console input
// events, which come one by one and without echo whatever the mode's line
// and echo settings; only the processing of Ctrl-C stays on, so that Ctrl-C
// and Ctrl-Break still reach the stop handler (platform/program_win32.cpp).
// So the mode is looked at and left as it is; it is put back only if it was
// changed, which it never is.
#include <windows.h>

#include "platform/terminal_mode.h"

namespace platform {

bool TerminalKeysMode() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return input != INVALID_HANDLE_VALUE && input != nullptr && ::GetConsoleMode(input, &mode) != 0;
}

void TerminalRestore() {}

}  // namespace platform
