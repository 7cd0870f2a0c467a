// The ends of a run that runs out of memory, each in a child process (the
// run ends there): an allocation that fails, the runtime's terminate without
// an exception object, a bad_alloc that leaves the program, a failure while
// the report itself is made. Each ends with the report's first line and
// status 1; an exception of another kind is no memory fault and aborts.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>

#include "platform/child_process.h"
#include "platform/error_report.h"
#include "platform/program.h"

namespace platform {
namespace {

constexpr char kMemoryLow[] = "\r\nError BASE/2009  Memory low";

// What operator new does when malloc gives nothing: it calls the handler.
void AllocationFails() { std::get_new_handler()(); }

// Runs run where no exception may leave: one that does ends in
// std::terminate with the exception current.
void Leaves(const std::function<void()>& run) noexcept { run(); }

TEST(MemoryLowTest, EveryWayOfRunningOutEndsWithTheReport) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("memory_low_test." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string err = (dir / "err").string();
  struct Case {
    const char* what;
    std::function<void()> run;
  } cases[] = {
      {"an allocation fails", [] { AllocationFails(); }},
      {"terminate without an exception", [] { std::terminate(); }},
      {"a bad_alloc leaves the program", [] { Leaves([] { throw std::bad_alloc(); }); }},
      // The end hooks run while the report ends the run: one that cannot
      // have its memory either leaves the report's first line alone.
      {"a failure while the report is made",
       [] {
         AtProgramEnd([] { AllocationFails(); });
         AllocationFails();
       }},
      {"terminate while the report is made",
       [] {
         AtProgramEnd([] { std::terminate(); });
         AllocationFails();
       }},
  };
  for (const Case& c : cases) {
    const ChildOutcome got = RunInChild(dir.string(), "", err, 10000, [&] {
      SetEndThrows(false);
      c.run();
      return 0;
    });
    std::ostringstream text;
    text << std::ifstream(err).rdbuf();
    EXPECT_TRUE(got.exited) << c.what;
    EXPECT_EQ(got.status, kExitErrorReport) << c.what;
    EXPECT_EQ(text.str().rfind(kMemoryLow, 0), 0u) << c.what << ": " << text.str();
  }
  const ChildOutcome other = RunInChild(dir.string(), "", err, 10000, [] {
    Leaves([] { throw std::runtime_error("not a memory fault"); });
    return 0;
  });
  EXPECT_EQ(other.signal, SIGABRT);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform
