// The host's bulk-copy calls on real files: a mapping never reaches past the
// end of the file, and CopyRange copies inside the kernel, falls back to a
// buffer where the kernel refuses (another filesystem), and answers false for
// a source that ends early. The host error kept beside the DOS code; the
// name lookups and identity questions of the door; the files of a
// directory held open, by their names in it.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

std::string Pattern(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

class BulkCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vadizod_bulk_XXXXXX";
    dir_ = ::mkdtemp(pattern);
    dir_ += "/";
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    if (!other_dir_.empty()) std::filesystem::remove_all(other_dir_);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  Handle Make(const std::string& path, const std::string& bytes) {
    Handle h = kNoHandle;
    EXPECT_EQ(HostFs().Create(path, &h), kDosOk);
    EXPECT_TRUE(bytes.empty() || HostFs().WriteAt(h, 0, bytes.data(), bytes.size()));
    return h;
  }
  std::string dir_;
  std::string other_dir_;
};

TEST_F(BulkCopyTest, MapsNoFurtherThanTheFile) {
  std::string bytes = Pattern(10000);
  Handle h = Make(dir_ + "SOURCE", bytes);
  std::unique_ptr<ReadMapping> map = HostFs().MapForReading(h, 1 << 20);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->size(), 10000);
  EXPECT_EQ(std::string(map->data(), 10000), bytes);
  EXPECT_EQ(HostFs().MapForReading(h, 0), nullptr);
  HostFs().Close(h);
}

TEST_F(BulkCopyTest, CopiesRangesInTheKernelAndAcrossFilesystems) {
  std::string bytes = Pattern(3 << 20);
  Handle from = Make(dir_ + "SOURCE", bytes);
  // /dev/shm is another filesystem than /tmp where it exists: the kernel
  // refuses to copy across, and the buffered copy takes over.
  std::vector<std::string> targets = {dir_ + "TARGET"};
  char pattern[] = "/dev/shm/vadizod_bulk_XXXXXX";
  if (::mkdtemp(pattern) != nullptr) {
    other_dir_ = pattern;
    targets.push_back(other_dir_ + "/TARGET");
  }
  for (const std::string& target : targets) {
    Handle to = Make(target, "head");
    ASSERT_TRUE(HostFs().CopyRange(from, 1000, to, 4, (2 << 20) + 5)) << target;
    HostFs().StartWriteback(to, 0, (2 << 20) + 9);
    ASSERT_TRUE(HostFs().Sync(to));
    HostFs().Close(to);
    EXPECT_TRUE(Read(target) == "head" + bytes.substr(1000, (2 << 20) + 5)) << target;
    // A source that ends before the range does.
    ASSERT_EQ(HostFs().Create(target, &to), kDosOk);
    EXPECT_FALSE(HostFs().CopyRange(from, (3 << 20) - 10, to, 0, 20)) << target;
    HostFs().Close(to);
  }
  HostFs().Close(from);
}

