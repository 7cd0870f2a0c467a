// The file conveniences on real files: the "*.msg" listing, whole-file read
// and write without a size limit, sizes, and the DOS error codes of opens.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "platform/doubles/forwarding_files.h"
#include "platform/files.h"
#include "platform/host_command.h"

namespace platform {
namespace {

class FileHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDirectory("vadizod_files_") + "/"; }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + name, std::ios::binary) << bytes;
  }
  std::string dir_;
};

// The name a rename over a held file moves it aside to is this program's own
// (never another program's .OLD), beside the file, the extension kept apart.
TEST(AsideNameTest, VzOldWithTheExtensionBesideTheFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"MESSAGES.DBF", "VZOLD.DBF"},
      {"lastread.qdx", "VZOLD.QDX"},
      {"lastread", "VZOLD"},
      {"/srv/bbs/area1/MESSAGES.DBT", "/srv/bbs/area1/VZOLD.DBT"},
      {"C:\\AREA1\\VZTRIM.REC", "C:\\AREA1\\VZOLD.REC"},
      {"/srv/b.b/lastread", "/srv/b.b/VZOLD"},
  };
  for (const auto& [name, aside] : cases) EXPECT_EQ(AsideName(name), aside) << name;
}

TEST_F(FileHelpersTest, ListsOrdinaryVisibleFilesOfTheExtension) {
  for (const char* name : {"1.MSG", "2.msg", "10.Msg", ".3.msg", "4.msgx", "5.txt"})
    Put(name, "abc");
  std::filesystem::create_directory(dir_ + "6.msg");
  std::vector<DirEntry> found = ListMatching(dir_ + "*.msg");
  std::vector<std::string> names;
  for (const DirEntry& e : found) {
    names.push_back(e.name);
    EXPECT_TRUE(e.ordinary);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1.MSG", "10.Msg", "2.msg"}));
  EXPECT_TRUE(ListMatching(dir_ + "nodir\\*.msg").empty());
}

TEST_F(FileHelpersTest, WholeFileReadAndWrite) {
  struct Case {
    std::string on_disk, text;
  };
  std::string big(200000, 'm');  // far past 65,530 bytes: read whole
  const Case cases[] = {
      {"plain", "plain"},
      {"ends\x1a", "ends"},
      {"two\x1a\x1a", "two\x1a"},  // only one final 1Ah goes
      {std::string("zero\0\x8d", 6), std::string("zero\0\x8d", 6)},
      {big + "\x1a", big},
      {"", ""},
  };
  for (const Case& c : cases) {
    Put("f.txt", c.on_disk);
    std::string text = "old";
    EXPECT_TRUE(ReadWholeFile(dir_ + "F.TXT", &text));
    EXPECT_EQ(text, c.text);
  }
  std::string text = "old";
  EXPECT_FALSE(ReadWholeFile(dir_ + "missing", &text));
  EXPECT_EQ(text, "");

  Put("RENAMED.TXT", big + "\x1a");
  EXPECT_EQ(SizeOfFile(dir_ + "renamed.txt"), static_cast<int64_t>(big.size()) + 1);
  EXPECT_TRUE(EraseFile(dir_ + "renamed.txt"));
  EXPECT_FALSE(FileExists(dir_ + "RENAMED.TXT"));
  EXPECT_EQ(SizeOfFile(dir_ + "RENAMED.TXT"), -1);
}

// A host that lists names it cannot open as themselves, as Windows lists
// "7.MSG." (it would drop the final dot and open another file).
class UnopenableNames : public ForwardingFileSystem {
 public:
  bool ListDirectory(const std::string&, std::vector<DirEntry>* out) override {
    *out = {{"7.MSG."}, {"8.msg  "}, {"CON.MSG"}, {"a\\b.msg"}, {"9.MSG.TXT."}};
    for (DirEntry& entry : *out) entry.openable = false;
    out->push_back({"a\\c.msg"});  // openable: a separator would lead elsewhere
    return true;
  }
};

// A name the host cannot open is listed as the host takes it, so that its
// caller can name it (log it, leave it); one the host opens is left out when
// a separator in it would lead to another directory.
TEST_F(FileHelpersTest, NamesTheHostCannotOpenMatchAsTheHostTakesThem) {
  UnopenableNames fs;
  SetFs(&fs);
  std::vector<std::string> names;
  for (const DirEntry& e : ListMatching(dir_ + "*.msg")) names.push_back(e.name);
  std::vector<std::string> one;
  for (const DirEntry& e : ListMatching(dir_ + "7.msg")) one.push_back(e.name);
  SetFs(nullptr);
  EXPECT_EQ(names, (std::vector<std::string>{"7.MSG.", "8.msg  ", "CON.MSG", "a\\b.msg"}));
  EXPECT_EQ(one, std::vector<std::string>{"7.MSG."});
}

// A host that gives at most piece bytes a read, and a file that another
// program writes more to between its open and its read.
class ShortReads : public ForwardingFileSystem {
 public:
  int OpenSized(const std::string& path, OpenMode mode, Handle* out, int64_t* size) override {
    const int error = ForwardingFileSystem::OpenSized(path, mode, out, size);
    if (error == kDosOk) std::ofstream(path, std::ios::binary | std::ios::app) << grown;
    return error;
  }
  int64_t ReadSomeAt(Handle h, int64_t offset, void* buf, size_t n) override {
    ++reads;
    return ForwardingFileSystem::ReadSomeAt(h, offset, buf, std::min(n, piece));
  }
  size_t piece = 0;
  std::string grown;
  int reads = 0;
};

// However the host hands out the bytes, and whether or not the file grew
// after its size was taken, the whole file is read; a file that stayed as it
// was, on a host that gives all asked for, takes one read.
TEST_F(FileHelpersTest, AFileIsReadWholeWhateverTheReadsGive) {
  const std::string body(9000, 'b');
  struct Case {
    size_t piece;
    std::string grown;
    int reads;  // 0: not counted
  } cases[] = {
      {1 << 20, "", 1},
      {7, "", 0},
      {1 << 20, "tail that came later", 0},
      {7, "tail that came later", 0},
      {1 << 20, std::string(70000, 't'), 0},  // grown past a read chunk
  };
  std::string buffer;
  for (const Case& c : cases) {
    Put("1.MSG", body);
    ShortReads fs;
    fs.piece = c.piece;
    fs.grown = c.grown;
    SetFs(&fs);
    std::string text;
    const ReadResult result = ReadHostFile(dir_ + "1.MSG", OpenMode::kReadRegular, 1 << 20, &text);
    SetFs(nullptr);
    EXPECT_EQ(result, ReadResult::kRead);
    EXPECT_EQ(text, body + c.grown) << c.piece << " " << c.grown.size();
    if (c.reads != 0) {
      EXPECT_EQ(fs.reads, c.reads);
    }
    // The same read of a listed file, into a buffer that serves every case:
    // the whole file as it stands after the read (on Windows the open to
    // erase it refuses a writer that does not share its deletion, so the
    // file does not grow there).
    Put("1.MSG", body);
    fs.reads = 0;
    SetFs(&fs);
    std::string_view view;
    Handle kept = kNoHandle;
    const ReadResult listed =
        ReadListedFileToErase(kNoHandle, "1.MSG", dir_ + "1.MSG", 1 << 20, &buffer, &view, &kept);
    if (listed == ReadResult::kRead) fs.Close(kept);
    SetFs(nullptr);
    EXPECT_EQ(listed, ReadResult::kRead);
    std::ifstream in(dir_ + "1.MSG", std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(now == body || now == body + c.grown);
    EXPECT_EQ(view, now) << c.piece << " " << c.grown.size();
    if (c.reads != 0) {
      EXPECT_EQ(fs.reads, c.reads);
    }
  }
}

TEST_F(FileHelpersTest, OpensAnswerDosErrorCodes) {
  Put("there", "x");
  std::filesystem::create_directory(dir_ + "sub");
  struct Case {
    std::string path;
    int code;
  };
  const Case cases[] = {
      {dir_ + "there", kDosOk},
      {dir_ + "missing", kDosFileNotFound},
      {dir_ + "nodir/missing", kDosPathNotFound},
      {dir_ + "there/below", kDosPathNotFound},
      {dir_ + "sub", kDosAccessDenied},
  };
  for (const Case& c : cases) {
    Handle h = kNoHandle;
    EXPECT_EQ(HostFs().Open(c.path, OpenMode::kReadWrite, &h), c.code) << c.path;
    if (h != kNoHandle) HostFs().Close(h);
  }
  Handle h = kNoHandle;
  EXPECT_EQ(HostFs().CreateNew(dir_ + "there", &h), kDosFileExists);
  EXPECT_GT(HostFs().FreeSpace(dir_ + "not/yet/made"), 0);  // the filesystem holding it
}

}  // namespace
}  // namespace platform
