// Standard output as the screen's host sees it: a terminal that takes ANSI
// sequences, or a file or pipe that gets the plain transcript.
#ifndef VADIZOD_PLATFORM_CONSOLE_H_
#define VADIZOD_PLATFORM_CONSOLE_H_

namespace platform {

// True when standard output is a terminal that draws ANSI sequences, made
// ready for them (on Windows the console's virtual-terminal mode). Standard
// output and error carry the bytes as written either way.
bool ConsoleOutputStart();
// Puts the terminal's output mode back as it was found.
void ConsoleOutputRestore();

// The end of a transcript line, as the host's text files end their lines.
extern const char kConsoleLineEnd[];

}  // namespace platform

#endif  // VADIZOD_PLATFORM_CONSOLE_H_
