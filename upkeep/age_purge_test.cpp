// The written date of a stored message, and the run of old records that the
// purge by age takes, with its guards against a clock set wrong.
#include "upkeep/age_purge.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// One row of the date table. An unreadable row leaves date at {}, and the test never compares it.
struct DateCase {
  const char* text;
  bool readable;
  LocalDate date;  // when readable
};

// GoogleTest finds this overload by the argument's type, so it has to stay in the same namespace
// as DateCase. Without it a failing row would be printed as raw bytes instead of its text.
void PrintTo(const DateCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class DateTextTest : public ::testing::TestWithParam<DateCase> {};

// Runs once for each row of the table below. The result of ReadDateText is checked first, and the
// date only for rows that must be readable.
TEST_P(DateTextTest, ReadsBothFormsAndNothingElse) {
  const DateCase& c = GetParam();
  LocalDate got;
  // An ASSERT, not an EXPECT: when a readable text is refused, the test ends here and does not go
  // on to compare fields that were never filled in.
  ASSERT_EQ(ReadDateText(c.text, &got), c.readable);
  if (!c.readable) return;
  // LocalDate has no equality operator, so the fields are compared one by one; a failure then also
  // names the field that is wrong.
  EXPECT_EQ(got.year, c.date.year);
  EXPECT_EQ(got.month, c.date.month);
  EXPECT_EQ(got.day, c.date.day);
  EXPECT_EQ(got.hour, c.date.hour);
  EXPECT_EQ(got.minute, c.date.minute);
  EXPECT_EQ(got.second, c.date.second);
}

// GoogleTest numbers the rows by position, so a row put in the middle shifts the numbers in the
// names of the tests after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateTextTest,
    ::testing::Values(
        // The stored-message format's own form, and the other mail programs' one.
        DateCase{"19 Dec 26  05:30:00", true, {2026, 12, 19, 5, 30, 0}},
        DateCase{"Sat 19 Dec 26 05:30", true, {2026, 12, 19, 5, 30, 0}},
        DateCase{"Mon  1 Jan 86 02:34", true, {1986, 1, 1, 2, 34, 0}},
        // Two-digit years: 80 to 99 the last century, 00 to 79 this one.
        DateCase{"01 Jan 80  00:00:00", true, {1980, 1, 1, 0, 0, 0}},
        DateCase{"31 Dec 99  23:59:59", true, {1999, 12, 31, 23, 59, 59}},
        DateCase{"01 Jan 00  00:00:01", true, {2000, 1, 1, 0, 0, 1}},
        DateCase{"31 Dec 79  12:00:00", true, {2079, 12, 31, 12, 0, 0}},
        // Letter case, one-digit days, blanks, either form with or without
        // seconds (within the 20 bytes).
        DateCase{"5 DEC 26 5:30:09", true, {2026, 12, 5, 5, 30, 9}},
        DateCase{"sat 5 dec 26 5:30:07", true, {2026, 12, 5, 5, 30, 7}},
        DateCase{"19 Dec 26  05:30", true, {2026, 12, 19, 5, 30, 0}},
        DateCase{" 19 Dec 26 05:30:00 ", true, {2026, 12, 19, 5, 30, 0}},
        DateCase{"29 Feb 24  10:00:00", true, {2024, 2, 29, 10, 0, 0}},
        DateCase{"29 Feb 00  10:00:00", true, {2000, 2, 29, 10, 0, 0}},  // a 400th year
        // Unreadable: missing parts, days and times that do not exist, other
        // words, four-digit years, a weekday that is none.
        DateCase{"", false, {}}, DateCase{"                    ", false, {}},
        DateCase{"19 Dec 26", false, {}}, DateCase{"19 Dez 26  05:30:00", false, {}},
        DateCase{"32 Dec 26  05:30:00", false, {}}, DateCase{"00 Dec 26  05:30:00", false, {}},
        DateCase{"31 Apr 26  05:30:00", false, {}}, DateCase{"29 Feb 25  10:00:00", false, {}},
        DateCase{"19 Dec 26  24:00:00", false, {}}, DateCase{"19 Dec 26  05:60:00", false, {}},
        DateCase{"19 Dec 26  05:30:60", false, {}}, DateCase{"19 Dec 2026 05:30", false, {}},
        DateCase{"Xyz 19 Dec 26 05:30", false, {}}, DateCase{"19 Dec 26 05:30 PM", false, {}},
        DateCase{"19-Dec-26 05:30:00", false, {}}, DateCase{"19 Dec 26  5h30", false, {}},
        DateCase{"19 Dec 26  05:3", false, {}}, DateCase{"123 Dec 26  05:30", false, {}},
        DateCase{"19 Dec 26  05:30:a0", false, {}}, DateCase{"19 Dec 26  05:30:0", false, {}}));

