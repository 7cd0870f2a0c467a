// The Windows file calls on real files: share modes that refuse an open as a
// sharing violation, locks of two handles that conflict as two programs do,
// unlocks that name exactly the ranges held, locks released at the close, the
// rename over a file held open (the compaction's commit), native names
// matched without regard to case and new names upper case, the calls that
// open and close handles of their own (the regular open, the listings, the
// mapping, the flush of a handle that may only read), and the erase of a
// file through the open that read it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/host_command.h"
#include "platform/wide_names.h"

namespace platform {
namespace {

class WindowsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDirectory("vadizod_win32_") + "\\"; }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
  FileSystem& fs_ = HostFs();
};

TEST_F(WindowsFilesTest, ExclusiveOpenSharesNothingButTheRename) {
  Put("T.DBF", "x");
  Handle shared = kNoHandle, exclusive = kNoHandle, other = kNoHandle;
  ASSERT_EQ(fs_.Open(dir_ + "T.DBF", OpenMode::kReadWrite, &shared), kDosOk);
  ASSERT_EQ(fs_.Open(dir_ + "t.dbf", OpenMode::kReadWrite, &other), kDosOk);  // shared opens share
  EXPECT_EQ(fs_.Open(dir_ + "T.DBF", OpenMode::kExclusive, &exclusive), kDosSharingViolation);
  fs_.Close(shared);
  fs_.Close(other);
  ASSERT_EQ(fs_.Open(dir_ + "T.DBF", OpenMode::kExclusive, &exclusive), kDosOk);
  EXPECT_EQ(fs_.Open(dir_ + "T.DBF", OpenMode::kRead, &other), kDosSharingViolation);
  EXPECT_EQ(other, kNoHandle);
  fs_.Close(exclusive);
  // Windows' own error is kept beside the DOS code until the next call.
  EXPECT_EQ(LastHostError().code, 32);  // ERROR_SHARING_VIOLATION of the refused open
  EXPECT_EQ(fs_.Open(dir_ + "MISSING.DBF", OpenMode::kRead, &other), kDosFileNotFound);
  EXPECT_EQ(LastHostError().code, 2);  // ERROR_FILE_NOT_FOUND
  EXPECT_NE(LastHostError().text, "");
  EXPECT_EQ(fs_.Open(dir_ + "NODIR\\X.DBF", OpenMode::kRead, &other), kDosPathNotFound);
  EXPECT_EQ(LastHostError().code, 3);  // ERROR_PATH_NOT_FOUND
  ASSERT_EQ(fs_.Open(dir_ + "T.DBF", OpenMode::kRead, &other), kDosOk);
  EXPECT_EQ(LastHostError().code, 0);
  EXPECT_EQ(LastHostError().text, "");
  fs_.Close(other);
}

TEST_F(WindowsFilesTest, LocksOfTwoHandlesConflictAndUnlockExactlyWhatIsHeld) {
  Put("T.DBF", "x");
  Handle a = kNoHandle, b = kNoHandle;
  ASSERT_EQ(fs_.Open(dir_ + "T.DBF", OpenMode::kReadWrite, &a), kDosOk);
  ASSERT_EQ(fs_.Open(dir_ + "T.DBF", OpenMode::kReadWrite, &b), kDosOk);
  EXPECT_EQ(fs_.Lock(a, 1000000005, 1, LockKind::kWrite), LockResult::kGranted);
  EXPECT_EQ(fs_.Lock(b, 1000000005, 1, LockKind::kWrite), LockResult::kBusy);  // same process
  EXPECT_EQ(fs_.Lock(b, 2000000002, 1, LockKind::kRead), LockResult::kGranted);
  EXPECT_EQ(fs_.Lock(a, 2000000002, 1, LockKind::kRead), LockResult::kGranted);  // reads share
  EXPECT_EQ(fs_.Lock(a, 2000000002, 1, LockKind::kWrite), LockResult::kBusy);
  // The whole table's bytes and the header in one range, as an exclusive
  // open takes them; an unlock of a wider range releases it whole.
  EXPECT_EQ(fs_.Lock(a, 1000000010, 100, LockKind::kWrite), LockResult::kGranted);
  EXPECT_EQ(fs_.Lock(b, 1000000050, 1, LockKind::kWrite), LockResult::kBusy);
  fs_.Unlock(a, 1000000000, 1000000001);
  EXPECT_EQ(fs_.Lock(b, 1000000050, 1, LockKind::kWrite), LockResult::kGranted);
  EXPECT_EQ(fs_.Lock(b, 1000000005, 1, LockKind::kWrite), LockResult::kGranted);
  // Releasing what is not held is no error; the close releases the rest.
  fs_.Unlock(a, 1000000005, 1);
  fs_.Close(b);
  EXPECT_EQ(fs_.Lock(a, 1000000005, 1, LockKind::kWrite), LockResult::kGranted);
  EXPECT_EQ(fs_.Lock(a, 2000000002, 1, LockKind::kRead), LockResult::kGranted);
  EXPECT_EQ(fs_.Lock(kNoHandle, 0, 1, LockKind::kWrite), LockResult::kError);
  fs_.Close(a);
}

