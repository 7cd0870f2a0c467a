// Standard output on Windows: a console whose virtual-terminal mode can be
// turned on draws the ANSI sequences (Windows 10 and later); a console without
// it, a file or a pipe gets the plain transcript, its lines ended by CR LF.
// Standard output and error are put in binary mode as the program starts, so
// that the bytes written (the error report's own CR LF, the serial module's
// LF CR) reach them as they are.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/console.h"

namespace platform {
namespace {

bool g_mode_changed = false;
DWORD g_saved_mode = 0;

// From the program's start, before anything is written.
[[maybe_unused]] const bool g_binary_streams = [] {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  return true;
}();

}  // namespace

const char kConsoleLineEnd[] = "\r\n";

bool ConsoleOutputStart() {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || !::GetConsoleMode(out, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  if (!::SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return false;
  }
  g_saved_mode = mode;
  g_mode_changed = true;
  return true;
}

void ConsoleOutputRestore() {
  if (!g_mode_changed) return;
  std::fflush(stdout);
  ::SetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), g_saved_mode);
  g_mode_changed = false;
}

}  // namespace platform
