// The time texts and the elapsed-time report arithmetic.
#include "library/time_text.h"

#include <gtest/gtest.h>

#include "library/run_context.h"

namespace {

TEST(TimeText, SecondsAndBack) {
  EXPECT_EQ(SECS("05:31:10"), 5 * 3600 + 31 * 60 + 10);
  EXPECT_EQ(SECS("00:00:00"), 0);
  // A text cut short counts its missing parts as 0.
  EXPECT_EQ(SECS("05:31"), 5 * 3600 + 31 * 60);
  EXPECT_EQ(SECS(""), 0);
  EXPECT_EQ(TSTRING(0), "00:00:00");
  EXPECT_EQ(TSTRING(86399), "23:59:59");
  EXPECT_EQ(TSTRING(3600 + 61), "01:01:01");
}

TEST(TimeText, ElapsedAcrossMidnight) {
  // The end is earlier as text, so a day is added: 86400 + 10 - 86390 = 20.
  EXPECT_EQ(ELAPTIME("23:59:50", "00:00:10"), "00:00:20");
  EXPECT_EQ(ELAPTIME("05:30:02", "05:30:02"), "00:00:00");
  EXPECT_EQ(ELAPTIME("05:00:00", "06:02:05"), "01:02:05");
}

TEST(TimeText, ModTakesTheSignOfTheBase) {
  EXPECT_DOUBLE_EQ(MOD(7.5, 2), 1.5);
  EXPECT_DOUBLE_EQ(MOD(-1, 60), 59);
  EXPECT_DOUBLE_EQ(MOD(1, -60), -59);
  EXPECT_DOUBLE_EQ(MOD(120, 60), 0);
  EXPECT_DOUBLE_EQ(MOD(7.5, 0), 7.5);  // no base: the number itself
}

TEST(TimeText, StrZero) {
  EXPECT_EQ(STRZERO(7, 4), "0007");
  // The sign counts towards the width of 4.
  EXPECT_EQ(STRZERO(-5, 4), "-005");
  EXPECT_EQ(STRZERO(5, 2), "05");
  EXPECT_EQ(STRZERO(12), "0000000012");
}

// Minutes and seconds as the report derives them from rounded hundredths of
// a minute; 1,000 minutes or more keep all their digits.
TEST(TimeText, ConvertMinutesAndSeconds) {
  struct Case {
    double seconds;
    const char* minutes;
    const char* secs;
  } cases[] = {{61, "1", "1"},     {119, "1", "58"},     {120, "2", "0"},
               {125, "2", "4"},    {3599, "59", "58"},   {3600, "60", "0"},
               {7200, "120", "0"}, {60000, "1000", "0"}, {86399, "1439", "58"}};
  for (const Case& c : cases) {
    // Set on every turn, because CONVERT_TI overwrites it with minutes.
    Context().SECTIME = c.seconds;
    CONVERT_TI();
    EXPECT_EQ(Context().CONVERTMIN, c.minutes) << c.seconds;
    EXPECT_EQ(Context().CONVERTSEC, c.secs) << c.seconds;
  }
}

}  // namespace
