// The stop's end: the stop notice runs once, before the end, and the status
// is 128 + the signal whatever the notice does.
#include "platform/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int EndStatus(int signal_number, const std::string& stop_name) {
  try {
    platform::EndByStop(signal_number, stop_name);
  } catch (const platform::ProgramEnded& end) {
    return end.status;
  }
  return -1;
}

TEST(EndByStop, NoticeRunsOnceBeforeTheEnd) {
  platform::SetEndThrows(true);
  std::vector<std::string> seen;
  platform::SetStopNotice([&seen](int signal_number, const std::string& stop_name) {
    seen.push_back(std::to_string(signal_number) + " " + stop_name);
    // A stop while the notice runs ends without it, with its own status.
    EXPECT_EQ(EndStatus(2, "second"), 130);
  });
  EXPECT_EQ(EndStatus(15, "signal 15 (SIGTERM)"), 143);
  EXPECT_EQ(seen, std::vector<std::string>{"15 signal 15 (SIGTERM)"});
  // Used up: a later stop ends without a notice.
  EXPECT_EQ(EndStatus(1, "signal 1 (SIGHUP)"), 129);
  EXPECT_EQ(seen.size(), 1u);
  platform::SetEndThrows(false);
}

}  // namespace
