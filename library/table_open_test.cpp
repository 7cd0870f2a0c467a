// Table opening and record locking with waits: the timing of retries, wait
// messages and wait lines against another node holding the table or record,
// measured in pauses of the fake keyboard rather than in real minutes.
#include "library/table_open.h"

#include <functional>
#include <utility>

#include "library/library_test_support.h"
#include "library/table_layouts.h"
#include "tables/lock_layout.h"

namespace {

using testsupport::LockHolder;

class TableOpenTest : public testsupport::SystemDirTest {
 protected:
  void SetUp() override {
    SystemDirTest::SetUp();
    tables::SelectSlot(1);
    MAKE_DBF(kNodeLayout);  // NETNODE, for the log lines and as a table with records
    tables::CloseAll();
    tables::SelectSlot(1);
    MAKE_DBF(kEventsLayout);  // events, the table the tests wait for
    tables::CloseAll();
  }
  // The texts of the log lines, without their date stamps.
  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    std::string log = Log();
    for (size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
      std::string line = log.substr(start, end - start);
      texts.push_back(line.substr(0, 1) + line.substr(31));
    }
    return texts;
  }
};

TEST_F(TableOpenTest, OpensAtOnceInTheGivenSlot) {
  EXPECT_TRUE(USE_UDF("NETNODE", false, 2));
  EXPECT_EQ(tables::CurrentSlot(), 2);
  EXPECT_TRUE(USE_UDF("events", false));  // no slot: slot 1
  EXPECT_EQ(tables::CurrentSlot(), 1);
  EXPECT_EQ(keys_.pauses, 0);
  EXPECT_EQ(Log(), "");
}

TEST_F(TableOpenTest, SharedOpenIsNotDelayedByAnotherSharedOpen) {
  LockHolder other("EVENTS.DBF", tables::kShareLockByte, 1, false);
  EXPECT_TRUE(USE_UDF("events", false));
  EXPECT_EQ(keys_.pauses, 0);
}

// Attempt, one pause, attempt, then the first message and wait line at once;
// from there a wait line after every 60 pauses.
TEST_F(TableOpenTest, RefusedOpenWaitsWithWaitLinesEachMinute) {
  struct Case {
    int release_at;
    std::vector<std::string> lines;
  } cases[] = {
      {3, {"         0# Min to OPEN events"}},
      {150,
       {"         0# Min to OPEN events", "         1# Min to OPEN events",
        "         2# Min to OPEN events"}},
  };
  for (const Case& c : cases) {
    std::ofstream("ACTIVITY.LOG", std::ios::trunc);
    keys_.pauses = 0;
    LockHolder other("EVENTS.DBF", tables::kShareLockByte, 1, true);
    keys_.on_pause = [&](int pause) {
      if (pause == c.release_at) other.Release();
    };
    EXPECT_TRUE(USE_UDF("events", true));
    EXPECT_EQ(keys_.pauses, c.release_at);
    EXPECT_EQ(LogTexts(), c.lines);
    tables::CloseTable();
  }
}

TEST_F(TableOpenTest, LockedRecordWaitsWithAWaitLineEachMinute) {
  struct Case {
    int release_at;
    std::vector<std::string> lines;
  } cases[] = {
      {30, {}},
      {61, {"         1# Min to lock A RECORD"}},
  };
  for (const Case& c : cases) {
    std::ofstream("ACTIVITY.LOG", std::ios::trunc);
    keys_.pauses = 0;
    ASSERT_TRUE(USE_UDF("NETNODE", false));
    tables::GoTo(5);
    LockHolder other("NETNODE.DBF", tables::kRecordLockBase + 5, 1, true);
    keys_.on_pause = [&](int pause) {
      if (pause == c.release_at) other.Release();
    };
    EXPECT_TRUE(RLOK());
    EXPECT_EQ(keys_.pauses, c.release_at);
    EXPECT_EQ(LogTexts(), c.lines);
    tables::CloseTable();
  }
}

TEST_F(TableOpenTest, MissingTableIsNotWaitedFor) {
  try {
    USE_UDF("nosuch", false);
    FAIL() << "the run went on";
  } catch (const platform::ProgramEnded& end) {
    EXPECT_EQ(end.status, platform::kExitErrorReport);
  }
  EXPECT_EQ(keys_.pauses, 0);
}

TEST_F(TableOpenTest, FatalTableErrorLogsAndEnds) {
  try {
    DBF_ERR("MSGDEF");
    FAIL() << "the run went on";
  } catch (const platform::ProgramEnded& end) {
    EXPECT_EQ(end.status, platform::kExitFatalTable);
  }
  EXPECT_EQ(Log(), "# 19 Dec 05:31:10 VORN  NODE: 0Open err MSGDEF\r\n");
}

// Another node holding the header lock for two minutes and more by the clock:
// the append waits, and each minute a wait line goes to the activity log.
TEST_F(TableOpenTest, HeaderLockWaitLogsAWaitLineEachMinute) {
  class StepClock : public testsupport::FixedClock {
   public:
    int64_t MonotonicMillis() override {
      millis += 10000;
      if (millis >= 130000 && release) std::exchange(release, nullptr)();
      return millis;
    }
    std::function<void()> release;
  } clock;
  platform::SetClock(&clock);
  LogHeaderLockWaits();
  EXPECT_TRUE(USE_UDF("events", false));
  LockHolder other("EVENTS.DBF", tables::kHeaderLockByte, 1, true);
  clock.release = [&] { other.Release(); };
  tables::AppendBlank();
  tables::ReplaceText("EVTSTART", "05:00");
  tables::Commit();
  tables::SetHeaderWaitLine(nullptr);
  platform::SetClock(&clock_);
  EXPECT_EQ(tables::RecCount(), 1);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"         1# Min to lock HEADER events.dbf",
                                                  "         2# Min to lock HEADER events.dbf"}));
}

}  // namespace
