// The terminal mode's one owner: the keyboard's pauses and the serial
// driver's keyboard share one saved mode, and the program's end puts it back
// (no destructor needed), on a pseudo-terminal as standard input.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/serial_line.h"
#include "platform/terminal_mode.h"

namespace platform {
namespace {

class TerminalModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    saved_stdin_ = ::dup(STDIN_FILENO);
    ASSERT_EQ(::dup2(slave_, STDIN_FILENO), STDIN_FILENO);
    ASSERT_EQ(::tcgetattr(STDIN_FILENO, &before_), 0);
    ASSERT_TRUE(before_.c_lflag & ICANON);
    SetEndThrows(true);
  }
  void TearDown() override {
    TerminalRestore();
    ::dup2(saved_stdin_, STDIN_FILENO);
    ::close(saved_stdin_);
    ::close(slave_);
    ::close(master_);
  }
  static bool KeysMode() {
    struct termios now;
    return ::tcgetattr(STDIN_FILENO, &now) == 0 && !(now.c_lflag & (ICANON | ECHO));
  }
  static bool AsBefore(const struct termios& before) {
    struct termios now;
    return ::tcgetattr(STDIN_FILENO, &now) == 0 && now.c_lflag == before.c_lflag &&
           now.c_cc[VMIN] == before.c_cc[VMIN] && now.c_cc[VTIME] == before.c_cc[VTIME];
  }
  int master_ = -1, slave_ = -1, saved_stdin_ = -1;
  struct termios before_;
};

TEST_F(TerminalModeTest, BothReadersShareOneModeAndTheEndRestoresIt) {
  std::unique_ptr<SerialLine> line = MakeHostSerialLine("/nonexistent/tty");
  EXPECT_EQ(line->KeyboardPeek(), kNothingWaits);  // the serial driver's keyboard first
  EXPECT_TRUE(KeysMode());
  EXPECT_FALSE(WaitKey(0));  // then the pauses: the mode saved first is kept
  EXPECT_TRUE(KeysMode());
  line.reset();  // the driver going does not touch the mode
  EXPECT_TRUE(KeysMode());
  try {
    EndProgram(kExitErrorReport);
  } catch (const ProgramEnded&) {
  }
  EXPECT_TRUE(AsBefore(before_));
  TerminalRestore();  // again: nothing to do
  EXPECT_TRUE(AsBefore(before_));
}

// Whether the terminal holds input that no one has read.
bool InputWaits() {
  struct pollfd wait = {STDIN_FILENO, POLLIN, 0};
  return ::poll(&wait, 1, 0) > 0;
}

TEST_F(TerminalModeTest, AKeyEndsAPauseAndIsTakenWithItsSequence) {
  ASSERT_EQ(::write(master_, "\x1b[A", 3), 3);  // cursor up: one key of three bytes
  EXPECT_TRUE(WaitKey(30));
  EXPECT_FALSE(InputWaits());  // taken whole, so it does not end the next pause
}

TEST_F(TerminalModeTest, TheSerialDriversKeyboardReadsTheTerminalUntilItHangsUp) {
  std::unique_ptr<SerialLine> line = MakeHostSerialLine("/nonexistent/tty");
  ASSERT_EQ(::write(master_, "a\r", 2), 2);
  EXPECT_EQ(line->KeyboardReadWithWait(), 0x1E61);  // 'a' with its scan code
  EXPECT_EQ(line->KeyboardReadWithWait(), 0x1C0D);  // Enter
  // The terminal hangs up: the wait for a key ends with none, at once.
  ::close(master_);
  master_ = -1;
  EXPECT_EQ(line->KeyboardReadWithWait(), 0);
}

TEST_F(TerminalModeTest, NoTerminalNoChange) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::dup2(pipe_fds[0], STDIN_FILENO);
  EXPECT_FALSE(TerminalKeysMode());
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace platform
