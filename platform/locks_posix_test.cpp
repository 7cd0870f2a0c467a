// Open-file-description locks: two opens of one process conflict as two
// programs do, and closing another descriptor of the file keeps the locks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"

namespace platform {
namespace {

TEST(LocksTest, LocksOfTwoOpensConflictAndSurviveAnotherClose) {
  char pattern[] = "/tmp/vadizod_locks_XXXXXX";
  std::string dir_ = std::string(::mkdtemp(pattern)) + "/";
  std::ofstream(dir_ + "t.dbf") << "x";
  FileSystem& fs = HostFs();
  Handle a = kNoHandle, b = kNoHandle, c = kNoHandle;
  ASSERT_EQ(fs.Open(dir_ + "t.dbf", OpenMode::kReadWrite, &a), kDosOk);
  ASSERT_EQ(fs.Open(dir_ + "t.dbf", OpenMode::kReadWrite, &b), kDosOk);
  ASSERT_EQ(fs.Open(dir_ + "t.dbf", OpenMode::kRead, &c), kDosOk);
  EXPECT_EQ(fs.Lock(a, 1000000005, 1, LockKind::kWrite), LockResult::kGranted);
  EXPECT_EQ(fs.Lock(b, 1000000005, 1, LockKind::kWrite), LockResult::kBusy);  // same process
  EXPECT_EQ(fs.Lock(b, 2000000002, 1, LockKind::kRead), LockResult::kGranted);
  EXPECT_EQ(fs.Lock(a, 2000000002, 1, LockKind::kRead), LockResult::kGranted);  // reads share
  fs.Close(c);  // closing another descriptor leaves a's lock alone
  EXPECT_EQ(fs.Lock(b, 1000000005, 1, LockKind::kWrite), LockResult::kBusy);
  fs.Unlock(a, 1000000005, 1);
  EXPECT_EQ(fs.Lock(b, 1000000005, 1, LockKind::kWrite), LockResult::kGranted);
  EXPECT_EQ(fs.Lock(-1, 0, 1, LockKind::kWrite), LockResult::kError);
  fs.Close(a);
  fs.Close(b);
  std::filesystem::remove_all(dir_);
}

}  // namespace
}  // namespace platform
