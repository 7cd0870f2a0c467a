// The engine under failing file calls (platform/faulty_files.h): a lock that
// cannot be asked for is an error, not a busy record; a failed write ends the
// run once, and the end's closing of the tables does not try it again.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/doubles/faulty_files.h"
#include "platform/files.h"
#include "tables/engine_test_support.h"
#include "tables/table_engine.h"

namespace tables {
namespace {

using platform::FaultKind;
using testing::ErrorReportOf;

class EngineFaultsTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    base_ = dir_ / "MESSAGES";
    testing::MakeMessageBase(dir_ / "new_stru", base_);
    AppendBlank();
    ReplaceText("HEADER", "first");
    ReplaceText("BODY", "the first body");
    CloseTable();
    platform::SetFs(&faulty_);
  }
  void TearDown() override {
    faulty_.Disarm();
    CloseAll();
    platform::SetFs(nullptr);
    EngineTest::TearDown();
  }
  // What became of work run with the nth read failing once.
  struct ReadFaultRun {
    bool ended = false;  // the run ended with the error report
    std::string report;  // what it wrote on standard error
    int faults = 0;      // 0: the work made fewer than nth reads
  };
  template <typename Work>
  ReadFaultRun WithNthReadFailing(int nth, Work work) {
    ReadFaultRun run;
    faulty_.Arm(FaultKind::kRead, nth, false);
    ::testing::internal::CaptureStderr();
    try {
      work();
    } catch (const platform::ProgramEnded&) {
      run.ended = true;
    }
    run.report = ::testing::internal::GetCapturedStderr();
    run.faults = faulty_.Faults();
    faulty_.Disarm();
    CloseAll();
    return run;
  }
  std::string base_;
  platform::FaultyFileSystem faulty_;
};

TEST_F(EngineFaultsTest, FaultyFileSystemFailsTheNthCallOnceOrEveryTime) {
  const std::string file = dir_ / "x";
  platform::Handle h = platform::kNoHandle;
  ASSERT_EQ(faulty_.Create(file, &h), platform::kDosOk);
  faulty_.Arm(FaultKind::kWrite, 2, false);
  EXPECT_TRUE(faulty_.WriteAt(h, 0, "ab", 2));
  EXPECT_FALSE(faulty_.WriteAt(h, 2, "cdef", 4));  // half of it lands
  EXPECT_TRUE(faulty_.WriteAt(h, 6, "g", 1));
  EXPECT_EQ(faulty_.Faults(), 1);
  faulty_.Arm(FaultKind::kWrite, 1, true);
  EXPECT_FALSE(faulty_.WriteAt(h, 0, "x", 1));
  EXPECT_FALSE(faulty_.WriteAt(h, 0, "x", 1));
  EXPECT_EQ(faulty_.Faults(), 2);
  EXPECT_EQ(faulty_.Calls(FaultKind::kWrite), 2);
  EXPECT_EQ(faulty_.Calls(FaultKind::kErase), 0);
  faulty_.Close(h);
  EXPECT_EQ(testing::ReadBytes(file), std::string("abcd\0\0g", 7));
}

TEST_F(EngineFaultsTest, RecordLockThatCannotBeAskedForIsAnError) {
  ASSERT_TRUE(OpenTable(base_, false));
  faulty_.Arm(FaultKind::kLock, 1, true);
  // Answering "busy" would have the record lock's wait retry for ever.
  std::string report = ErrorReportOf([] { LockRecord(); });
  EXPECT_EQ(report.rfind("\r\nError DBF/", 0), 0u) << report;
}

TEST_F(EngineFaultsTest, FailedAppendEndsTheRunOnceAndIsNotWrittenAgain) {
  // The four writes of an append: memo blocks, next-free number, record,
  // count; each failing once (a second try would succeed) or every time.
  for (int nth = 1; nth <= 8; ++nth) {
    ASSERT_TRUE(OpenTable(base_, false));
    faulty_.Arm(FaultKind::kWrite, (nth - 1) % 4 + 1, nth > 4);
    std::string report = ErrorReportOf([] {
      AppendBlank();
      ReplaceText("HEADER", "second");
      ReplaceText("BODY", "the second body");
      Commit();
    });
    // The end of the run closes every table.
    ::testing::internal::CaptureStderr();
    try {
      CloseAll();
    } catch (const platform::ProgramEnded&) {
      CloseAll();
    }
    std::string after = ::testing::internal::GetCapturedStderr();
    faulty_.Disarm();
    EXPECT_EQ(report.find("\r\nError", 1), std::string::npos) << nth << ": " << report;
    EXPECT_EQ(after, "") << nth << ": the closing wrote the failed record again";
    ASSERT_TRUE(OpenTable(base_, false));
    EXPECT_EQ(RecCount(), 1) << nth;
    EXPECT_EQ(FieldText("BODY"), "the first body") << nth;
    CloseAll();
  }
}

