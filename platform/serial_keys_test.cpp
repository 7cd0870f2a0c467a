// Terminal bytes to PC keys (character and scan code).
#include "platform/serial_keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

TEST(SerialKeysTest, TerminalBytesToPcKeys) {
  struct Case {
    std::string bytes;
    std::vector<uint16_t> keys;
  };
  const Case cases[] = {
      {"a", {0x1E61}},
      {"A", {0x1E41}},
      {"z", {0x2C7A}},
      {"1", {0x0231}},
      {"0", {0x0B30}},
      {"~", {0x297E}},
      {" ", {0x3920}},
      {"\r", {0x1C0D}},
      {"\n", {0x1C0D}},
      {"\x1b", {0x011B}},
      {"\x7f", {0x0E08}},
      {"\t", {0x0F09}},
      {"\x13", {0x1F13}},
      {"\x03", {0x2E03}},
      {"\x0b", {0x250B}},
      {"\x1b[A", {0x4800}},
      {"\x1b[B", {0x5000}},
      {"\x1b[C", {0x4D00}},
      {"\x1b[D", {0x4B00}},
      {"\x1bOA", {0x4800}},
      {"\x1bOP", {0x3B00}},
      {"\x1bOS", {0x3E00}},
      {"\x1b[15~", {0x3F00}},
      {"\x1b[21~", {0x4400}},
      {"\x1b[11~", {0x3B00}},
      {"\x1b[3~", {0x5300}},
      {"\x1b[H", {0x4700}},
      {"q\x1b[Ax", {0x1071, 0x4800, 0x2D78}},
      // An unknown or cut sequence: Esc, then its bytes as keys.
      {"\x1b[9", {0x011B, 0x1A5B, 0x0A39}},
      {"\x1b\x1b", {0x011B, 0x011B}},
      // A byte no PC key gives, or a letter of the code page: no scan code.
      {std::string(1, '\0'), {0x0000}},
      {"\x1c", {0x001C}},
      {"\xe9", {0x00E9}},
  };
  for (const Case& c : cases) {
    std::deque<uint8_t> pending(c.bytes.begin(), c.bytes.end());
    std::vector<uint16_t> keys;
    while (!pending.empty()) keys.push_back(TakePcKey(pending));
    EXPECT_EQ(keys, c.keys) << testing::PrintToString(c.bytes);
  }
  std::deque<uint8_t> empty;
  EXPECT_EQ(TakePcKey(empty), 0);
}

}  // namespace
}  // namespace platform
