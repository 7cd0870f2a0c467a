// The child process the crash and fault harnesses run the program in: what
// it tells of a child's end (a status, a signal, a hang it killed), and that
// the child's buffered output reaches its file, since a harness reads a
// run's report there.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/child_process.h"

namespace platform {
namespace {

TEST(ChildProcessTest, TellsHowTheChildEnded) {
  struct Case {
    const char* what;
    int timeout_ms;
    std::function<int()> body;
    ChildOutcome expected;
  } cases[] = {
      {"returns its status", 10000, [] { return 7; }, {.exited = true, .status = 7}},
      {"dies on a signal",
       10000,
       [] {
         ::signal(SIGUSR1, SIG_DFL);
         ::raise(SIGUSR1);
         return 0;
       },
       {.signal = SIGUSR1}},
      {"hangs past its time",
       50,
       [] {
         ::sleep(30);
         return 0;
       },
       {.signal = SIGKILL, .timed_out = true}},
  };
  for (const Case& c : cases) {
    const ChildOutcome got = RunInChild("", "", "", c.timeout_ms, c.body);
    EXPECT_EQ(got.exited, c.expected.exited) << c.what;
    EXPECT_EQ(got.status, c.expected.status) << c.what;
    EXPECT_EQ(got.signal, c.expected.signal) << c.what;
    EXPECT_EQ(got.timed_out, c.expected.timed_out) << c.what;
  }
}

TEST(ChildProcessTest, WorksInItsDirectoryAndItsOutputReachesItsFiles) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("child_process_test." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string out = (dir / "out").string(), err = (dir / "err").string();
  const ChildOutcome got = RunInChild(dir.string(), out, err, 10000, [] {
    // Buffered, not flushed: the child's end must write it out.
    std::fputs("to standard output", stdout);
    std::fputs("to standard error", stderr);
    std::ofstream("here") << "made";
    return 0;
  });
  auto text = [](const std::filesystem::path& file) {
    std::ostringstream s;
    s << std::ifstream(file).rdbuf();
    return s.str();
  };
  EXPECT_TRUE(got.exited);
  EXPECT_EQ(text(out), "to standard output");
  EXPECT_EQ(text(err), "to standard error");
  EXPECT_EQ(text(dir / "here"), "made");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform
