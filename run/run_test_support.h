// Helpers of the tests that run the whole program: a run of it in a child
// process, a keyboard whose pauses return at once, a clock that moves on at every reading, the
// records of a message base read through the engine, and the tests' Python scripts run with the
// helpers of tests/ at hand.
#ifndef VADIZOD_RUN_RUN_TEST_SUPPORT_H_
#define VADIZOD_RUN_RUN_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "library/run_context.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "run/startup.h"
#include "tables/engine_test_support.h"
#include "tables/table_engine.h"

namespace run::testing {

// A pause returns at once: a refused lock is retried without a second's wait.
class InstantKeys : public platform::Keyboard {
 public:
  bool WaitKey(double) override { return false; }
};

// Runs "vadizod WORD" in a child process working in root, which drive C
// names, as a run from the shell (its end exits), its pauses returning at
// once and a fresh run context; prepare, run last, puts the test's file
// system or clock in place. Standard output and error go into out_file and
// err_file (empty: nowhere). WORD may be several words, separated by blanks
// ("--repair 1"), each an argument of its own.
inline platform::ChildOutcome RunProgramInChild(const std::string& root, const std::string& word,
                                                const std::string& out_file,
                                                const std::string& err_file, int timeout_ms,
                                                const std::function<void()>& prepare = {}) {
  return platform::RunInChild(root, out_file, err_file, timeout_ms, [&] {
    static InstantKeys keys;
    platform::SetEndThrows(false);
    platform::SetKeys(&keys);
    ResetRunContext();
    platform::SetEnvironment("VADIZOD_DRIVE_C", root);
    if (prepare) prepare();
    std::vector<std::string> args = {"vadizod"};
    std::istringstream words(word);
    for (std::string w; words >> w;) args.push_back(w);
    if (args.size() == 1) args.push_back(word);  // an empty word, as the shell passes ""
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return VADIZOD_MAIN(static_cast<int>(args.size()), argv.data());
  });
}

// A monotonic clock that moves on by step milliseconds at every reading.
class SteppingClock : public platform::Clock {
 public:
  explicit SteppingClock(int64_t step) : step_(step) {}
  platform::LocalTime Now() override { return {20, 12, "05:30:00"}; }
  int64_t MonotonicMillis() override { return now_ += step_; }

 private:
  int64_t step_;
  int64_t now_ = 0;
};

// A record of a message base as the engine reads it.
struct Record {
  std::string header, body;
  bool deleted = false;
  bool operator==(const Record&) const = default;
};

// The subject of a header: bytes 72 to 143 up to the first zero byte.
inline std::string Subject(const std::string& header) {
  if (header.size() < 144) return "";
  std::string s = header.substr(72, 72);
  return s.substr(0, s.find('\0'));
}

// The records of a base read through the engine; false (with the report in
// *error) when the engine finds it damaged.
inline bool ReadBase(const std::string& dbf, std::vector<Record>* records, std::string* error) {
  records->clear();
  platform::SetEndThrows(true);
  ::testing::internal::CaptureStderr();
  bool ok = true;
  try {
    tables::SelectSlot(1);
    tables::OpenTable(dbf, false);
    const long count = tables::RecCount();
    for (long n = 1; n <= count; ++n) {
      tables::GoTo(n);
      records->push_back(
          {tables::FieldText("HEADER"), tables::FieldText("BODY"), tables::Deleted()});
    }
  } catch (const platform::ProgramEnded&) {
    ok = false;
  }
  *error = ::testing::internal::GetCapturedStderr();
  tables::CloseAll();
  platform::SetEndThrows(false);
  return ok;
}

// Runs a Python script of the tests (written to dir) with SOURCE naming the
// source tree, each of names set to its text, and os, struct, sys and the
// systems' builder sysbuild imported; returns its standard output.
inline std::string RunScript(const tables::testing::TempDir& dir,
                             const std::vector<std::pair<std::string, std::string>>& names,
                             const std::string& script) {
  std::string text = std::string("SOURCE = '") + VADIZOD_SOURCE_DIR + "'\n";
  for (const auto& [name, value] : names) text += name + " = '" + value + "'\n";
  text +=
      "import os, struct, sys\n"
      "sys.path.insert(0, os.path.join(SOURCE, 'tests'))\n"
      "import sysbuild\n";
  return tables::testing::RunPython(dir, text + script);
}

}  // namespace run::testing

#endif  // VADIZOD_RUN_RUN_TEST_SUPPORT_H_
