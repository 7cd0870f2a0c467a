// The memory-variable file: its 41 bytes, and its saving over an old file
// through a temporary name that does not stay.
#include "tables/memory_variable_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>

#include "tables/engine_test_support.h"

namespace tables {
namespace {

double ValueAt32(const std::string& bytes) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(bytes[32 + i]);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(MemoryVariableFile, FortyOneBytesOfNameKindWidthValueAndEnd) {
  for (double value : {0.0, 1.0, 12345.0, 80000000000.0}) {
    const std::string bytes = MemoryVariableFileBytes("NUMMSGS", value);
    ASSERT_EQ(bytes.size(), 41u);
    EXPECT_EQ(bytes.substr(0, 11), std::string("NUMMSGS\0\0\0\0", 11));
    EXPECT_EQ(bytes[11], '\xce');  // a number
    EXPECT_EQ(bytes.substr(12, 4), std::string(4, '\0'));
    EXPECT_EQ(bytes[16], 10);  // width
    EXPECT_EQ(bytes[17], 0);   // decimals
    EXPECT_EQ(bytes.substr(18, 14), std::string(14, '\0'));
    EXPECT_EQ(ValueAt32(bytes), value);
    EXPECT_EQ(bytes[40], '\x1a');
  }
  // A name of eleven characters or more keeps ten and its closing zero.
  EXPECT_EQ(MemoryVariableFileBytes("ABCDEFGHIJKL", 1).substr(0, 11),
            std::string("ABCDEFGHIJ\0", 11));
}

TEST(MemoryVariableFile, SavedOverTheOldFileWithNoTemporaryLeft) {
  testing::TempDir dir;
  testing::WriteBytes(dir / "nummsgs.MEM", "old");
  SaveMemoryVariableFile(dir / "nummsgs.MEM", "NUMMSGS", 7);
  EXPECT_EQ(testing::ReadBytes(dir / "nummsgs.MEM"), MemoryVariableFileBytes("NUMMSGS", 7));
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace tables
