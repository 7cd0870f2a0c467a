// The L pass's group commit, seen through a file system that writes down
// every write, flush and erase of a whole run: no stored message is erased
// while its base holds a write not yet flushed, the memo file is flushed
// before the table file, groups end after their count or their time, and a
// failed flush erases nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "library/run_context.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/doubles/faulty_files.h"
#include "platform/doubles/forwarding_files.h"
#include "platform/files.h"
#include "platform/program.h"
#include "run/run_test_support.h"
#include "run/startup.h"
#include "tables/engine_test_support.h"

namespace {

using run::testing::RunProgramInChild;
using run::testing::SteppingClock;

namespace fs = std::filesystem;
using tables::testing::ReadBytes;

// Writes "write NAME", "flush NAME" and "erase NAME" lines (the file's last
// path component) into a file of the host's, forwarding to the faulty file
// system so that its faults still apply.
class RecordingFiles : public platform::ForwardingFileSystem {
 public:
  RecordingFiles(const std::string& record, platform::FileSystem* target)
      : ForwardingFileSystem(target), record_(record) {}

  int Open(const std::string& path, platform::OpenMode mode, platform::Handle* out) override {
    int error = ForwardingFileSystem::Open(path, mode, out);
    if (error == platform::kDosOk) names_[*out] = NameOf(path);
    return error;
  }
  int Create(const std::string& path, platform::Handle* out) override {
    int error = ForwardingFileSystem::Create(path, out);
    if (error == platform::kDosOk) names_[*out] = NameOf(path);
    return error;
  }
  bool WriteAt(platform::Handle h, int64_t offset, const void* buf, size_t n) override {
    Note("write", names_[h]);
    return ForwardingFileSystem::WriteAt(h, offset, buf, n);
  }
  bool Sync(platform::Handle h) override {
    bool ok = ForwardingFileSystem::Sync(h);
    if (ok) Note("flush", names_[h]);
    return ok;
  }
  bool SyncData(platform::Handle h) override {
    bool ok = ForwardingFileSystem::SyncData(h);
    if (ok) Note("flush", names_[h]);
    return ok;
  }
  bool Erase(const std::string& path) override {
    bool ok = ForwardingFileSystem::Erase(path);
    if (ok) Note("erase", NameOf(path));
    return ok;
  }
  bool EraseKept(platform::Handle kept, const std::string& path) override {
    bool ok = ForwardingFileSystem::EraseKept(kept, path);
    if (ok) Note("erase", NameOf(path));
    return ok;
  }

 private:
  static std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
  void Note(const char* what, const std::string& name) {
    platform::FileSystem& host = platform::HostFs();
    platform::Handle h;
    if (host.Open(record_, platform::OpenMode::kReadWrite, &h) != platform::kDosOk) return;
    std::string line = std::string(what) + " " + name + "\n";
    host.WriteAt(h, host.Size(h), line.data(), line.size());
    host.Close(h);
  }

