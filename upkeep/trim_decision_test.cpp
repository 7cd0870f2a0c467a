// The R pass's decisions for an area from the facts of its files: the kill
// number by the count or the age, the records kept, the room to compact, and
// the last-read pointers.
#include "upkeep/trim_decision.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// A header dated date_text.
std::string HeaderDated(const std::string& date_text) {
  std::string header(190, ' ');
  header.replace(kDateTextOffset, kDateTextWidth, std::string(kDateTextWidth, '\0'));
  header.replace(kDateTextOffset, date_text.size(), date_text);
  return header;
}

// msg_cnt records, the first `old` after record 1 written long before the
// start (1 March 2026), the rest the day before it; room to compact.
TrimFacts Facts(int64_t msg_cnt, double max, double maxdays, long old) {
  TrimFacts f;
  f.msg_cnt = msg_cnt;
  f.max = max;
  f.maxdays = maxdays;
  f.start = {2026, 3, 1, 5, 30, 0};
  f.has_update_date = true;
  f.update_date = {2026, 2, 28, 0, 0, 0};
  f.header_of = [old](long n) {
    return HeaderDated(n >= 2 && n <= old + 1 ? "01 Jan 26  00:00:00" : "28 Feb 26  12:00:00");
  };
  f.marked = [](long) { return false; };
  f.base_size = 10000;
  f.free_space = 1000000;
  return f;
}

struct KillCase {
  const char* what;
  int64_t msg_cnt;
  double max;
  double maxdays;
  long old;
  bool trim;
  int64_t killno;
  KillReason why;
  int64_t kept;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.what; }

class KillTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(KillTest, TheLargerKillNumberWins) {
  const KillCase& c = GetParam();
  TrimDecision d = DecideTrim(Facts(c.msg_cnt, c.max, c.maxdays, c.old));
  EXPECT_EQ(d.MSG_CNT, c.msg_cnt);
  EXPECT_EQ(d.count_kill, static_cast<int64_t>(c.msg_cnt - c.max));
  EXPECT_EQ(d.trim, c.trim);
  EXPECT_EQ(d.KILLNO, c.killno);
  EXPECT_EQ(d.why, c.why);
  EXPECT_EQ(d.kept, c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KillTest,
    ::testing::Values(
        KillCase{"the count alone, no MAXDAYS", 110, 100, 0, 30, true, 10, KillReason::kCount, 101},
        KillCase{"the count larger than the age", 110, 100, 30, 5, true, 10, KillReason::kCount,
                 101},
        KillCase{"the age larger than the count", 110, 100, 30, 20, true, 21, KillReason::kAge, 90},
        KillCase{"both the same: the count", 110, 100, 30, 9, true, 10, KillReason::kCount, 101},
        KillCase{"the age alone, under the maximum", 50, 100, 30, 7, true, 8, KillReason::kAge, 43},
        KillCase{"nothing old, under the maximum: quiet", 50, 100, 30, 0, false, -50,
                 KillReason::kNone, 50},
        KillCase{"exactly MAX + 1 records, nothing old: quiet", 101, 100, 30, 0, false, 1,
                 KillReason::kNone, 101},
        KillCase{"every record but the first old", 50, 100, 30, 49, true, 50, KillReason::kAge, 1},
        KillCase{"MAXDAYS negative: the count alone", 50, 100, -1, 49, false, -50,
                 KillReason::kNone, 50}));

TEST(DecideTrim, RecordsMarkedDeletedAreNotKept) {
  TrimFacts f = Facts(20, 10, 0, 0);
  const std::set<long> marked = {1, 5, 12, 20};  // 5 lies in the kill range
  f.marked = [&marked](long n) { return marked.count(n) > 0; };
  TrimDecision d = DecideTrim(f);
  EXPECT_EQ(d.KILLNO, 10);
  EXPECT_EQ(d.kept, 20 - 9 - 3);
  // Counted at once over the ranges kept, as the R pass counts them, the
  // same; nothing is asked of the records that go.
  f.marked = [](long) {
    ADD_FAILURE() << "a record asked for one by one";
    return false;
  };
  f.marked_in = [&marked](long first, long last) {
    EXPECT_FALSE(first <= 10 && last >= 2) << first << ".." << last;
    long n = 0;
    for (long m : marked) n += m >= first && m <= last ? 1 : 0;
    return n;
  };
  EXPECT_EQ(DecideTrim(f).kept, 20 - 9 - 3);
}

TEST(DecideTrim, RoomToCompact) {
  TrimFacts f = Facts(110, 100, 0, 0);
  f.free_space = f.base_size + 4096;  // not strictly more
  EXPECT_FALSE(DecideTrim(f).can_pack);
  f.free_space = f.base_size + 4097;
  EXPECT_TRUE(DecideTrim(f).can_pack);
  f.free_space = -1;  // could not be told
  EXPECT_FALSE(DecideTrim(f).can_pack);
  f.free_space = 1000000;
  f.last_read_readable = false;
  EXPECT_FALSE(DecideTrim(f).can_pack);
}

TEST(DecideTrim, LastReadPointersFollowTheAgesKillNumber) {
  // 30 old records after record 1: KILLNO 31 by age, over the count's 10.
  TrimFacts f = Facts(110, 100, 30, 30);
  f.user_text = "John Smith   50\r\nMary Jones   31\r\nAl Bee   33\r\n";
  f.area_file = true;
  f.area_text = std::string("\x01\x00\x32\x00", 4);  // pointer 50
  TrimDecision d = DecideTrim(f);
  ASSERT_EQ(d.KILLNO, 31);
  const std::vector<UserEntry> users(d.users.begin(), d.users.end());
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0].NEWMESSAGE, 20);
  EXPECT_TRUE(users[1].purged);
  EXPECT_EQ(users[2].NEWMESSAGE, 3);
  EXPECT_TRUE(d.user_rewritten);
  EXPECT_EQ(d.users.XUSERS(), "John Smith   20\r\n\r\nAl Bee    3\r\n");
  EXPECT_TRUE(d.area_file);
  EXPECT_EQ(d.area_old, 50);
  EXPECT_EQ(d.area_new, 20);
  EXPECT_EQ(d.area_bytes, std::string("\x6e\x00\x14\x00", 4));  // 110, 20
}

TEST(DecideTrim, WithoutATrimNothingIsRewritten) {
  TrimFacts f = Facts(50, 100, 30, 0);
  f.user_text = "John Smith   50\r\n";
  f.area_file = true;
  f.area_text = std::string("\x01\x00\x32\x00", 4);
  TrimDecision d = DecideTrim(f);
  EXPECT_FALSE(d.trim);
  EXPECT_EQ(d.users.size(), 1u);
  EXPECT_FALSE(d.user_rewritten);
  EXPECT_EQ(d.users.XUSERS(), "");
  EXPECT_EQ(d.area_old, 50);
  EXPECT_EQ(d.area_new, 50);
  EXPECT_EQ(d.area_bytes, "");
}

TEST(DecideTrim, AClockSetWrongPurgesNothingByAge) {
  TrimFacts f = Facts(50, 100, 30, 20);
  f.update_date = {2026, 3, 2, 0, 0, 0};  // the base changed after the clock's today
  TrimDecision d = DecideTrim(f);
  EXPECT_EQ(d.age.refusal, AgeRefusal::kClockBeforeBase);
  EXPECT_FALSE(d.trim);
  // With a count to trim, the count alone decides.
  f.msg_cnt = 110;
  d = DecideTrim(f);
  EXPECT_TRUE(d.trim);
  EXPECT_EQ(d.KILLNO, 10);
  EXPECT_EQ(d.why, KillReason::kCount);
}

}  // namespace
