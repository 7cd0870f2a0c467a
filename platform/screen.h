// The 80 x 25 text screen. On a terminal it is drawn with ANSI sequences; off a
// terminal (cron, a pipe) it becomes a plain transcript: each text written at a
// position is a line, successive writes to one position keep only the last.
#ifndef VADIZOD_PLATFORM_SCREEN_H_
#define VADIZOD_PLATFORM_SCREEN_H_

#include <string>

namespace platform {

constexpr int kLastRow = 24;
constexpr int kLastColumn = 79;

// Decides between terminal and transcript from standard output; called once.
void ScreenStart();
// From now on the screen writes nothing at all, on a terminal or off it: the
// standard output is another report's (the night's JSON lines).
void ScreenSilence();
void ScreenClear();
// Writes text at (row, col), both counted from 0.
void ScreenSay(int row, int col, const std::string& text);
// A line break, then the text.
void ScreenLine(const std::string& text);
// Clears the rows from row to the last row, all columns.
void ScreenClearFrom(int row);
// "w+/n" is bright white on black; an empty text restores the default colours.
void ScreenColour(const std::string& colour);
void ScreenCursor(bool visible);
// Writes raw bytes at the cursor (the serial module's screen writer).
void ScreenWriteRaw(const std::string& bytes);
// Puts out what the transcript still holds and the buffered output, so that
// text written to another stream next (the error report) stands after it.
void ScreenFlush();
// The terminal's line was ended by text written beside the screen (the error
// report on the same terminal).
void ScreenLineEnded();
// Off a terminal only, the transcript's first and last lines: the head names
// the program and the date and time the run started ("VADIZOD started
// 2027-01-04 03:30:00"), the end, at the program's end, the date and time
// and the exit status ("VADIZOD ended 2027-01-04 03:31:12 with status 0"),
// so that the nights appended to one file each say when they ran and how
// they ended. Nothing on a terminal; no end without a head.
void ScreenTranscriptHead(const std::string& name);
void ScreenTranscriptEnd(int status);
// Puts out what the transcript still holds and restores the terminal's cursor
// and colours; on a terminal it ends a line the cursor stands in, so the
// shell's prompt starts a line of its own. Safe to call more than once and
// from the program's end.
void ScreenRestore();

}  // namespace platform

#endif  // VADIZOD_PLATFORM_SCREEN_H_
