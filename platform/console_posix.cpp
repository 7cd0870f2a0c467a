// Standard output on POSIX: a terminal is one isatty says is one.
#include <unistd.h>

#include "platform/console.h"

namespace platform {

const char kConsoleLineEnd[] = "\n";

bool ConsoleOutputStart() { return ::isatty(STDOUT_FILENO) == 1; }

void ConsoleOutputRestore() {}

}  // namespace platform
