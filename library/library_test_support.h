// Test doubles of the library's tests: a system directory of its own as the
// current directory, a pause that returns at once and counts, a fixed clock,
// and another node holding a lock.
#ifndef VADIZOD_LIBRARY_LIBRARY_TEST_SUPPORT_H_
#define VADIZOD_LIBRARY_LIBRARY_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "library/run_context.h"
#include "platform/clock.h"
#include "platform/host_command.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "tables/engine_test_support.h"
#include "tables/table_engine.h"

namespace testsupport {

// Every pause returns at once; on_pause sees the number of the pause.
class CountingKeys : public platform::Keyboard {
 public:
  bool WaitKey(double) override {
    ++pauses;
    if (on_pause) on_pause(pauses);
    return false;
  }
  int pauses = 0;
  std::function<void(int)> on_pause;
};

class FixedClock : public platform::Clock {
 public:
  platform::LocalTime Now() override { return {day, month, time_text}; }
  int64_t MonotonicMillis() override { return ++millis; }
  std::string time_text = "05:31:10";
  int day = 19;
  int month = 12;
  int64_t millis = 0;
};

// Another node's program holding a byte-range lock (a classic POSIX lock).
using LockHolder = tables::testing::LockHolder;

// A fresh system directory as the current directory, an empty activity log
// "ACTIVITY.LOG" at threshold 0, the fake pause and clock in place.
class SystemDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    dir_ = platform::MakeTempDirectory("vadizod-test-");
    std::filesystem::current_path(dir_);
    ResetRunContext();
    platform::SetEndThrows(true);
    platform::SetKeys(&keys_);
    platform::SetClock(&clock_);
    std::ofstream("ACTIVITY.LOG");
    Context().LOGPATH = "ACTIVITY.LOG";
    Context().LOGLEVEL = 0;
  }
  void TearDown() override {
    tables::CloseAll();
    tables::SelectSlot(1);
    platform::SetKeys(nullptr);
    platform::SetClock(nullptr);
    std::filesystem::current_path(saved_);
    std::filesystem::remove_all(dir_);
  }
  static std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::string Log() { return ReadFile("ACTIVITY.LOG"); }

  CountingKeys keys_;
  FixedClock clock_;
  std::filesystem::path dir_;

 private:
  std::filesystem::path saved_;
};

}  // namespace testsupport

#endif  // VADIZOD_LIBRARY_LIBRARY_TEST_SUPPORT_H_