// Stored messages are opened as regular files only: a symbolic link (also
// one to a regular file) and a pipe are refused at once, a pipe without
// waiting for a writer; the listing shows neither.
TEST_F(BulkCopyTest, RegularOpenRefusesLinksAndPipesAndTheListingLeavesThemOut) {
  HostFs().Close(Make(dir_ + "1.MSG", "message"));
  std::filesystem::create_symlink(dir_ + "1.MSG", dir_ + "2.MSG");
  std::filesystem::create_symlink("/etc/hostname", dir_ + "3.MSG");
  ASSERT_EQ(::mkfifo((dir_ + "4.MSG").c_str(), 0600), 0);
  Handle h = kNoHandle;
  ASSERT_EQ(HostFs().Open(dir_ + "1.MSG", OpenMode::kReadRegular, &h), kDosOk);
  HostFs().Close(h);
  for (const char* name : {"2.MSG", "3.MSG", "4.MSG"}) {
    EXPECT_EQ(HostFs().Open(dir_ + name, OpenMode::kReadRegular, &h), kDosAccessDenied) << name;
    EXPECT_EQ(h, kNoHandle) << name;
  }
  std::filesystem::create_directory(dir_ + "5.MSG");
  std::vector<DirEntry> entries;
  ASSERT_TRUE(HostFs().ListDirectory(dir_, &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "1.MSG");
  // The listing of every entry tells the same of each.
  ASSERT_TRUE(HostFs().ListEntries(dir_, &entries));
  std::map<std::string, bool> ordinary;
  for (const DirEntry& entry : entries) ordinary[entry.name] = entry.ordinary;
  EXPECT_EQ(ordinary, (std::map<std::string, bool>{
                          {"1.MSG", true},
                          {"2.MSG", false},
                          {"3.MSG", false},
                          {"4.MSG", false},
                          {"5.MSG", false},
                      }));
}

// A bounded read: a file of the limit is read, one byte more is too large and
// is not read at all.
TEST_F(BulkCopyTest, BoundedReadOfAWholeFile) {
  HostFs().Close(Make(dir_ + "A", std::string(100, 'a')));
  std::string text = "old";
  EXPECT_EQ(ReadHostFile(dir_ + "A", OpenMode::kReadRegular, 100, &text), ReadResult::kRead);
  EXPECT_EQ(text, std::string(100, 'a'));
  EXPECT_EQ(ReadHostFile(dir_ + "A", OpenMode::kReadRegular, 99, &text), ReadResult::kTooLarge);
  EXPECT_EQ(text, "");
  EXPECT_EQ(ReadHostFile(dir_ + "none", OpenMode::kReadRegular, 99, &text),
            ReadResult::kUnreadable);
}

// /dev/full answers every write with ENOSPC: a full disk, no root needed.
// Pieces written together land one after another, also more of them than
// one call of the host takes and with empty ones among them, from an offset
// inside the file.
TEST_F(BulkCopyTest, WritesPiecesOneAfterAnother) {
  std::vector<std::string> texts;
  std::string want(100, 'h');
  for (size_t i = 0; i < 2500; ++i) {
    texts.push_back(i % 7 == 3 ? "" : Pattern(i % 13 + 1) + std::to_string(i));
    want += texts.back();
  }
  const std::vector<std::string_view> pieces(texts.begin(), texts.end());
  Handle h = kNoHandle;
  ASSERT_EQ(HostFs().Create(dir_ + "pieces", &h), kDosOk);
  ASSERT_TRUE(HostFs().WriteAt(h, 0, want.data(), 100));
  ASSERT_TRUE(HostFs().WritePiecesAt(h, 100, pieces.data(), pieces.size()));
  HostFs().Close(h);
  EXPECT_EQ(Read(dir_ + "pieces"), want);
}

// The stored messages of a directory held open are read and erased by their
// names in it: read whole (past a first read's chunk too), the very entry of
// that directory even once another directory has taken its path; a
// directory, a pipe or a link put in a listed file's place since is not
// read, and nothing waits on the pipe.
TEST_F(BulkCopyTest, ListedFilesAreReadAndErasedByTheirNamesInTheDirectoryHeldOpen) {
  const std::string area = dir_ + "AREA/";
  std::filesystem::create_directory(area);
  const std::string big = Pattern(150000);
  HostFs().Close(Make(area + "1.MSG", big));
  HostFs().Close(Make(area + "2.MSG", "two"));
  SetFs(nullptr);
  Handle dir = kNoHandle;
  HostFs().OpenDirectory(area, &dir);
  ASSERT_NE(dir, kNoHandle);
  std::string buffer;
  std::string_view text;
  Handle kept = kNoHandle;
  ASSERT_EQ(ReadListedFileToErase(dir, "1.MSG", area + "1.MSG", 1 << 20, &buffer, &text, &kept),
            ReadResult::kRead);
  EXPECT_EQ(text, big);
  ASSERT_EQ(ReadListedFileToErase(dir, "2.MSG", area + "2.MSG", 1 << 20, &buffer, &text, &kept),
            ReadResult::kRead);
  EXPECT_EQ(text, "two");
  EXPECT_EQ(ReadListedFileToErase(dir, "2.MSG", area + "2.MSG", 2, &buffer, &text, &kept),
            ReadResult::kTooLarge);
  EXPECT_EQ(kept, kNoHandle);

  // Replaced since the listing: nothing read, nothing kept open.
  std::filesystem::create_directory(area + "3.MSG");
  ASSERT_EQ(::mkfifo((area + "4.MSG").c_str(), 0600), 0);
  std::filesystem::create_symlink(area + "2.MSG", area + "5.MSG");
  for (const char* name : {"3.MSG", "4.MSG", "5.MSG"}) {
    EXPECT_EQ(ReadListedFileToErase(dir, name, area + name, 1 << 20, &buffer, &text, &kept),
              ReadResult::kUnreadable)
        << name;
    EXPECT_EQ(kept, kNoHandle) << name;
  }

  // The directory moved away and another made at its path: the erase is of
  // the entry of the directory held open.
  std::filesystem::rename(dir_ + "AREA", dir_ + "MOVED");
  std::filesystem::create_directory(area);
  HostFs().Close(Make(area + "1.MSG", "another"));
  EXPECT_TRUE(HostFs().EraseListed(dir, "1.MSG", area + "1.MSG", kNoHandle));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "MOVED/1.MSG"));
  EXPECT_EQ(Read(area + "1.MSG"), "another");
  EXPECT_FALSE(HostFs().EraseListed(dir, "1.MSG", area + "1.MSG", kNoHandle));
  HostFs().Close(dir);

  // A directory that cannot be opened: the calls go by the whole path.
  HostFs().OpenDirectory(dir_ + "NONE/", &dir);
  EXPECT_EQ(dir, kNoHandle);
  ASSERT_EQ(ReadListedFileToErase(dir, "1.MSG", area + "1.MSG", 1 << 20, &buffer, &text, &kept),
            ReadResult::kRead);
  EXPECT_EQ(text, "another");
  EXPECT_TRUE(HostFs().EraseListed(dir, "1.MSG", area + "1.MSG", kept));
  EXPECT_FALSE(std::filesystem::exists(area + "1.MSG"));
}