// MAXDAYS as the screen and the log show it: a whole number plainly, a
// fraction with its digits up to the last that is not 0, to six places.
TEST(DaysText, AWholeNumberOrItsFractionWithoutTrailingZeros) {
  // The last row shows the limit of six places: 3.0000001 rounds to 3.000000, and dropping the
  // zeros leaves "3" without a decimal point.
  const struct {
    double days;
    const char* text;
  } cases[] = {{30, "30"}, {1.5, "1.5"}, {2.25, "2.25"}, {0.125, "0.125"}, {3.0000001, "3"}};
  // The loop goes on after a mismatch, so the value is added to the message to tell which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(DaysText(c.days), c.text) << c.days;
}

TEST(WrittenDate, IsTheTextAtHeaderOffset144UpToItsZeroByte) {
  std::string header(190, ' ');
  // These 19 characters leave one byte of the 20-byte field, which takes the zero byte; the junk
  // written next begins just behind the field.
  const std::string text = "19 Dec 26  05:30:00";
  header.replace(kDateTextOffset, text.size(), text);
  header[kDateTextOffset + text.size()] = '\0';
  header.replace(kDateTextOffset + text.size() + 1, 5, "junk!");
  LocalDate date;
  ASSERT_TRUE(WrittenDate(header, &date));
  EXPECT_EQ(date.day, 19);
  // The 20 bytes only: a text running on into the words after it is not read.
  header.replace(kDateTextOffset, kDateTextWidth + 4, "19 Dec 26  05:30:00 12:00:00");
  EXPECT_TRUE(WrittenDate(header, &date));  // cut at 20: "19 Dec 26  05:30:00 "
  // With a single blank before the time, the text is one character shorter than the one above. The
  // cut at 20 therefore leaves "19 Dec 26 05:30:00 j", and the stray letter makes it unreadable,
  // where a trailing blank did no harm.
  header.replace(kDateTextOffset, kDateTextWidth + 4, "19 Dec 26 05:30:00 junkjunk");
  EXPECT_FALSE(WrittenDate(header, &date));
  // This header ends exactly where the date text would begin, so there is nothing to read and the
  // answer must be false.
  EXPECT_FALSE(WrittenDate(header.substr(0, kDateTextOffset), &date));
}

// A byte from 80 up counts from 1900 (126 gives 2026, 95 gives 1995); a lower one counts from 2000
// (26 gives 2026 as well).
TEST(TableUpdateDate, TakesTheYearSince1900OrOfTheCentury) {
  LocalDate date;
  ASSERT_TRUE(TableUpdateDate(126, 12, 20, &date));
  EXPECT_EQ(date.year, 2026);
  ASSERT_TRUE(TableUpdateDate(26, 12, 20, &date));
  EXPECT_EQ(date.year, 2026);
  ASSERT_TRUE(TableUpdateDate(95, 1, 31, &date));
  EXPECT_EQ(date.year, 1995);
  // A year byte of 0 would be the year 2000, so it is the month and day of 0 that make this no
  // date.
  EXPECT_FALSE(TableUpdateDate(0, 0, 0, &date));
  EXPECT_FALSE(TableUpdateDate(126, 2, 30, &date));
  // The year byte runs on past the century: 2100 is no leap year, 2000 was.
  EXPECT_FALSE(TableUpdateDate(200, 2, 29, &date));
  // 1900 + 100 is 2000, a leap year because it divides by 400, so 29 February is accepted.
  ASSERT_TRUE(TableUpdateDate(100, 2, 29, &date));
  EXPECT_EQ(date.year, 2000);
}

TEST(LocalSeconds, CountsEveryDayAs24Hours) {
  EXPECT_EQ(LocalSeconds({1970, 1, 1, 0, 0, 0}), 0);
  EXPECT_EQ(LocalSeconds({1970, 1, 2, 0, 0, 1}), kSecondsPerDay + 1);
  // From 28 February to 1 March is two days here, because 29 February lies between them.
  EXPECT_EQ(LocalSeconds({2000, 3, 1, 0, 0, 0}) - LocalSeconds({2000, 2, 28, 0, 0, 0}),
            2 * kSecondsPerDay);  // 2000 was a leap year
  EXPECT_EQ(LocalSeconds({2027, 1, 1, 0, 0, 0}) - LocalSeconds({2026, 1, 1, 0, 0, 0}),
            365 * kSecondsPerDay);
}

