// The activity log: line layout byte for byte, the threshold, the silent
// losses, the record-10 lock and the queued lines of a waiting writer.
#include "library/activity_log.h"

#include "library/library_test_support.h"
#include "library/table_layouts.h"
#include "library/table_open.h"
#include "tables/lock_layout.h"

namespace {

using testsupport::LockHolder;

class ActivityLogTest : public testsupport::SystemDirTest {
 protected:
  void SetUp() override {
    SystemDirTest::SetUp();
    tables::SelectSlot(1);
    MAKE_DBF(kNodeLayout);  // NETNODE with its ten records
    tables::CloseAll();
  }
};

TEST_F(ActivityLogTest, LinesByteForByte) {
  struct Case {
    int day, month;
    std::string text, line;
  } cases[] = {
      {19, 12, "* MSGLOAD Started loading at 05:30:02",
       "* 19 Dec 05:31:10 VORN  NODE: 0 MSGLOAD Started loading at 05:30:02\r\n"},
      {5, 5, "#Open err NETNODE", "# 05 May 05:31:10 VORN  NODE: 0Open err NETNODE\r\n"},
      {1, 1, "*", "* 01 Jan 05:31:10 VORN  NODE: 0\r\n"},
      {19, 12, "         0# Min to OPEN MSGDEF",
       "  19 Dec 05:31:10 VORN  NODE: 0        0# Min to OPEN MSGDEF\r\n"},
  };
  std::string expected;
  for (const Case& c : cases) {
    clock_.day = c.day;
    clock_.month = c.month;
    LOGIT(4, c.text);
    expected += c.line;
  }
  EXPECT_EQ(Log(), expected);
}

// A line written as midnight passes shows one moment: the clock is read once
// for the date and the time of the line.
TEST_F(ActivityLogTest, LineReadsTheClockOnce) {
  class PassingMidnight : public platform::Clock {
   public:
    platform::LocalTime Now() override {
      return reads++ == 0 ? platform::LocalTime{31, 12, "23:59:59"}
                          : platform::LocalTime{1, 1, "00:00:00"};
    }
    int64_t MonotonicMillis() override { return 0; }
    int reads = 0;
  } clock;
  platform::SetClock(&clock);
  LOGIT(4, "* MSGLOAD Finished loading at 23:59:58");
  EXPECT_EQ(Log(), "* 31 Dec 23:59:59 VORN  NODE: 0 MSGLOAD Finished loading at 23:59:58\r\n");
  EXPECT_EQ(clock.reads, 1);
  platform::SetClock(&clock_);
}

TEST_F(ActivityLogTest, ThresholdAndSilentLosses) {
  Context().LOGLEVEL = 4.5;
  LOGIT(4, "* not written");
  EXPECT_EQ(Log(), "");
  // At level 5 the node table is not even opened: its absence does no harm.
  std::filesystem::remove("NETNODE.DBF");
  Context().LOGLEVEL = 5;
  LOGIT(4, "* not written");
  EXPECT_EQ(Log(), "");
}

TEST_F(ActivityLogTest, EmptyLogNameOrMissingLogLosesTheLineQuietly) {
  Context().LOGPATH = "";
  EXPECT_TRUE(LOGIT(4, "* lost"));
  Context().LOGPATH = "NOSUCH.LOG";
  EXPECT_TRUE(LOGIT(4, "* lost"));
  EXPECT_FALSE(std::filesystem::exists("NOSUCH.LOG"));  // never created
}

TEST_F(ActivityLogTest, MissingNodeTableEndsTheRunAtTheFirstLine) {
  std::filesystem::remove("NETNODE.DBF");
  try {
    LOGIT(4, "* line");
    FAIL() << "the run went on";
  } catch (const platform::ProgramEnded& end) {
    EXPECT_EQ(end.status, platform::kExitErrorReport);
  }
}

TEST_F(ActivityLogTest, GivesBackTheCallersSlot) {
  tables::SelectSlot(2);
  LOGIT(4, "* one");
  EXPECT_EQ(tables::CurrentSlot(), 2);
  Context().LOGLEVEL = 5;
  LOGIT(4, "* two");
  EXPECT_EQ(tables::CurrentSlot(), 2);
}

// While another writer holds record 10 for over a minute, the wait line is
// queued and written before the waiting line, both under one lock.
TEST_F(ActivityLogTest, WaitLinesOfTheLogLockAreQueued) {
  LockHolder other("NETNODE.DBF", tables::kRecordLockBase + 10, 1, true);
  keys_.on_pause = [&](int pause) {
    if (pause == 61) other.Release();
  };
  LOGIT(4, "* outer line");
  EXPECT_EQ(Log(),
            "  19 Dec 05:31:10 VORN  NODE: 0        1# Min to lock A RECORD\r\n"
            "* 19 Dec 05:31:10 VORN  NODE: 0 outer line\r\n");
}

TEST_F(ActivityLogTest, WaitLinesOfTheNodeTableAreQueued) {
  LockHolder other("NETNODE.DBF", tables::kShareLockByte, 1, true);
  keys_.on_pause = [&](int pause) {
    if (pause == 2) other.Release();
  };
  LOGIT(4, "* outer line");
  EXPECT_EQ(Log(),
            "  19 Dec 05:31:10 VORN  NODE: 0        0# Min to OPEN NETNODE\r\n"
            "* 19 Dec 05:31:10 VORN  NODE: 0 outer line\r\n");
}

// A node table of fewer than ten records still serialises the log on the
// lock byte of record 10, the one every node takes.
TEST_F(ActivityLogTest, ShortNodeTableStillLocksRecordTen) {
  std::filesystem::remove("NETNODE.DBF");
  tables::SelectSlot(1);
  MAKE_DBF(kEventsLayout);  // an empty table in place of the node table
  tables::CloseAll();
  std::filesystem::rename("EVENTS.DBF", "NETNODE.DBF");
  LockHolder other("NETNODE.DBF", tables::kRecordLockBase + 10, 1, true);
  keys_.on_pause = [&](int pause) {
    if (pause == 61) other.Release();
  };
  LOGIT(4, "* outer line");
  EXPECT_EQ(keys_.pauses, 61);
  EXPECT_EQ(Log(),
            "  19 Dec 05:31:10 VORN  NODE: 0        1# Min to lock A RECORD\r\n"
            "* 19 Dec 05:31:10 VORN  NODE: 0 outer line\r\n");
}

// The last line of a stopped run: written under the record-10 lock as any
// line, the caller's slot given back, the threshold kept.
TEST_F(ActivityLogTest, LastLineIsWrittenAsAnyLine) {
  tables::SelectSlot(2);
  EXPECT_TRUE(LogLastLine(4, "* VADIZOD Stopped by signal 15 (SIGTERM) at 05:31:09", 3000));
  EXPECT_EQ(tables::CurrentSlot(), 2);
  EXPECT_EQ(Log(),
            "* 19 Dec 05:31:10 VORN  NODE: 0 VADIZOD Stopped by signal 15 (SIGTERM) at 05:31:09"
            "\r\n");
  Context().LOGLEVEL = 5;
  std::filesystem::remove("NETNODE.DBF");
  EXPECT_TRUE(LogLastLine(4, "* not written", 3000));
  EXPECT_EQ(tables::CurrentSlot(), 2);
}

// While another writer keeps record 10, or the node table, the last line
// waits until its deadline and is given up: no line, no wait line, no end
// of the run. A missing node table gives it up at once, without the error
// report that ends a run at its first line.
TEST_F(ActivityLogTest, LastLineIsGivenUpWhenTheLogCannotBeHadInTime) {
  struct Case {
    const char* what;
    long long offset;
  } cases[] = {
      {"record 10 held", tables::kRecordLockBase + 10},
      {"node table held exclusively", tables::kShareLockByte},
  };
  for (const Case& c : cases) {
    LockHolder other("NETNODE.DBF", c.offset, 1, true);
    keys_.pauses = 0;
    clock_.millis = 0;
    EXPECT_FALSE(LogLastLine(4, "* given up", 3000)) << c.what;
    EXPECT_GE(clock_.millis, 3000) << c.what;  // it waited until its deadline
    EXPECT_GT(keys_.pauses, 0) << c.what;
    EXPECT_EQ(Log(), "") << c.what;
    tables::SelectSlot(kNodeSlot);
    EXPECT_FALSE(tables::SlotInUse()) << c.what;  // the node table closed again
  }
  std::filesystem::remove("NETNODE.DBF");
  keys_.pauses = 0;
  EXPECT_FALSE(LogLastLine(4, "* given up", 3000));
  EXPECT_EQ(keys_.pauses, 0);
  EXPECT_EQ(Log(), "");
}

TEST_F(ActivityLogTest, ElapsedTimeLines) {
  struct Case {
    const char *start, *end, *line;
  } cases[] = {
      {"23:59:50", "00:00:10", "* MSGLOAD Elapsed Time = 20 seconds"},
      {"05:00:00", "05:00:00", "* MSGLOAD Elapsed Time = 0 seconds"},
      {"05:00:00", "05:01:00", "* MSGLOAD Elapsed Time = 60 seconds"},
      {"05:00:00", "05:01:01", "* MSGLOAD Elapsed Time = 1 minutes, 1 seconds"},
      {"05:00:00", "05:02:05", "* MSGLOAD Elapsed Time = 2 minutes, 4 seconds"},
      {"05:00:00", "06:00:00", "* MSGLOAD Elapsed Time = 60 minutes, 0 seconds"},
  };
  std::string expected;
  for (const Case& c : cases) {
    Context().STARTTIME = c.start;
    Context().ENDTIME = c.end;
    Context().HEAD = "MSGLOAD";
    LOGME();
    expected += "* 19 Dec 05:31:10 VORN  NODE: 0" + std::string(c.line).substr(1) + "\r\n";
  }
  EXPECT_EQ(Log(), expected);
}

}  // namespace
