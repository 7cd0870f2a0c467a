// Locks and share modes against a second process holding classic POSIX locks
// (as another node's program does) and between two slots of this program,
// which refuse each other as two programs do under DOS.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/doubles/forwarding_files.h"
#include "platform/files.h"
#include "tables/engine_test_support.h"
#include "tables/lock_layout.h"
#include "tables/table_check.h"
#include "tables/table_engine.h"

namespace tables {
namespace {

using testing::LockHolder;

class TableLocksTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    testing::MakeMessageBase(dir_ / "new_stru", dir_ / "MESSAGES");
    for (int i = 0; i < 3; ++i) {
      AppendBlank();
      ReplaceText("HEADER", "message " + std::to_string(i + 1));
    }
    CloseTable();
    dbf_ = dir_ / "MESSAGES.DBF";
  }
  std::string dbf_;
};

TEST_F(TableLocksTest, RecordHeldByAnotherProgramIsRefusedUntilReleased) {
  ASSERT_TRUE(OpenTable(dbf_, false));
  GoTo(2);
  LockHolder other(dir_, dbf_, kRecordLockBase + 2, 1, "write");
  ASSERT_TRUE(other.held());
  EXPECT_FALSE(LockRecord());
  EXPECT_EQ(testing::ErrorReportOf([] { ReplaceText("HEADER", "x"); }).find("Lock required") !=
                std::string::npos,
            true);
  GoTo(3);
  EXPECT_TRUE(LockRecord());  // the neighbour is free
  GoTo(2);
  other.Release();
  EXPECT_TRUE(LockRecord());
  ReplaceText("HEADER", "changed");
  Commit();
  GoTo(2);
  EXPECT_EQ(FieldText("HEADER").substr(0, 7), "changed");
}

TEST_F(TableLocksTest, ExclusiveOpenOfAnotherProgramRefusesTheOpen) {
  {
    LockHolder other(dir_, dbf_, kShareLockByte, 1, "write");
    ASSERT_TRUE(other.held());
    EXPECT_FALSE(OpenTable(dbf_, false));
    EXPECT_TRUE(OpenFailed());
    EXPECT_FALSE(SlotInUse());
  }
  EXPECT_TRUE(OpenTable(dbf_, false));
  EXPECT_FALSE(OpenFailed());
  // A record lock of another program refuses an exclusive open too.
  LockHolder other(dir_, dbf_, kRecordLockBase + 1, 1, "write");
  ASSERT_TRUE(other.held());
  SelectSlot(2);
  EXPECT_FALSE(OpenTable(dbf_, true));
  EXPECT_TRUE(OpenFailed());
}

TEST_F(TableLocksTest, TwoSlotsRefuseEachOtherAsTwoPrograms) {
  struct Case {
    bool first_exclusive, second_exclusive, second_opens;
  };
  for (Case c : {Case{true, false, false}, Case{false, true, false}, Case{true, true, false},
                 Case{false, false, true}}) {
    SelectSlot(1);
    ASSERT_TRUE(OpenTable(dbf_, c.first_exclusive));
    SelectSlot(2);
    EXPECT_EQ(OpenTable(dbf_, c.second_exclusive), c.second_opens)
        << c.first_exclusive << c.second_exclusive;
    CloseAll();
  }
  // Two shared slots: a record locked in one is refused in the other, and
  // closing the other slot leaves the first one's lock in place.
  SelectSlot(1);
  ASSERT_TRUE(OpenTable(dbf_, false));
  GoTo(1);
  ASSERT_TRUE(LockRecord());
  SelectSlot(2);
  ASSERT_TRUE(OpenTable(dbf_, false));
  EXPECT_FALSE(LockRecord());
  CloseTable();
  SelectSlot(3);
  ASSERT_TRUE(OpenTable(dbf_, false));
  EXPECT_FALSE(LockRecord());
}

TEST_F(TableLocksTest, SharedAppendsOfTwoOpensInterleaveAndStayLocked) {
  SelectSlot(1);
  ASSERT_TRUE(OpenTable(dbf_, false));
  SelectSlot(2);
  ASSERT_TRUE(OpenTable(dbf_, false));
  SelectSlot(1);
  AppendBlank();
  ReplaceText("HEADER", "from one");
  ReplaceText("BODY", "body one");
  SelectSlot(2);
  AppendBlank();  // written first: it takes record 4
  ReplaceText("HEADER", "from two");
  ReplaceText("BODY", "body two");
  Commit();
  EXPECT_EQ(RecNo(), 4);
  SelectSlot(1);
  Commit();
  EXPECT_EQ(RecNo(), 5);
  EXPECT_EQ(RecCount(), 5);
  SelectSlot(2);
  EXPECT_EQ(RecCount(), 5);
  GoTo(5);
  EXPECT_FALSE(LockRecord());  // slot 1 holds its appended record
  EXPECT_EQ(FieldText("BODY"), "body one");
  GoTo(4);
  EXPECT_EQ(FieldText("BODY"), "body two");
}

// The header lock held by another program is awaited, not refused: the
// append's Commit returns only after the other program let go, and nothing
// of the record reached the table while it held the lock.
TEST_F(TableLocksTest, AppendWaitsForTheHeaderLockOfAnotherProgram) {
  ASSERT_TRUE(OpenTable(dbf_, false));
  LockHolder other(dir_, dbf_, kHeaderLockByte, 1, "write");
  ASSERT_TRUE(other.held());
  AppendBlank();
  ReplaceText("HEADER", "late");
  std::atomic<bool> released{false};
  std::string size_while_held;
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size_while_held = testing::ReadBytes(dbf_).substr(4, 4);  // the record count
    released = true;
    other.Release();
  });
  Commit();
  const bool waited = released;
  releaser.join();
  EXPECT_TRUE(waited) << "the append did not wait for the header lock";
  EXPECT_EQ(size_while_held, std::string("\x03\0\0\0", 4));
  EXPECT_EQ(RecNo(), 4);
  EXPECT_EQ(RecCount(), 4);
  GoTo(4);
  EXPECT_EQ(FieldText("HEADER").substr(0, 4), "late");
}