TEST(ClockDate, TakesTheDateAndTheTimeText) {
  platform::LocalTime now;
  now.year = 2026;
  now.month = 3;
  now.day = 1;
  now.time_text = "05:30:09";
  LocalDate date = ClockDate(now);
  // Comparing through LocalSeconds checks the date and the time of day in one number.
  EXPECT_EQ(LocalSeconds(date), LocalSeconds({2026, 3, 1, 5, 30, 9}));
  // A time text the clock did not give whole: the day's start.
  now.time_text = "";
  // Only the time text has changed, so the date must stay 1 March while the time falls back to
  // midnight.
  date = ClockDate(now);
  EXPECT_EQ(LocalSeconds(date), LocalSeconds({2026, 3, 1, 0, 0, 0}));
}

// A header whose date text is date_text.
std::string HeaderDated(const std::string& date_text) {
  std::string header(190, ' ');
  // The field is filled with zero bytes first, so that a text shorter than 20 characters ends at a
  // zero byte and not in the blanks of the header.
  header.replace(kDateTextOffset, kDateTextWidth, std::string(kDateTextWidth, '\0'));
  header.replace(kDateTextOffset, date_text.size(), date_text);
  return header;
}

// One base and the purge expected of it. The rows are filled by position, so a field added or
// moved here changes the meaning of every row below.
struct AgeCase {
  const char* what;
  double maxdays;
  // The index is the record number less 1, and the size of the list is the record count handed to
  // AgePurgeOf.
  std::vector<std::string> dates;  // records 1, 2, ...: their date texts
  // When false, the test passes nullptr in place of update, as for a base whose header names no
  // real day.
  bool has_update = true;
  LocalDate update = {2026, 2, 20, 0, 0, 0};
  bool asked;
  AgeRefusal refusal;
  // Record 1 is never counted, so a base of four old records expects 3.
  long older;
};

void PrintTo(const AgeCase& c, std::ostream* os) { *os << c.what; }

class AgePurgeTest : public ::testing::TestWithParam<AgeCase> {};

// The run starts on 1 March 2026 at 05:30:00; 30 days before it is
// 30 January 2026, 05:30:00.
TEST_P(AgePurgeTest, TakesTheLeadingRunOfOldRecordsFromRecord2) {
  const AgeCase& c = GetParam();
  const LocalDate start = {2026, 3, 1, 5, 30, 0};
  std::vector<long> asked_for;
  // Stands in for the base and notes each record number asked for. The bounds-checked at() throws
  // for a number outside the list, so a read past the last record fails the test.
  HeaderOf header_of = [&](long n) {
    asked_for.push_back(n);
    return HeaderDated(c.dates.at(static_cast<size_t>(n - 1)));
  };
  AgePurge age = AgePurgeOf(c.maxdays, start, c.has_update ? &c.update : nullptr,
                            static_cast<long>(c.dates.size()), header_of);
  EXPECT_EQ(age.asked, c.asked);
  EXPECT_EQ(age.refusal, c.refusal);
  EXPECT_EQ(age.older, c.older);
  // Kill() is the last record to go: with two old records it is 3 (records 2 and 3 go), and with
  // none it is 1, which removes nothing.
  EXPECT_EQ(age.Kill(), 1 + c.older);
  for (long n : asked_for) EXPECT_GE(n, 1);
  // With MAXDAYS at 0 or below, no header may be read at all, not even the newest record's for the
  // guard.
  if (!c.asked) {
    EXPECT_TRUE(asked_for.empty());
  }
}

// 59 days before the start, so older than each MAXDAYS above 0 used in these tests.
const char* const kOld = "01 Jan 26  00:00:00";
// 29 and a half hours before the start, so it stays even in the row for 1.5 days, whose limit is
// 36 hours.
const char* const kNew = "28 Feb 26  00:00:00";

