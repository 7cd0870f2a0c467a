// The forwarding base of the tests' file systems: a double that overrides one
// call changes that call only, and every other call reaches its target.
#include "platform/doubles/forwarding_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/doubles/faulty_files.h"
#include "platform/host_command.h"

namespace platform {
namespace {

// The double of the header's comment.
class CountingRenames : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  bool Rename(const std::string& from, const std::string& to) override {
    // Counted before forwarding, so a rename that fails in the target counts as well.
    ++renames;
    return ForwardingFileSystem::Rename(from, to);
  }
  int renames = 0;
};

class ForwardingTest : public ::testing::Test {
 protected:
  // Each test has a fixture object, and so a directory, of its own; the destructor removes it with
  // whatever the test left there.
  ForwardingTest() : dir_(MakeTempDirectory("vadizod_forward_")) {}
  ~ForwardingTest() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

// Each call of a kind that the fault layer counts, made through the double,
// is counted once by the fault layer beneath it.
TEST_F(ForwardingTest, EveryCallReachesTheTarget) {
  struct Case {
    FaultKind kind;
    std::function<void(FileSystem&, Handle)> call;
  };
  const Case cases[] = {
      {FaultKind::kOpen,
       [&](FileSystem& fs, Handle) {
         Handle other;
         ASSERT_EQ(fs.Open(Path("a"), OpenMode::kRead, &other), kDosOk);
         fs.Close(other);
       }},
      {FaultKind::kCreate,
       [&](FileSystem& fs, Handle) {
         Handle other;
         ASSERT_EQ(fs.CreateNew(Path("b"), &other), kDosOk);
         fs.Close(other);
       }},
      {FaultKind::kWrite, [](FileSystem& fs, Handle h) { EXPECT_TRUE(fs.WriteAt(h, 0, "xy", 2)); }},
      {FaultKind::kWrite, [](FileSystem& fs, Handle h) { EXPECT_TRUE(fs.Truncate(h, 1)); }},
      {FaultKind::kWrite,
       [](FileSystem& fs, Handle h) { EXPECT_TRUE(fs.CopyRange(h, 0, h, 10, 2)); }},
      {FaultKind::kSync, [](FileSystem& fs, Handle h) { EXPECT_TRUE(fs.SyncData(h)); }},
      {FaultKind::kSync, [&](FileSystem& fs, Handle) { EXPECT_TRUE(fs.SyncDirectory(dir_)); }},
      {FaultKind::kLock,
       [](FileSystem& fs, Handle h) {
         EXPECT_EQ(fs.Lock(h, 100, 1, LockKind::kWrite), LockResult::kGranted);
         fs.Unlock(h, 100, 1);
       }},
      {FaultKind::kRename,
       [&](FileSystem& fs, Handle) { EXPECT_TRUE(fs.Rename(Path("c"), Path("d"))); }},
      {FaultKind::kErase, [&](FileSystem& fs, Handle) { EXPECT_TRUE(fs.Erase(Path("c"))); }},
      {FaultKind::kRead,
       [](FileSystem& fs, Handle h) {
         char b[2];
         EXPECT_EQ(fs.ReadAt(h, 0, b, 2), 2);
       }},
      {FaultKind::kShortRead,
       [](FileSystem& fs, Handle h) {
         char b[2];
         EXPECT_EQ(fs.ReadSomeAt(h, 0, b, 2), 2);
       }},
      {FaultKind::kMayErase, [&](FileSystem& fs, Handle) { EXPECT_TRUE(fs.MayEraseIn(dir_)); }},
      {FaultKind::kErase,
       [&](FileSystem& fs, Handle) {
         Handle read = kNoHandle;
         ASSERT_EQ(fs.Open(Path("c"), OpenMode::kReadToErase, &read), kDosOk);
         EXPECT_TRUE(fs.EraseKept(fs.KeepToErase(read), Path("c")));
         EXPECT_FALSE(fs.Exists(Path("c")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FaultKindName(c.kind));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    FaultyFileSystem counting;
    CountingRenames fs(&counting);
    Handle h;
    ASSERT_EQ(fs.Create(Path("a"), &h), kDosOk);
    ASSERT_TRUE(fs.WriteAt(h, 0, "ab", 2));
    Handle c_file;
    ASSERT_EQ(fs.Create(Path("c"), &c_file), kDosOk);
    fs.Close(c_file);
    counting.Arm(c.kind, 1000, false);  // counts restart, nothing fails
    c.call(fs, h);
    EXPECT_EQ(counting.Calls(c.kind), 1);
    EXPECT_EQ(fs.renames, c.kind == FaultKind::kRename ? 1 : 0);
    fs.Close(h);
  }
}

// The read faults: a read that fails with the injected host error, a read
// that may come back short giving half, a mapping read through them that
// cannot be had, and the erase question answered no.
TEST_F(ForwardingTest, ReadFaultsFailOrShortenTheRead) {
  std::filesystem::create_directories(dir_);
  FaultyFileSystem fs;
  Handle h;
  ASSERT_EQ(fs.Create(Path("a"), &h), kDosOk);
  ASSERT_TRUE(fs.WriteAt(h, 0, "abcd", 4));
  char b[4];
  fs.Arm(FaultKind::kRead, 2, false);
  EXPECT_EQ(fs.ReadAt(h, 0, b, 4), 4);
  EXPECT_EQ(fs.ReadSomeAt(h, 0, b, 4), -1);
  EXPECT_EQ(LastHostError().code, kInjectedFault);
  EXPECT_EQ(fs.ReadAt(h, 0, b, 4), 4);
  fs.Arm(FaultKind::kRead, 1, true);
  EXPECT_EQ(fs.MapForReading(h, 4), nullptr);
  fs.Arm(FaultKind::kShortRead, 1, false);
  EXPECT_EQ(fs.ReadSomeAt(h, 0, b, 4), 2);
  EXPECT_EQ(fs.ReadSomeAt(h, 0, b, 4), 4);
  fs.Arm(FaultKind::kMayErase, 1, false);
  EXPECT_FALSE(fs.MayEraseIn(dir_));
  EXPECT_TRUE(fs.MayEraseIn(dir_));
  EXPECT_EQ(fs.Faults(), 1);  // counted since the last Arm
  fs.Close(h);
}

// The calls that are no fault kinds answer as the target does.
TEST_F(ForwardingTest, QuestionsAreTheTargetsAnswers) {
  // With no target given the double stands directly on the host's file system.
  CountingRenames fs;
  Handle h;
  ASSERT_EQ(fs.Create(Path("a"), &h), kDosOk);
  ASSERT_TRUE(fs.WriteAt(h, 0, "abc", 3));
  char got[3] = {};
  EXPECT_EQ(fs.ReadAt(h, 0, got, 3), 3);
  EXPECT_EQ(std::string(got, 3), "abc");
  EXPECT_EQ(fs.Size(h), 3);
  EXPECT_TRUE(fs.SameFile(h, Path("a")));
  std::unique_ptr<ReadMapping> mapped = fs.MapForReading(h, 3);
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(std::string(mapped->data(), static_cast<size_t>(mapped->size())), "abc");
  // Has no result to check; the line shows only that the call goes through.
  fs.StartWriteback(h, 0, 0);
  fs.Close(h);
  EXPECT_TRUE(fs.Exists(Path("a")));
  EXPECT_TRUE(fs.IsDirectory(dir_));
  EXPECT_EQ(fs.FileSize(Path("a")), 3);
  EXPECT_TRUE(fs.SamePath(Path("a"), Path("a")));
  // The answer depends on the host and the directory, so it is compared with the host's own and
  // not with a fixed value.
  EXPECT_EQ(fs.MayEraseIn(dir_), HostFs().MayEraseIn(dir_));
  EXPECT_GT(fs.FreeSpace(dir_), 0);
  std::vector<DirEntry> entries;
  ASSERT_TRUE(fs.ListDirectory(dir_, &entries));
  // The directory holds only the file made above, so an entry for the directory itself or its
  // parent would show up as a wrong size.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "a");
  std::vector<std::string> names;
  ASSERT_TRUE(fs.ListNames(dir_, &names));
  EXPECT_EQ(names, std::vector<std::string>{"a"});
  // None of the calls above may reach the overridden Rename by a side path.
  EXPECT_EQ(fs.renames, 0);
}

}  // namespace
}  // namespace platform
