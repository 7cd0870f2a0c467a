// A file's identity for a commit record is had only from every byte it
// counts: a read that fails gives none (a record would otherwise name the
// file by bytes it never saw). An empty file has one too.
#include "library/file_identity.h"

#include <fstream>
#include <string>
#include <utility>

#include "library/crc32.h"
#include "library/library_test_support.h"
#include "platform/doubles/forwarding_files.h"

namespace {

// Fails every read that starts at or after fail_from, or the open file's
// size.
class ReadsFailFrom : public platform::ForwardingFileSystem {
 public:
  int64_t ReadAt(platform::Handle h, int64_t offset, void* buf, size_t n) override {
    if (offset >= fail_from) return -1;
    return ForwardingFileSystem::ReadAt(h, offset, buf, n);
  }
  int64_t Size(platform::Handle h) override {
    return size_fails ? -1 : ForwardingFileSystem::Size(h);
  }
  int64_t fail_from = 0;
  bool size_fails = false;
};

class FileIdentityTest : public testsupport::SystemDirTest {};

TEST_F(FileIdentityTest, AnEmptyFileHasOneAFailedReadGivesNone) {
  std::ofstream("EMPTY");
  FileIdentity identity{7, 7};
  ASSERT_TRUE(IdentifyFile("EMPTY", &identity));
  EXPECT_EQ(identity, (FileIdentity{0, Crc32(std::string_view())}));

  std::ofstream("SMALL") << "0123456789";
  std::ofstream("BIG") << std::string(3 << 20, 'x');
  const struct {
    const char* file;
    int64_t fail_from;  // where reads begin to fail
    bool size_fails;
  } cases[] = {
      {"SMALL", 0, false},                        // the whole file
      {"BIG", 0, false},                          // its head
      {"BIG", (3 << 20) - kIdentityTail, false},  // its tail
      {"SMALL", 1 << 30, true},                   // its size
  };
  for (const auto& c : cases) {
    ReadsFailFrom fs;
    fs.fail_from = c.fail_from;
    fs.size_fails = c.size_fails;
    platform::SetFs(&fs);
    FileIdentity none{7, 7};
    EXPECT_FALSE(IdentifyFile(c.file, &none)) << c.file << " " << c.fail_from;
    platform::SetFs(nullptr);
    EXPECT_EQ(none, (FileIdentity{7, 7})) << "left as it was";
  }
}

// The identity's words as a record holds them: a decimal size and eight hex
// digits, nothing before, after or between.
TEST(FileIdentityWords, OnlyASizeAndEightHexDigits) {
  FileIdentity read;
  EXPECT_TRUE(ParseIdentityWords("1048576", "00c0ffee", &read));
  EXPECT_EQ(read, (FileIdentity{1048576, 0x00c0ffee}));
  for (const auto& [size, crc] : {std::pair{"", "00000000"},
                                  {"-1", "00000000"},
                                  {"1x", "00000000"},
                                  {" 1", "00000000"},
                                  {"1", "0000000"},
                                  {"1", "0000000G"},
                                  {"1", "G0000000"},
                                  {"1", "000000000"}}) {
    EXPECT_FALSE(ParseIdentityWords(size, crc, &read)) << size << " " << crc;
  }
}

}  // namespace