// A clock whose every reading is 20 seconds after the last: a header lock
// waited for a few moments has waited minutes by this clock.
class TwentySecondsPerReading : public platform::Clock {
 public:
  platform::LocalTime Now() override { return {}; }
  int64_t MonotonicMillis() override { return millis_ += 20000; }

 private:
  int64_t millis_ = 0;
};

// A wait for the header lock hands on a wait line each minute; the holder
// lets go after the second one, and the append is then written.
TEST_F(TableLocksTest, HeaderLockWaitHandsOnItsMinutes) {
  ASSERT_TRUE(OpenTable(dbf_, false));
  LockHolder other(dir_, dbf_, kHeaderLockByte, 1, "write");
  ASSERT_TRUE(other.held());
  TwentySecondsPerReading clock;
  platform::SetClock(&clock);
  std::vector<std::string> lines;
  SetHeaderWaitLine([&](long minutes, const std::string& table) {
    lines.push_back(std::to_string(minutes) + " " + table);
    if (minutes == 2) testing::WriteBytes(dir_ / "release.flag", "");
  });
  AppendBlank();
  ReplaceText("HEADER", "waited");
  Commit();
  SetHeaderWaitLine(nullptr);
  platform::SetClock(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"1 " + dbf_, "2 " + dbf_}));
  EXPECT_EQ(RecCount(), 4);
}

// Another node's trim commits between this open and its share lock: TEMP.DBF
// (held by that node until then) is renamed over MESSAGES.DBF, as an R pass
// does while an L pass waits for the base. The open finds that the name now
// names another file and opens that one: the new base, not the old one. The
// check's open does the same.
TEST_F(TableLocksTest, OpenThatMeetsACommittedTrimOpensTheNewBase) {
  testing::MakeMessageBase(dir_ / "new_stru", dir_ / "TEMP");
  AppendBlank();
  ReplaceText("HEADER", "the compacted copy");
  ReplaceText("BODY", "its memo");
  CloseTable();
  class CommitBeforeTheLock : public platform::ForwardingFileSystem {
   public:
    explicit CommitBeforeTheLock(const std::string& dir) : dir_(dir) {}
    platform::LockResult Lock(platform::Handle h, int64_t offset, int64_t length,
                              platform::LockKind kind) override {
      if (offset == kShareLockByte && !committed) {
        committed = true;
        platform::HostFs().Rename(dir_ + "/TEMP.DBT", dir_ + "/MESSAGES.DBT");
        platform::HostFs().Rename(dir_ + "/TEMP.DBF", dir_ + "/MESSAGES.DBF");
      }
      return ForwardingFileSystem::Lock(h, offset, length, kind);
    }
    bool committed = false;

   private:
    std::string dir_;
  } files(dir_.path());
  platform::SetFs(&files);
  const bool opened = OpenTable(dbf_, false);
  platform::SetFs(nullptr);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(files.committed);
  EXPECT_EQ(RecCount(), 1);
  EXPECT_EQ(FieldText("HEADER").substr(0, 18), "the compacted copy");
  EXPECT_EQ(FieldText("BODY"), "its memo");
  AppendBlank();  // and appends to it
  ReplaceText("HEADER", "loaded after the commit");
  Commit();
  CloseTable();
  ASSERT_TRUE(OpenTable(dbf_, false));
  EXPECT_EQ(RecCount(), 2);
  CloseTable();

  // The check's open, the same way: another copy, of three records,
  // committed over the base of two, finds the copy.
  testing::MakeMessageBase(dir_ / "new_stru", dir_ / "TEMP");
  for (const char* header : {"copy 1", "copy 2", "copy 3"}) {
    AppendBlank();
    ReplaceText("HEADER", header);
  }
  CloseTable();
  files.committed = false;
  platform::SetFs(&files);
  TableCheck check;
  int error = 0;
  const CheckOpen open = check.Open(platform::HostPath(dbf_), &error);
  platform::SetFs(nullptr);
  ASSERT_EQ(open, CheckOpen::kOpen);
  EXPECT_TRUE(files.committed);
  check.Inspect(false);
  EXPECT_EQ(check.records(), 3);
}

// A record mended in place waits while another program holds its lock, and
// is written once that program lets go; the record is not touched meanwhile.
TEST_F(TableLocksTest, RecordRewrittenInPlaceWaitsForAnotherProgramsLock) {
  ASSERT_TRUE(OpenTable(dbf_, false));
  HoldHeader();
  const std::string before = testing::ReadBytes(dbf_);
  LockHolder other(dir_, dbf_, kRecordLockBase + 2, 1, "write");
  ASSERT_TRUE(other.held());
  std::string while_held;
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    while_held = testing::ReadBytes(dbf_);
    other.Release();
  });
  RewriteRecordAt(2, {{"HEADER", "mended"}, {"BODY", "the mended body"}});
  releaser.join();
  ReleaseHeader();
  EXPECT_EQ(while_held, before);
  GoTo(2);
  EXPECT_EQ(FieldText("HEADER").substr(0, 7), "mended ");
  EXPECT_EQ(FieldText("BODY"), "the mended body");
  GoTo(3);
  EXPECT_EQ(FieldText("HEADER").substr(0, 10), "message 3 ");
}

}  // namespace
}  // namespace tables