// The guard rows sit on both sides of their limits. A last update on 2 March refuses a start on 1
// March, while one on 1 March does not, as only the dates count. A newest record of 2 March
// 05:30:00 is exactly 24 hours ahead and passes; one second later is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgePurgeTest,
    ::testing::Values(
        AgeCase{"one second before the limit goes, at the limit and after it stay",
                30,
                {kOld, "30 Jan 26  05:29:59", "30 Jan 26  05:30:00", "30 Jan 26  05:30:01"},
                true,
                {2026, 2, 20},
                true,
                AgeRefusal::kNone,
                1},
        AgeCase{"the other form, to the minute: before the limit goes, at it stays",
                30,
                {kOld, "Fri 30 Jan 26 05:29", "Fri 30 Jan 26 05:30", kNew},
                true,
                {2026, 2, 20},
                true,
                AgeRefusal::kNone,
                1},
        AgeCase{"record 1 stays however old it is",
                30,
                {kOld, kNew},
                true,
                {2026, 2, 20},
                true,
                AgeRefusal::kNone,
                0},
        AgeCase{"a newer record ends the run: the old ones after it stay",
                30,
                {kOld, kOld, kOld, kNew, kOld, kOld},
                true,
                {2026, 2, 20},
                true,
                AgeRefusal::kNone,
                2},
        AgeCase{"an unreadable date counts as new and ends the run",
                30,
                {kOld, kOld, "garbage", kOld, kNew},
                true,
                {2026, 2, 20},
                true,
                AgeRefusal::kNone,
                1},
        AgeCase{"every record but the first old",
                30,
                {kOld, kOld, kOld, "Thu 01 Jan 98 10:00"},
                true,
                {2026, 2, 20},
                true,
                AgeRefusal::kNone,
                3},
        AgeCase{"a fraction of a day: 1.5 days is 36 hours",
                1.5,
                {kOld, "27 Feb 26  17:29:59", "27 Feb 26  17:30:00", kNew},
                true,
                {2026, 2, 20},
                true,
                AgeRefusal::kNone,
                1},
        AgeCase{"MAXDAYS 0: nothing asked",
                0,
                {kOld, kOld, kNew},
                true,
                {2026, 2, 20},
                false,
                AgeRefusal::kNone,
                0},
        AgeCase{"MAXDAYS negative: nothing asked",
                -5,
                {kOld, kOld, kNew},
                true,
                {2026, 2, 20},
                false,
                AgeRefusal::kNone,
                0},
        AgeCase{"the clock earlier than the base's last update",
                30,
                {kOld, kOld, kNew},
                true,
                {2026, 3, 2},
                true,
                AgeRefusal::kClockBeforeBase,
                0},
        AgeCase{"the base updated the same day: no refusal",
                30,
                {kOld, kOld, kNew},
                true,
                {2026, 3, 1},
                true,
                AgeRefusal::kNone,
                1},
        AgeCase{"a base header without a real date: not a refusal",
                30,
                {kOld, kOld, kNew},
                false,
                {},
                true,
                AgeRefusal::kNone,
                1},
        AgeCase{"the newest record more than a day ahead",
                30,
                {kOld, kOld, "02 Mar 26  05:30:01"},
                true,
                {2026, 2, 20},
                true,
                AgeRefusal::kNewestAhead,
                0},
        AgeCase{"the newest record a day ahead exactly: no refusal",
                30,
                {kOld, kOld, "02 Mar 26  05:30:00"},
                true,
                {2026, 2, 20},
                true,
                AgeRefusal::kNone,
                1},
        AgeCase{"an empty base", 30, {}, true, {2026, 2, 20}, true, AgeRefusal::kNone, 0}));

// An empty base asks for no header; a newest record whose date cannot be
// read is no sign of a clock set back, and the old records still go.
TEST(AgePurgeOf, AnEmptyBaseOrAnUnreadableNewestRecord) {
  const LocalDate start = {2026, 3, 1, 5, 30, 0};
  // The callback fails the test if it is called at all: with a count of 0 there is no newest
  // record to check and no record 2 to start from.
  AgePurge empty = AgePurgeOf(10, start, nullptr, 0, [](long) -> std::string {
    ADD_FAILURE() << "a header of an empty base";
    return "";
  });
  EXPECT_TRUE(empty.asked);
  EXPECT_EQ(empty.refusal, AgeRefusal::kNone);
  EXPECT_EQ(empty.older, 0);
  // Records 1 to 3 are old, 4 is new and 5, the newest, is unreadable. Neither guard refuses,
  // since there is no update date either, and the run takes records 2 and 3 before record 4 ends
  // it.
  AgePurge age = AgePurgeOf(10, start, nullptr, 5, [](long n) {
    return n == 5 ? HeaderDated("no date") : HeaderDated(n <= 3 ? kOld : kNew);
  });
  EXPECT_EQ(age.refusal, AgeRefusal::kNone);
  EXPECT_EQ(age.older, 2);
}

TEST(AgePurgeOf, StopsReadingAtTheFirstRecordThatStays) {
  const LocalDate start = {2026, 3, 1, 5, 30, 0};
  const LocalDate update = {2026, 2, 20, 0, 0, 0};
  std::vector<long> read;
  // The headers are made on request, so a count of 100000 costs nothing here. Because read keeps
  // the order of the calls, the comparison below fails on an extra read as well as on a changed
  // order.
  AgePurge age = AgePurgeOf(10, start, &update, 100000, [&](long n) {
    read.push_back(n);
    return HeaderDated(n <= 3 ? kOld : kNew);
  });
  // Records 2 and 3 go. Record 4 has to be read too, as only its date shows that the run has
  // ended.
  EXPECT_EQ(age.older, 2);
  // The newest record for the guard, then records 2 to 4.
  EXPECT_EQ(read, (std::vector<long>{100000, 2, 3, 4}));
}

}  // namespace