TEST_F(WindowsFilesTest, RenamesOverAFileHeldOpen) {
  Put("MESSAGES.DBF", "old base");
  Put("TEMP.DBF", "new base");
  Handle base = kNoHandle, copy = kNoHandle;
  ASSERT_EQ(fs_.Open(dir_ + "MESSAGES.DBF", OpenMode::kExclusive, &base), kDosOk);
  ASSERT_EQ(fs_.Open(dir_ + "TEMP.DBF", OpenMode::kExclusive, &copy), kDosOk);
  ASSERT_EQ(fs_.Lock(copy, 2000000002, 1, LockKind::kWrite), LockResult::kGranted);
  EXPECT_TRUE(fs_.Rename(dir_ + "TEMP.DBF", dir_ + "MESSAGES.DBF"));
  EXPECT_TRUE(fs_.SameFile(copy, dir_ + "MESSAGES.DBF"));
  EXPECT_FALSE(fs_.SameFile(base, dir_ + "MESSAGES.DBF"));
  EXPECT_FALSE(fs_.Exists(dir_ + "TEMP.DBF"));
  fs_.Close(base);
  fs_.Close(copy);
  EXPECT_EQ(Read("MESSAGES.DBF"), "new base");
  std::vector<DirEntry> entries;
  ASSERT_TRUE(fs_.ListDirectory(dir_, &entries));
  ASSERT_EQ(entries.size(), 1u);  // nothing left aside
  EXPECT_EQ(entries[0].name, "MESSAGES.DBF");
  EXPECT_TRUE(entries[0].ordinary);
  EXPECT_FALSE(fs_.Rename(dir_ + "GONE.DBF", dir_ + "MESSAGES.DBF"));
}

TEST_F(WindowsFilesTest, NativeNamesAnyCaseAndNewNamesUpperCase) {
  Put("Messages.Dbf", "abc");
  EXPECT_TRUE(FileExists(dir_ + "MESSAGES.DBF"));
  EXPECT_EQ(SizeOfFile(dir_ + "messages.dbf"), 3);
  EXPECT_TRUE(SameFileName(dir_ + "MESSAGES.DBF", dir_ + "messages.dbf"));
  EXPECT_EQ(HostPathForCreate(dir_ + "messages.dbf"), dir_ + "messages.dbf");  // kept as it is
  EXPECT_EQ(HostPathForCreate(dir_ + "nummsgs.mem"), dir_ + "NUMMSGS.MEM");
  Handle made = kNoHandle;
  ASSERT_EQ(fs_.Create(HostPathForCreate(dir_ + "nummsgs.mem"), &made), kDosOk);
  fs_.Close(made);
  std::vector<DirEntry> entries;
  ASSERT_TRUE(fs_.ListDirectory(dir_, &entries));
  bool upper = false;
  for (const DirEntry& e : entries) upper = upper || e.name == "NUMMSGS.MEM";
  EXPECT_TRUE(upper);
  EXPECT_GT(fs_.FreeSpace(dir_ + "NODIR\\"), 0);
  EXPECT_EQ(fs_.FileSize(dir_), -1);
}

