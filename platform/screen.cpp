// The text screen on a terminal (ANSI sequences) or as a transcript when
// standard output is not a terminal.
#include "platform/screen.h"

#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"

namespace platform {
namespace {

struct ScreenState {
  bool started = false;
  bool terminal = false;
  bool cursor_hidden = false;
  bool coloured = false;
  // Terminal: the cursor stands after text on its line, so the shell's prompt
  // would follow it on the same line unless the end writes a line end.
  bool line_open = false;
  // Transcript: the last text written at a position, not yet put out, so that
  // a counter rewritten in place leaves only its last value.
  bool pending = false;
  int pending_row = 0;
  int pending_col = 0;
  std::string pending_text;
  // Transcript: the name its head gave, for its end line; empty without one.
  std::string head_name;
};

bool g_silent = false;

ScreenState& State() {
  static ScreenState state;
  if (!state.started) {
    state.started = true;
    state.terminal = ConsoleOutputStart();
  }
  return state;
}

void Put(const std::string& bytes) {
  if (!g_silent) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void FlushPending(ScreenState& s) {
  if (!s.pending) return;
  s.pending = false;
  if (!s.pending_text.empty()) Put(s.pending_text + kConsoleLineEnd);
  s.pending_text.clear();
}

void Show(ScreenState& s) {
  if (s.terminal) std::fflush(stdout);
}

std::string CursorTo(int row, int col) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

}  // namespace

void ScreenStart() { State(); }

void ScreenSilence() { g_silent = true; }

void ScreenClear() {
  ScreenState& s = State();
  if (s.terminal) {
    Put("\x1b[2J\x1b[H");
    s.line_open = false;
    Show(s);
  } else {
    FlushPending(s);
  }
}

void ScreenSay(int row, int col, const std::string& text) {
  ScreenState& s = State();
  if (s.terminal) {
    Put(CursorTo(row, col) + text);
    s.line_open = col > 0 || !text.empty();
    Show(s);
    return;
  }
  if (s.pending && (s.pending_row != row || s.pending_col != col)) FlushPending(s);
  s.pending = true;
  s.pending_row = row;
  s.pending_col = col;
  s.pending_text = text;
}

void ScreenLine(const std::string& text) {
  ScreenState& s = State();
  if (s.terminal) {
    Put("\r\n" + text);
    s.line_open = !text.empty();
    Show(s);
  } else {
    FlushPending(s);
    Put(text + kConsoleLineEnd);
  }
}

void ScreenClearFrom(int row) {
  ScreenState& s = State();
  if (s.terminal) {
    Put(CursorTo(row, 0) + "\x1b[J");
    s.line_open = false;
    Show(s);
  } else {
    FlushPending(s);
  }
}

void ScreenColour(const std::string& colour) {
  ScreenState& s = State();
  if (!s.terminal) return;
  if (colour.empty()) {
    Put("\x1b[0m");
    s.coloured = false;
  } else {
    Put("\x1b[0;1;37;40m");  // "w+/n": bright white on black
    s.coloured = true;
  }
  Show(s);
}

void ScreenCursor(bool visible) {
  ScreenState& s = State();
  if (!s.terminal) return;
  Put(visible ? "\x1b[?25h" : "\x1b[?25l");
  s.cursor_hidden = !visible;
  Show(s);
}

void ScreenWriteRaw(const std::string& bytes) {
  ScreenState& s = State();
  if (!s.terminal) FlushPending(s);
  Put(bytes);
  if (!bytes.empty()) s.line_open = bytes.back() != '\n';
  Show(s);
}

void ScreenFlush() {
  FlushPending(State());
  std::fflush(stdout);
}

void ScreenLineEnded() { State().line_open = false; }

namespace {

// "2027-01-04 03:30:00" (the year left out by a clock that does not tell it).
std::string DateAndTime() {
  const LocalTime now = Time().Now();
  char date[32];
  if (now.year > 0) {
    std::snprintf(date, sizeof date, "%04d-%02d-%02d ", now.year, now.month, now.day);
  } else {
    std::snprintf(date, sizeof date, "%02d-%02d ", now.month, now.day);
  }
  return date + now.time_text;
}

}  // namespace

void ScreenTranscriptHead(const std::string& name) {
  ScreenState& s = State();
  if (s.terminal || !s.head_name.empty()) return;
  FlushPending(s);
  s.head_name = name.empty() ? "run" : name;
  Put(s.head_name + " started " + DateAndTime() + kConsoleLineEnd);
}

void ScreenTranscriptEnd(int status) {
  ScreenState& s = State();
  if (s.terminal || s.head_name.empty()) return;
  FlushPending(s);
  Put(s.head_name + " ended " + DateAndTime() + " with status " + std::to_string(status) +
      kConsoleLineEnd);
  s.head_name.clear();
}

void ScreenRestore() {
  ScreenState& s = State();
  if (s.terminal) {
    if (s.coloured) Put("\x1b[0m");
    if (s.cursor_hidden) Put("\x1b[?25h");
    if (s.line_open) Put("\r\n");  // the prompt starts a line of its own
    s.coloured = false;
    s.cursor_hidden = false;
    ConsoleOutputRestore();
    s.line_open = false;
  } else {
    FlushPending(s);
  }
  std::fflush(stdout);
}

}  // namespace platform