TEST(HostErrorTest, KeptBesideTheDosCodeUntilTheNextCall) {
  Handle full = kNoHandle;
  ASSERT_EQ(HostFs().Open("/dev/full", OpenMode::kReadWrite, &full), kDosOk);
  EXPECT_EQ(LastHostError().code, 0);
  EXPECT_FALSE(HostFs().WriteAt(full, 0, "x", 1));
  EXPECT_EQ(LastHostError().code, ENOSPC);
  EXPECT_EQ(LastHostError().text, "No space left on device");
  char byte;
  EXPECT_EQ(HostFs().ReadAt(full, 0, &byte, 1), 1);  // a call that succeeds clears it
  EXPECT_EQ(LastHostError().code, 0);
  EXPECT_EQ(LastHostError().text, "");
  HostFs().Close(full);

  Handle none = kNoHandle;
  EXPECT_EQ(HostFs().Open("/nonexistent-dir/X", OpenMode::kRead, &none), kDosPathNotFound);
  EXPECT_EQ(LastHostError().text, "No such file or directory");
  EXPECT_EQ(HostFs().Open("/", OpenMode::kRead, &none), kDosAccessDenied);
  EXPECT_EQ(LastHostError().text, "Is a directory");
}

TEST_F(BulkCopyTest, NamesAndIdentityThroughTheDoor) {
  HostFs().Close(Make(dir_ + "Base.DBF", "x"));
  std::filesystem::create_directory(dir_ + "Sub");
  std::filesystem::create_symlink("nowhere", dir_ + "dangling");
  std::filesystem::create_hard_link(dir_ + "Base.DBF", dir_ + "other");
  std::vector<std::string> names;
  ASSERT_TRUE(HostFs().ListNames(dir_, &names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Base.DBF", "Sub", "dangling", "other"}));
  EXPECT_FALSE(HostFs().ListNames(dir_ + "nosuch", &names));
  EXPECT_TRUE(HostFs().SamePath(dir_ + "Base.DBF", dir_ + "other"));
  EXPECT_TRUE(HostFs().SamePath(dir_ + "Base.DBF", dir_ + "./Base.DBF"));
  EXPECT_FALSE(HostFs().SamePath(dir_ + "Base.DBF", dir_ + "Sub"));
  EXPECT_FALSE(HostFs().SamePath(dir_ + "Base.DBF", dir_ + "nosuch"));
}

}  // namespace
}  // namespace platform
