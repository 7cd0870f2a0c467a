// Helpers of the tests that run the whole program: a run of it in a child
// process, a keyboard whose pauses return at once, a clock that moves on at every reading, the
// records of a message base read through the engine, and the tests' Python scripts run with the
// helpers of tests/ at hand.
#ifndef VADIZOD_RUN_RUN_TEST_SUPPORT_H_
#define VADIZOD_RUN_RUN_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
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

// The fixture of the tests that run the program in child processes: skipped
// where the host cannot fork; counters shared with the children.
class ChildRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::ChildProcessesAvailable()) {
      GTEST_SKIP() << "each run is a forked child of the test, and this host cannot fork";
    }
    shared_ = platform::SharedCounters();
  }
  int* shared_ = nullptr;
};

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

// The old records of an area (subjects beginning "OLD") in the records of its
// base: the first stays first, those kept are the newest, in their order. The
// problems found, each naming area.
inline std::string CheckOldRecordOrder(const std::string& area,
                                       const std::vector<std::string>& old_subjects,
                                       const std::vector<Record>& records) {
  if (records.empty() || Subject(records[0].header) != old_subjects[0]) {
    return area + ": first record gone; ";
  }
  std::string problems;
  size_t next_old = 1;
  for (size_t i = 1; i < records.size(); ++i) {
    const std::string s = Subject(records[i].header);
    if (s.rfind("OLD", 0) != 0) continue;
    while (next_old < old_subjects.size() && old_subjects[next_old] != s) ++next_old;
    if (next_old == old_subjects.size()) problems += area + ": old record out of order; ";
  }
  return problems;
}

// The users' pointers of a user last-read file: each line a name, blanks and
// the number of the message last read.
inline std::map<std::string, long> UserPointers(const std::string& text) {
  std::map<std::string, long> pointers;
  std::istringstream lines(text.substr(0, text.find('\x1a')));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t blank = line.find_last_of(' ');
    if (blank == std::string::npos) continue;
    std::string name = line.substr(0, blank);
    name.erase(name.find_last_not_of(' ') + 1);
    pointers[name] = std::stol(line.substr(blank + 1));
  }
  return pointers;
}

// Area 1 of the crash and fault runs' systems: ten old records, a maximum of
// 5, user and area last-read files on old records.
inline constexpr long kArea1Max = 5;

// The last-read files of area 1 of the crash and fault runs' systems (John
// Smith on OLD1-10, Mary Jones on OLD1-05, Sysop on OLD1-09, the area pointer
// on OLD1-08) against the records of its base at area_dir: each user's entry
// (and the area pointer) names the record that holds the message it named
// before, or is gone (2 for the area pointer) when that message went or
// became record 2. A base not yet trimmed keeps them as they were. The
// problems found, each wrong pointer counted in *wrong.
inline std::string CheckMovedPointers(const std::string& area_dir,
                                      const std::vector<Record>& records, int* wrong) {
  std::string problems;
  auto position_of = [&](const std::string& subject) -> long {
    for (size_t i = 0; i < records.size(); ++i) {
      if (Subject(records[i].header) == subject) return static_cast<long>(i) + 1;
    }
    return 0;
  };
  auto add = [&](const std::string& problem) {
    problems += problem + "; ";
    ++*wrong;
  };
  const std::map<std::string, std::string> targets = {
      {"John Smith", "OLD1-10"}, {"Mary Jones", "OLD1-05"}, {"Sysop", "OLD1-09"}};
  const std::map<std::string, long> found =
      UserPointers(tables::testing::ReadBytes(area_dir + "/lastread.qdx"));
  for (const auto& [user, subject] : targets) {
    const long at = position_of(subject);
    auto it = found.find(user);
    if (it == found.end()) {
      if (at > 2) add(user + " purged though " + subject + " is record " + std::to_string(at));
    } else if (it->second != at) {
      add(user + " points at " + std::to_string(it->second) + ", " + subject + " is record " +
          std::to_string(at));
    }
  }
  const std::string area_file = tables::testing::ReadBytes(area_dir + "/lastread");
  if (area_file.size() != 4) {
    add("lastread holds " + std::to_string(area_file.size()) + " bytes");
    return problems;
  }
  const long pointer = static_cast<int16_t>(static_cast<unsigned char>(area_file[2]) |
                                            static_cast<unsigned char>(area_file[3]) << 8);
  const long at = position_of("OLD1-08");
  if (pointer != (at > 2 ? at : 2)) {
    add("area pointer " + std::to_string(pointer) + ", OLD1-08 is record " + std::to_string(at));
  }
  return problems;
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