TEST_F(WindowsFilesTest, CallsWithHandlesOfTheirOwn) {
  Put("1.MSG", "message");
  std::filesystem::create_directory(dir_ + "SUB");
  // The regular open: a file is opened, a directory and a device are not.
  Handle h = kNoHandle;
  for (const std::string& name : {dir_ + "SUB", std::string("NUL")}) {
    EXPECT_EQ(fs_.Open(name, OpenMode::kReadRegular, &h), kDosAccessDenied) << name;
    EXPECT_EQ(h, kNoHandle);
  }
  ASSERT_EQ(fs_.Open(dir_ + "1.MSG", OpenMode::kReadRegular, &h), kDosOk);
  // The mapping reaches no further than the file; its view and its mapping
  // go with it, and the file stays open.
  {
    std::unique_ptr<ReadMapping> map = fs_.MapForReading(h, 1 << 20);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(std::string(map->data(), static_cast<size_t>(map->size())), "message");
  }
  EXPECT_EQ(fs_.MapForReading(h, 0), nullptr);
  // A handle that may only read is flushed through another one.
  EXPECT_TRUE(fs_.Sync(h));
  char first = 0;
  EXPECT_EQ(fs_.ReadAt(h, 0, &first, 1), 1);
  EXPECT_EQ(first, 'm');
  fs_.Close(h);
  // The listings: the files only, or every name but "." and "..".
  std::vector<DirEntry> entries;
  ASSERT_TRUE(fs_.ListDirectory(dir_, &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "1.MSG");
  std::vector<std::string> names;
  ASSERT_TRUE(fs_.ListNames(dir_, &names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1.MSG", "SUB"}));
  ASSERT_TRUE(fs_.ListNames(dir_ + "SUB", &names));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(fs_.ListNames(dir_ + "NODIR", &names));
  EXPECT_FALSE(fs_.ListDirectory(dir_ + "NODIR", &entries));
  // Nothing is left open: the directory and the file may go.
  EXPECT_TRUE(fs_.Erase(dir_ + "1.MSG"));
  std::filesystem::remove(dir_ + "SUB");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "SUB"));
}

// A file read to be erased later is held by the open that read it until its
// erase, which goes through that open: meanwhile an open that does not share
// deletion (a mailer that rewrites it) is refused, and a file that such an
// open holds is not read at all. Let go of, or not read whole, it stays.
TEST_F(WindowsFilesTest, AFileReadToEraseIsErasedThroughTheOpenThatReadIt) {
  Put("1.MSG", "one");
  Put("2.MSG", "two");
  const std::wstring second = WideName(dir_ + "2.MSG");
  // How a program opens a file it is writing: sharing reading and writing,
  // not deletion.
  auto open_as_a_writer = [](const std::wstring& name) {
    return ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  // No directory is held open here: the calls go by the whole path.
  Handle dir = kNoHandle;
  fs_.OpenDirectory(dir_, &dir);
  EXPECT_EQ(dir, kNoHandle);
  std::string buffer;
  std::string_view text;
  Handle kept = kNoHandle;
  auto read = [&](const char* name, int64_t limit) {
    return ReadListedFileToErase(dir, name, dir_ + name, limit, &buffer, &text, &kept);
  };
  ASSERT_EQ(read("1.MSG", 100), ReadResult::kRead);
  EXPECT_EQ(text, "one");
  ASSERT_NE(kept, kNoHandle);
  HANDLE writer = open_as_a_writer(WideName(dir_ + "1.MSG"));
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  Handle reader = kNoHandle;  // readers that share everything still read it
  ASSERT_EQ(fs_.Open(dir_ + "1.MSG", OpenMode::kRead, &reader), kDosOk);
  fs_.Close(reader);
  EXPECT_TRUE(fs_.EraseListed(dir, "1.MSG", dir_ + "1.MSG", kept));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "1.MSG"));

  // Held by a writer: not opened, nothing read, nothing kept; it stays whole.
  writer = open_as_a_writer(second);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(read("2.MSG", 100), ReadResult::kUnreadable);
  EXPECT_EQ(kept, kNoHandle);
  EXPECT_EQ(LastHostError().code, ERROR_SHARING_VIOLATION);
  ::CloseHandle(writer);
  EXPECT_EQ(Read("2.MSG"), "two");

  // Let go of, or larger than the limit: closed, and there as it was (a
  // writer may open it again).
  ASSERT_EQ(read("2.MSG", 100), ReadResult::kRead);
  fs_.Close(kept);
  EXPECT_EQ(read("2.MSG", 2), ReadResult::kTooLarge);
  EXPECT_EQ(kept, kNoHandle);
  writer = open_as_a_writer(second);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  ::CloseHandle(writer);
  EXPECT_EQ(Read("2.MSG"), "two");

  // The regular-file check of a plain read holds here too.
  std::filesystem::create_directory(dir_ + "SUB");
  EXPECT_EQ(fs_.Open(dir_ + "SUB", OpenMode::kReadToErase, &kept), kDosAccessDenied);
  EXPECT_EQ(kept, kNoHandle);
  std::filesystem::remove(dir_ + "SUB");
}

}  // namespace
}  // namespace platform