// The in-place reads and mends the L pass takes up a torn group with: a read
// that fails ends the run with the read error (never taken for a torn record
// or memo), a record lock that cannot be asked for and a failed write of the
// count with theirs; the record on the disk stays whole through each.
TEST_F(EngineFaultsTest, InPlaceReadsAndMendsEndTheRunAtAFailedCall) {
  struct Case {
    const char* name;
    FaultKind kind;
    int nth;
    std::function<void()> call;
    const char* report;
  };
  const std::vector<std::string> names = {"HEADER", "BODY"};
  const auto read_record = [&names] {
    std::vector<std::string> values;
    ReadRecordAt(1, names, &values);
  };
  const std::vector<Case> cases = {
      {"the record read", FaultKind::kRead, 1, read_record, "Read error"},
      {"its memo read", FaultKind::kRead, 2, read_record, "Read error"},
      {"its memo's end read", FaultKind::kRead, 3, read_record, "Read error"},
      {"a memo pointer read", FaultKind::kRead, 1,
       [] {
         uint32_t block = 0;
         MemoBlockAt(1, "BODY", &block);
       },
       "Read error"},
      {"the lock of a record rewritten", FaultKind::kLock, 1,
       [] {
         RewriteRecordAt(1, {{"HEADER", "first"}, {"BODY", "the first body"}});
       },
       "Error DBF/"},
      {"the count's end mark", FaultKind::kWrite, 1, [] { SetRecordCount(1); }, "Write error"},
      {"the count's cut", FaultKind::kWrite, 2, [] { SetRecordCount(1); }, "Write error"},
      {"the count", FaultKind::kWrite, 3, [] { SetRecordCount(1); }, "Write error"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(OpenTable(base_, false)) << c.name;
    HoldHeader();
    faulty_.Arm(c.kind, c.nth, false);
    const std::string report = ErrorReportOf(c.call);
    EXPECT_EQ(faulty_.Faults(), 1) << c.name;
    faulty_.Disarm();
    EXPECT_NE(report.find(c.report), std::string::npos) << c.name << ": " << report;
    CloseAll();
    ASSERT_TRUE(OpenTable(base_, false)) << c.name;
    EXPECT_EQ(RecCount(), 1) << c.name;
    GoTo(1);
    EXPECT_EQ(FieldText("BODY"), "the first body") << c.name;
    CloseAll();
  }
}

// A compaction whose read fails at any read makes a whole copy or ends the
// run with the read error, never "Corruption detected" (a failed read says
// nothing of the files), and the table it copies from stays as it was.
TEST_F(EngineFaultsTest, CopyMeetingAFailedReadReportsItAndLeavesTheSource) {
  ASSERT_TRUE(OpenTable(base_, true));
  AppendBlank();
  ReplaceText("HEADER", "second");
  ReplaceText("BODY", std::string(3000, 'b'));
  CloseAll();
  const std::string dbf = testing::ReadBytes(base_ + ".DBF");
  const std::string dbt = testing::ReadBytes(base_ + ".DBT");
  for (int nth = 1;; ++nth) {
    ASSERT_TRUE(OpenTable(base_, true)) << nth;
    const auto [ended, report, faults] = WithNthReadFailing(nth, [&] { CopyTable(dir_ / "COPY"); });
    EXPECT_EQ(testing::ReadBytes(base_ + ".DBF"), dbf) << nth;
    EXPECT_EQ(testing::ReadBytes(base_ + ".DBT"), dbt) << nth;
    if (!ended) {
      // Worked around (the memo file read again where its mapping failed):
      // the copy is whole.
      ASSERT_TRUE(OpenTable(dir_ / "COPY", true)) << nth;
      EXPECT_EQ(RecCount(), 2) << nth;
      GoTo(2);
      EXPECT_EQ(FieldText("BODY"), std::string(3000, 'b')) << nth;
      CloseAll();
    } else {
      EXPECT_NE(report.find("Read error"), std::string::npos) << nth << ": " << report;
    }
    if (faults == 0) break;
  }
}

// A sound table read with a read failing at any read of its open, a move to
// a record and its fields: a run that ends names the read error, never
// "Corruption detected", since the files are whole.
TEST_F(EngineFaultsTest, FailedReadOfASoundTableIsNeverCorruption) {
  faulty_.Disarm();
  for (int nth = 1;; ++nth) {
    std::string body;
    const auto [ended, report, faults] = WithNthReadFailing(nth, [&] {
      if (OpenTable(base_, false)) {
        GoTo(1);
        body = FieldText("BODY");
      }
    });
    if (ended) {
      EXPECT_NE(report.find("Read error"), std::string::npos) << nth << ": " << report;
    } else {
      EXPECT_EQ(body, "the first body") << nth;
    }
    if (faults == 0) break;
  }
}

}  // namespace
}  // namespace tables
