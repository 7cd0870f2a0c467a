// Helpers of the table engine's tests: a temporary directory, Python scripts
// run with the system's python3 (python3-dbf, python3-dbfread), the text of
// an error report that ended the run, and a second process holding a lock.
#ifndef VADIZOD_TABLES_ENGINE_TEST_SUPPORT_H_
#define VADIZOD_TABLES_ENGINE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "platform/host_command.h"
#include "platform/program.h"
#include "tables/table_engine.h"

namespace tables::testing {

class TempDir {
 public:
  TempDir() : path_(platform::MakeTempDirectory("vadizod_tables_")) {}
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a Python script (written to dir); returns its standard output, and
// fails the test on a non-zero exit.
inline std::string RunPython(const TempDir& dir, const std::string& script) {
  std::string file = dir / "script.py";
  WriteBytes(file, script);
  std::string out;
  int status = platform::RunHostCommand(std::string(VADIZOD_TEST_PYTHON) + " " + file, &out);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// Runs fn, which must end the run with an error report; returns the report.
inline std::string ErrorReportOf(const std::function<void()>& fn) {
  platform::SetEndThrows(true);
  ::testing::internal::CaptureStderr();
  bool ended = false;
  try {
    fn();
  } catch (const platform::ProgramEnded& end) {
    ended = true;
    EXPECT_EQ(end.status, 1);
  }
  std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ended) << "the run went on";
  return text;
}

// A second process holding a classic POSIX lock (fcntl.lockf) on bytes of a
// file, as another node's program does, until Release() (or until the
// release flag appears). The one lock holder of the engine's and the
// library's tests.
class LockHolder {
 public:
  // kind "read" or "write"; the release flag "release.flag" in dir.
  LockHolder(const TempDir& dir, const std::string& file, long long offset, long long length,
             const char* kind)
      : release_(dir / "release.flag") {
    Start(file, offset, length, kind);
  }
  // The release flag beside the file; a lock not taken fails the test.
  LockHolder(const std::string& file, long long offset, long long length, bool write)
      : release_(file + ".release") {
    Start(file, offset, length, write ? "write" : "read");
    if (!held_) ADD_FAILURE() << "the lock holder did not take its lock";
  }
  ~LockHolder() { Release(); }
  bool held() const { return held_; }
  void Release() {
    if (holder_ == nullptr) return;
    WriteBytes(release_, "");
    holder_->Wait();
    holder_ = nullptr;
    std::filesystem::remove(release_);
  }

 private:
  void Start(const std::string& file, long long offset, long long length, const char* kind) {
    std::filesystem::remove(release_);
    std::string command = std::string(VADIZOD_TEST_PYTHON) + " " + VADIZOD_SOURCE_DIR +
                          "/tests/lock_holder.py " + file + " " + std::to_string(offset) + " " +
                          std::to_string(length) + " " + kind + " " + release_;
    holder_ = std::make_unique<platform::HostCommand>(command);
    held_ = holder_->ReadLine() == "held\n";
  }

  std::string release_;
  std::unique_ptr<platform::HostCommand> holder_;
  bool held_ = false;
};

// Every test starts and ends with all slots closed.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetEndThrows(true);
    CloseAll();
    SelectSlot(1);
    SetHideDeleted(false);
  }
  void TearDown() override {
    CloseAll();
    SetHideDeleted(false);
  }
  TempDir dir_;
};

// The message base layout through the structure table, as the system makes it.
inline void MakeMessageBase(const std::string& structure, const std::string& name) {
  CreateStructureTable(structure);
  AppendBlank();
  ReplaceText("FIELD_NAME", "HEADER");
  ReplaceText("FIELD_TYPE", "C");
  ReplaceNumber("FIELD_LEN", 190);
  ReplaceNumber("FIELD_DEC", 0);
  AppendBlank();
  ReplaceText("FIELD_NAME", "BODY");
  ReplaceText("FIELD_TYPE", "M");
  ReplaceNumber("FIELD_LEN", 10);
  ReplaceNumber("FIELD_DEC", 0);
  CloseTable();
  CreateFromStructure(name, structure);
}

}  // namespace tables::testing

#endif  // VADIZOD_TABLES_ENGINE_TEST_SUPPORT_H_
