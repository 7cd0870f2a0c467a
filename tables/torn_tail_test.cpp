// How far the torn-tail settling of an open cuts: a table of tears of a base
// of eight whole records, each settled by a real open and inspected by the
// check, which must say what the open does; records torn beyond the reach
// of one interrupted append are left byte for byte, and a memo appended
// afterwards never lands where their memos point.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tables/engine_test_support.h"
#include "tables/little_endian.h"
#include "tables/lock_layout.h"
#include "tables/table_check.h"
#include "tables/table_engine.h"

namespace tables {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;

constexpr long kRecords = 8;
constexpr size_t kBlock = 512;

class TornTailTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    base_ = dir_ / "MESSAGES";
    testing::MakeMessageBase(dir_ / "new_stru", base_);
    for (long n = 1; n <= kRecords; ++n) {
      AppendBlank();
      ReplaceText("HEADER", "header " + std::to_string(n));
      ReplaceText("BODY", "body " + std::to_string(n));
    }
    CloseTable();
    dbf_ = ReadBytes(base_ + ".DBF");
    dbt_ = ReadBytes(base_ + ".DBT");
    header_length_ = GetLe16(dbf_.data() + kHeaderLengthOffset);
    record_length_ = GetLe16(dbf_.data() + kRecordLengthOffset);
  }

  size_t At(long n, int offset) const {
    return static_cast<size_t>(header_length_ + (n - 1) * record_length_ + offset);
  }
  // The memo file up to record n's memo: the memos of n and after lost.
  std::string MemoBefore(long n) const {
    return dbt_.substr(0, std::stoul(dbf_.substr(At(n, 191), 10)) * kBlock);
  }

  // Opens the base as the passes do, with group; the settling's counts.
  TornTail Settle(const GroupCover& group) {
    SelectSlot(1);
    SetSettleTornTail(true, group);
    EXPECT_TRUE(OpenTable(base_, false));
    SetSettleTornTail(false);
    const TornTail torn = SettledTornTail();
    CloseTable();
    return torn;
  }

  std::string base_, dbf_, dbt_;
  uint32_t header_length_ = 0, record_length_ = 0;
};

