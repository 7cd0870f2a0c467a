// The console's terminal mode on POSIX: termios on standard input.
#include <termios.h>
#include <unistd.h>

#include "platform/terminal_mode.h"

namespace platform {
namespace {

// Switches standard input to unechoed key reads and back; the flag tells whether g_saved_mode
// holds a mode still to be put back.
bool g_keys_mode = false;
struct termios g_saved_mode;

}  // namespace

bool TerminalKeysMode() {
  // Saving again here would overwrite the original mode with the keys mode.
  if (g_keys_mode) return true;
  if (::isatty(STDIN_FILENO) != 1) return false;
  if (::tcgetattr(STDIN_FILENO, &g_saved_mode) != 0) return false;
  struct termios keys = g_saved_mode;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // With both at 0, a read returns 0 bytes when no key waits.
  keys.c_cc[VMIN] = 0;
  keys.c_cc[VTIME] = 0;
  g_keys_mode = ::tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
  return g_keys_mode;
}

void TerminalRestore() {
  if (!g_keys_mode) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
  g_keys_mode = false;
}

}  // namespace platform
