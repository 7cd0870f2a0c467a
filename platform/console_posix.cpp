// Standard output on POSIX: a terminal is one isatty says is one. The
// standard streams are made sure of from the program's start.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace platform {
namespace {

// A program started with standard input, output or error closed (a batch
// line's ">&-") would be given those numbers for the first files it opens,
// and the screen's text and the error report would then be written into the
// configuration or the area table. Each one closed is opened on /dev/null
// from the program's start, before any file is opened: in turn from 0, so
// that the lowest free number an open takes is the one closed.
[[maybe_unused]] const bool g_standard_streams_open = [] {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    [[maybe_unused]] const int null_fd =
        ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  }
  return true;
}();

}  // namespace

const char kConsoleLineEnd[] = "\n";

bool ConsoleOutputStart() { return ::isatty(STDOUT_FILENO) == 1; }

void ConsoleOutputRestore() {}

}  // namespace platform