  std::string record_;
  std::map<platform::Handle, std::string> names_;
};

struct Lines {
  std::vector<std::pair<std::string, std::string>> events;  // (what, name)
};

class LoadGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::ChildProcessesAvailable()) {
      GTEST_SKIP() << "each run is a forked child of the test, and this host cannot fork";
    }
  }
  // A system with one area holding `messages` stored messages 1.MSG, 2.MSG, ...
  void Build(int messages) {
    std::string script = std::string("import os, sys\nsys.path.insert(0, '") + VADIZOD_SOURCE_DIR +
                         "/tests')\nimport sysbuild\nsy = sysbuild.make_system('" + Root() +
                         "')\nfor n in range(1, " + std::to_string(messages + 1) +
                         "):\n    sy.write_msg(1, n, sysbuild.stored_message(subject='M%d' % n,"
                         " body=b'Body %d.\\r' % n * (1 + n % 3)))\n";
    tables::testing::RunPython(dir_, script);
  }
  std::string Root() const { return dir_ / "sys"; }

  // Runs "vadizod L" in a child with the recording file system (armed as
  // given) and the clock; returns the exit status and the recorded events.
  int RunLoad(int64_t clock_step, platform::FaultKind kind, int fail_nth, Lines* lines) {
    const std::string record = dir_ / "record";
    tables::testing::WriteBytes(record, "");
    const std::string root = Root();
    platform::ChildOutcome outcome = RunProgramInChild(root, "L", "", dir_ / "stderr", 60000, [&] {
      static platform::FaultyFileSystem faulty;
      static RecordingFiles files(record, &faulty);
      static SteppingClock clock(clock_step);
      if (fail_nth > 0) faulty.Arm(kind, fail_nth, false);
      platform::SetClock(&clock);
      platform::SetFs(&files);
    });
    std::string text = ReadBytes(record);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      size_t blank = line.find(' ');
      lines->events.emplace_back(line.substr(0, blank), line.substr(blank + 1));
      at = end + 1;
    }
    return outcome.exited ? outcome.status : -1;
  }

  // What the events break of the group commit, and the flushes of the base's
  // table file counted in *groups.
  static std::string Check(const Lines& lines, int* groups) {
    std::string problems;
    bool dbt_unflushed = false, dbf_unflushed = false;
    long last_erased = 0;
    *groups = 0;
    for (const auto& [what, name] : lines.events) {
      const bool dbt = name == "MESSAGES.DBT", dbf = name == "MESSAGES.DBF";
      if (what == "write" && dbt) dbt_unflushed = true;
      if (what == "write" && dbf) dbf_unflushed = true;
      if (what == "flush" && dbt) dbt_unflushed = false;
      if (what == "flush" && dbf) {
        if (dbt_unflushed) problems += "table file flushed before the memo file; ";
        dbf_unflushed = false;
        ++*groups;
      }
      if (what == "erase" && name.size() > 4 && name.substr(name.size() - 4) == ".MSG") {
        if (dbt_unflushed || dbf_unflushed)
          problems += name + " erased before the base was flushed; ";
        long n = std::atol(name.c_str());
        if (n <= last_erased) problems += name + " erased out of order; ";
        last_erased = n;
      }
    }
    return problems;
  }

  int StoredMessagesLeft() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(Root() + "/AREA1"))
      n += e.path().extension() == ".MSG";
    return n;
  }

  tables::testing::TempDir dir_;
};

TEST_F(LoadGroupTest, GroupsOfAThousandFlushedBeforeTheirErases) {
  Build(2100);
  Lines lines;
  ASSERT_EQ(RunLoad(0, platform::FaultKind::kSync, 0, &lines), 0) << ReadBytes(dir_ / "stderr");
  int groups = 0;
  EXPECT_EQ(Check(lines, &groups), "");
  EXPECT_EQ(groups, 3);  // 1000, 1000 and 100 messages
  EXPECT_EQ(StoredMessagesLeft(), 0);
  // The erase of every stored message was seen, so that its order was checked.
  long erases = 0;
  for (const auto& [what, name] : lines.events) {
    erases += what == "erase" && name.size() > 4 && name.substr(name.size() - 4) == ".MSG";
  }
  EXPECT_EQ(erases, 2100);
}

TEST_F(LoadGroupTest, AGroupEndsAfterHalfASecond) {
  Build(20);
  Lines lines;
  // Each reading of the clock is 100 ms later: a group takes five messages.
  ASSERT_EQ(RunLoad(100, platform::FaultKind::kSync, 0, &lines), 0) << ReadBytes(dir_ / "stderr");
  int groups = 0;
  EXPECT_EQ(Check(lines, &groups), "");
  EXPECT_GE(groups, 4);
  EXPECT_LE(groups, 5);
}

TEST_F(LoadGroupTest, AFailedFlushErasesNothingAndEndsTheRun) {
  // The flushes of a group: its record's file (1) and directory (2), the
  // memo file (3), the table file (4), the record marked committed (5).
  for (int nth : {1, 3, 4, 5}) {
    fs::remove_all(Root());
    Build(30);
    Lines lines;
    EXPECT_EQ(RunLoad(0, platform::FaultKind::kSync, nth, &lines), 1);
    const std::string report = ReadBytes(dir_ / "stderr");
    EXPECT_EQ(report.rfind("\r\nError DBF/1004  Write error: FLUSH: ", 0), 0u) << report;
    EXPECT_EQ(StoredMessagesLeft(), 30) << nth;
  }
}

}  // namespace
