// The JSON strings of the check's findings: plain ASCII whatever bytes the
// system's names and texts hold, and read back by a JSON reader as those
// bytes taken one character each.
#include "run/check_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CheckReportJson, EveryByteComesOutAsPlainAscii) {
  struct Case {
    std::string text, json;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"C:\\AREA1\\", "\"C:\\\\AREA1\\\\\""},
      {"\"Corruption detected\"", "\"\\\"Corruption detected\\\"\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"\r\n\t\x1a", "\"\\u000d\\u000a\\u0009\\u001a\""},
      {"caf\xe9 \x7f\xff", "\"caf\\u00e9 \\u007f\\u00ff\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

}  // namespace
