// The console's pauses: a key at the terminal ends them early (the terminal is
// put in non-canonical mode without echo for it, platform/terminal_mode.h);
// without a terminal they are sleeps. A stop signal ends a pause at once.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/terminal_mode.h"

namespace platform {
namespace {

class ConsoleKeyboard : public Keyboard {
 public:
  bool WaitKey(double seconds) override {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    if (terminal) TerminalKeysMode();
    const int64_t deadline = Time().MonotonicMillis() + static_cast<int64_t>(seconds * 1000);
    for (;;) {
      if (StopRequested()) return false;
      int64_t left = deadline - Time().MonotonicMillis();
      if (left <= 0) return false;
      struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
      int n = ::poll(terminal ? &pfd : nullptr, terminal ? 1 : 0, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n > 0 && (pfd.revents & POLLIN)) {
        // Take the key, and the rest of a key's escape sequence with it;
        // a failed read still ends the wait (the key was there).
        char buf[16];
        [[maybe_unused]] const ssize_t taken = ::read(STDIN_FILENO, buf, sizeof buf);
        return true;
      }
      if (n > 0) return false;  // hang-up or error on the terminal: no key
    }
  }
};

ConsoleKeyboard g_console;
Keyboard* g_keys = nullptr;

}  // namespace

Keyboard& Keys() { return g_keys ? *g_keys : g_console; }
void SetKeys(Keyboard* keys) { g_keys = keys; }

}  // namespace platform
