// The one wait: its lines go to the caller's receiver, never to the log by
// themselves, in the rhythm of one-second pauses and minute marks.
#include "library/waits.h"

#include "library/library_test_support.h"
#include "library/table_layouts.h"
#include "tables/lock_layout.h"

namespace {

using testsupport::LockHolder;

// Runs the waits against a lock held by another holder, with the fake keyboard counting pauses in
// place of real seconds. A pause callback releases the lock at a chosen count, and the wait lines
// collect in lines_. NETNODE is created and closed in SetUp, so each test opens it afresh.
class WaitsTest : public testsupport::SystemDirTest {
 protected:
  void SetUp() override {
    SystemDirTest::SetUp();
    tables::SelectSlot(1);
    MAKE_DBF(kNodeLayout);
    tables::CloseAll();
  }
  std::vector<std::string> lines_;
  WaitLine keep_ = [this](const std::string& text) { lines_.push_back(text); };
};

TEST_F(WaitsTest, OpenWaitHandsItsLinesToTheCaller) {
  LockHolder other("NETNODE.DBF", tables::kShareLockByte, 1, true);
  keys_.on_pause = [&](int pause) {
    // The first minute mark follows pause 1 and the second pause 61; the release in pause 62 lets
    // the next attempt succeed before a third.
    if (pause == 62) other.Release();
  };
  WaitToOpen("NETNODE", false, 4, keep_);
  EXPECT_EQ(tables::CurrentSlot(), 4);
  EXPECT_TRUE(tables::SlotInUse());
  EXPECT_EQ(keys_.pauses, 62);
  EXPECT_EQ(lines_, (std::vector<std::string>{"         0# Min to OPEN NETNODE",
                                              "         1# Min to OPEN NETNODE"}));
  EXPECT_EQ(Log(), "");  // the wait itself writes nothing to the log
}

TEST_F(WaitsTest, LockWaitHandsItsLinesToTheCaller) {
  tables::SelectSlot(1);
  ASSERT_TRUE(tables::OpenTable("NETNODE", false));
  tables::GoTo(10);
  // The lock byte must belong to the current record, 10, or WaitToLock would not be refused.
  LockHolder other("NETNODE.DBF", tables::kRecordLockBase + 10, 1, true);
  keys_.on_pause = [&](int pause) {
    // A lock wait has its marks after pauses 60 and 120, without the early mark of an open.
    if (pause == 121) other.Release();
  };
  WaitToLock(keep_);
  EXPECT_EQ(keys_.pauses, 121);
  EXPECT_EQ(lines_, (std::vector<std::string>{"         1# Min to lock A RECORD",
                                              "         2# Min to lock A RECORD"}));
  EXPECT_EQ(Log(), "");
}

TEST_F(WaitsTest, NoWaitNoLine) {
  WaitToOpen("NETNODE", false, 1, keep_);
  tables::GoTo(3);
  WaitToLock(keep_);
  EXPECT_EQ(keys_.pauses, 0);
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
