// The area last-read file's new 4 bytes.
#include "upkeep/area_last_read.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Bytes(int a, int b, int c, int d) {
  return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                     static_cast<char>(d)};
}

TEST(NewAreaLastRead, MovesThePointerWithTheTrim) {
  // MAX 100, 110 records: KILLNO 10; 50 becomes 41, 11 or less becomes 2.
  EXPECT_EQ(NewAreaLastRead(Bytes(1, 0, 50, 0), 110, 10), Bytes(110, 0, 41, 0));
  EXPECT_EQ(NewAreaLastRead(Bytes(1, 0, 12, 0), 110, 10), Bytes(110, 0, 3, 0));
  EXPECT_EQ(NewAreaLastRead(Bytes(1, 0, 11, 0), 110, 10), Bytes(110, 0, 2, 0));
  EXPECT_EQ(NewAreaLastRead(Bytes(1, 0, 0, 0), 110, 10), Bytes(110, 0, 2, 0));
  // Above 32,767 the pointer reads negative and becomes 2; the count keeps
  // its low 16 bits.
  EXPECT_EQ(NewAreaLastRead(Bytes(0, 0, 0, 0x80), 70000, 2), Bytes(0x70, 0x11, 2, 0));
}

TEST(NewAreaLastRead, HighByte1AhIsLostByTheWholeFileRead) {
  // 0x1A32 = 6706 on disk; the read drops the final 1Ah and leaves 0x32 = 50.
  EXPECT_EQ(NewAreaLastRead(std::string("\x01\x00\x32", 3), 110, 10), Bytes(110, 0, 41, 0));
  EXPECT_EQ(NewAreaLastRead(std::string("\x01", 1), 110, 10), Bytes(110, 0, 2, 0));
  EXPECT_EQ(NewAreaLastRead("", 110, 10), Bytes(110, 0, 2, 0));
}

}  // namespace
