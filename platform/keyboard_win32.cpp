// The console's pauses on Windows: a key pressed in the console window ends
// them early (read as console input events, platform/terminal_mode.h);
// without a console they are sleeps. A stop (Ctrl-C, Ctrl-Break, a
// closed window) ends a pause within a slice of it.
#include <windows.h>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/terminal_mode.h"

namespace platform {
namespace {

// A stop arrives on a thread of its own: the pause looks for it this often.
constexpr int64_t kSliceMillis = 50;

// Takes the waiting input events; true when one of them was a key going down.
bool TakeKey(HANDLE input) {
  INPUT_RECORD events[16];
  DWORD count = 0;
  while (::GetNumberOfConsoleInputEvents(input, &count) && count > 0) {
    if (!::ReadConsoleInputW(input, events, 16, &count)) return false;
    for (DWORD i = 0; i < count; ++i) {
      if (events[i].EventType == KEY_EVENT && events[i].Event.KeyEvent.bKeyDown) return true;
    }
  }
  return false;
}

class ConsoleKeyboard : public Keyboard {
 public:
  bool WaitKey(double seconds) override {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    const bool console = TerminalKeysMode();
    const int64_t deadline = Time().MonotonicMillis() + static_cast<int64_t>(seconds * 1000);
    for (;;) {
      if (StopRequested()) return false;
      int64_t left = deadline - Time().MonotonicMillis();
      if (left <= 0) return false;
      DWORD slice = static_cast<DWORD>(left < kSliceMillis ? left : kSliceMillis);
      if (!console) {
        ::Sleep(slice);
        continue;
      }
      if (::WaitForSingleObject(input, slice) == WAIT_OBJECT_0 && TakeKey(input)) return true;
    }
  }
};

ConsoleKeyboard g_console;
Keyboard* g_keys = nullptr;

}  // namespace

Keyboard& Keys() { return g_keys ? *g_keys : g_console; }
void SetKeys(Keyboard* keys) { g_keys = keys; }

}  // namespace platform