TEST_F(TornTailTest, CutsOnlyWhatOneInterruptedAppendLeaves) {
  struct Tear {
    const char* name;
    std::function<void(std::string* dbf, std::string* dbt)> tear;
    GroupCover group;
    long after;                        // the count the open leaves
    long damaged_first, damaged_last;  // left as they stand
  };
  const auto memo_before = [&](long n) {
    return [this, n](std::string*, std::string* m) { *m = MemoBefore(n); };
  };
  const std::vector<Tear> tears = {
      {"nothing torn", [](std::string*, std::string*) {}, {}, 8, 0, 0},
      {"another node's last memo", memo_before(8), {}, 7, 0, 0},
      {"the last two memos, no group", memo_before(7), {}, 8, 7, 8},
      {"the memo file cut to its header", memo_before(1), {}, 8, 1, 8},
      {"the memo file cut to half", memo_before(5), {}, 8, 5, 8},
      {"the last two memos, the group's", memo_before(7), {6, 2, false}, 6, 0, 0},
      {"the group's two and another node's last", memo_before(6), {5, 2, false}, 5, 0, 0},
      {"a record between the group's and the last", memo_before(6), {5, 1, false}, 8, 6, 8},
      {"the group's records flushed", memo_before(7), {6, 2, true}, 8, 7, 8},
      {"a flushed group's last record", memo_before(8), {6, 2, true}, 8, 8, 8},
      {"a whole base that was one group", memo_before(1), {0, 8, false}, 0, 0, 0},
      {"a count past the file",
       [](std::string* d, std::string*) { PutLe32(d->data() + kCountOffset, 11); },
       {},
       8,
       0,
       0},
      {"a count past the file over two torn memos",
       [&](std::string* d, std::string* m) {
         PutLe32(d->data() + kCountOffset, 11);
         *m = MemoBefore(7);
       },
       {},
       8,
       7,
       8},
      {"a damaged flag below two torn memos",
       [&](std::string* d, std::string* m) {
         (*d)[At(6, 0)] = 'X';
         *m = MemoBefore(7);
       },
       {},
       8,
       7,
       8},
      {"a page of zeros where the last record is",
       [&](std::string* d, std::string*) {
         d->replace(At(8, 0), record_length_, record_length_, '\0');
       },
       {},
       7,
       0,
       0},
  };
  for (const Tear& t : tears) {
    std::string dbf = dbf_, dbt = dbt_;
    t.tear(&dbf, &dbt);
    WriteBytes(base_ + ".DBF", dbf);
    WriteBytes(base_ + ".DBT", dbt);
    // The check says what the open does, and changes nothing.
    TableCheck check;
    int error = 0;
    ASSERT_EQ(check.Open(base_ + ".DBF", &error), CheckOpen::kOpen) << t.name;
    bool torn_fault = false, damaged_fault = false;
    for (const TableFault& f : check.Inspect(true, t.group)) {
      torn_fault = torn_fault || f.what == "torn-tail";
      damaged_fault = damaged_fault || f.what == "damaged-tail";
    }
    check.Close();
    EXPECT_EQ(torn_fault, t.after != static_cast<long>(GetLe32(dbf.data() + kCountOffset)))
        << t.name;
    EXPECT_EQ(damaged_fault, t.damaged_first > 0) << t.name;
    EXPECT_EQ(ReadBytes(base_ + ".DBF"), dbf) << t.name;

    const TornTail torn = Settle(t.group);
    EXPECT_EQ(torn.count_after, t.after) << t.name;
    EXPECT_EQ(torn.damaged_first, t.damaged_first) << t.name;
    EXPECT_EQ(torn.damaged_last, t.damaged_last) << t.name;
    // Records left as they stand are left byte for byte.
    if (t.damaged_first > 0) {
      const std::string now = ReadBytes(base_ + ".DBF");
      EXPECT_EQ(now.substr(At(t.damaged_first, 0)),
                dbf.substr(At(t.damaged_first, 0)).substr(0, now.size() - At(t.damaged_first, 0)))
          << t.name;
    }
    // The records kept read as they were written.
    SelectSlot(1);
    ASSERT_TRUE(OpenTable(base_, false));
    EXPECT_EQ(RecCount(), t.after) << t.name;
    for (long n = 1; n <= t.after; ++n) {
      if (t.damaged_first > 0 && n >= t.damaged_first) break;
      GoTo(n);
      EXPECT_EQ(FieldText("BODY"), "body " + std::to_string(n)) << t.name << " record " << n;
    }
    CloseTable();
  }
}

// The memo file's next-free number did not reach the disk either: left as
// it stood, the next append would write its memo where the damaged records'
// memos point, and they would read it as theirs.
TEST_F(TornTailTest, NoMemoIsAppendedWhereADamagedRecordPoints) {
  std::string dbt = MemoBefore(5);
  PutLe32(dbt.data(), 5);
  WriteBytes(base_ + ".DBT", dbt);
  const TornTail torn = Settle({});
  EXPECT_EQ(torn.damaged_first, 5);
  SelectSlot(1);
  ASSERT_TRUE(OpenTable(base_, false));
  AppendBlank();
  ReplaceText("HEADER", "header 9");
  ReplaceText("BODY", "body 9");
  CloseTable();
  ASSERT_TRUE(OpenTable(base_, false));
  GoTo(9);
  EXPECT_EQ(FieldText("BODY"), "body 9");
  for (long n = 5; n <= kRecords; ++n) {
    std::vector<std::string> values;
    EXPECT_FALSE(ReadRecordAt(n, {"BODY"}, &values)) << n << ": " << values[0];
  }
  CloseTable();
}

}  // namespace
}  // namespace tables
