// The read-only inspection against the engine: on every cut of a small
// message base's two files, a base the engine cannot open or read is never
// found sound, and a base found sound reads whole; a table of damages, each
// found as its own fault at its record; the files are never changed; and the
// share byte of an exclusive holder refuses the inspection's open.
#include "tables/table_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "tables/engine_test_support.h"
#include "tables/little_endian.h"
#include "tables/lock_layout.h"
#include "tables/table_engine.h"

namespace tables {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;

struct Row {
  std::string header, body;
};

const std::vector<Row> kRows = {
    {"first", "short body"}, {"second", std::string(700, 'b')}, {"third", ""}, {"fourth", "end"}};

class TableCheckTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    base_ = dir_ / "MESSAGES";
    testing::MakeMessageBase(dir_ / "new_stru", base_);
    for (const Row& r : kRows) {
      AppendBlank();
      ReplaceText("HEADER", r.header);
      ReplaceText("BODY", r.body);
    }
    CloseTable();
    dbf_ = ReadBytes(base_ + ".DBF");
    dbt_ = ReadBytes(base_ + ".DBT");
    header_length_ = static_cast<int>(GetLe16(dbf_.data() + kHeaderLengthOffset));
    record_length_ = static_cast<int>(GetLe16(dbf_.data() + kRecordLengthOffset));
  }

  // The faults of the files as they stand; the files must not change.
  std::vector<TableFault> Faults(bool settles) {
    const std::string before_dbf = ReadBytes(base_ + ".DBF");
    const std::string before_dbt = ReadBytes(base_ + ".DBT");
    TableCheck check;
    int error = 0;
    EXPECT_EQ(check.Open(base_ + ".DBF", &error), CheckOpen::kOpen);
    std::vector<TableFault> faults = check.Inspect(settles);
    check.Close();
    EXPECT_EQ(ReadBytes(base_ + ".DBF"), before_dbf);
    EXPECT_EQ(ReadBytes(base_ + ".DBT"), before_dbt);
    return faults;
  }

  // The offset of record n's field at offset within the record.
  size_t At(long n, int offset) const {
    return static_cast<size_t>(header_length_ + (n - 1) * record_length_ + offset);
  }
  uint32_t MemoBlock(long n) const { return std::stoul(dbf_.substr(At(n, 191), 10)); }
  // Records a and b point at each other's memos.
  void SwapMemos(std::string* dbf, long a, long b) const {
    const std::string pointer = dbf->substr(At(a, 191), 10);
    dbf->replace(At(a, 191), 10, dbf->substr(At(b, 191), 10));
    dbf->replace(At(b, 191), 10, pointer);
  }
  // The last record's memo made a new one of 1.5 MB at the memo file's end,
  // closed by end (1Ah 1Ah, or other bytes), the next free block after it.
  void LongLastMemo(std::string* dbf, std::string* dbt, const std::string& end) const {
    const uint32_t block = static_cast<uint32_t>(dbt->size() / 512);
    dbt->append((3 << 20) / 2, 'x');
    dbt->append(end);
    dbt->resize((dbt->size() + 511) / 512 * 512, '\0');
    PutLe32(dbt->data(), static_cast<uint32_t>(dbt->size() / 512));
    std::string pointer = std::to_string(block);
    dbf->replace(At(static_cast<long>(kRows.size()), 191), 10,
                 std::string(10 - pointer.size(), ' ') + pointer);
  }

  std::string base_, dbf_, dbt_;
  int header_length_ = 0, record_length_ = 0;
};

std::string TrimmedHeader(const std::string& field) {
  const size_t end = field.find_last_not_of(' ');
  return end == std::string::npos ? "" : field.substr(0, end + 1);
}

// The records the engine reads, or the report that ended the run.
std::string EngineRead(const std::string& base, std::vector<Row>* rows) {
  platform::SetEndThrows(true);
  ::testing::internal::CaptureStderr();
  std::string report;
  try {
    if (OpenTable(base, false)) {
      const long count = RecCount();
      for (long n = 1; n <= count; ++n) {
        GoTo(n);
        rows->push_back({TrimmedHeader(FieldText("HEADER")), FieldText("BODY")});
      }
    }
  } catch (const platform::ProgramEnded&) {
    report = "ended";
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  CloseAll();
  return report.empty() ? "" : report + ": " + err;
}

TEST_F(TableCheckTest, EveryCutIsFoundOrReadsWhole) {
  int cuts = 0, sound = 0;
  for (int file = 0; file < 2; ++file) {
    const std::string& full = file == 0 ? dbf_ : dbt_;
    for (size_t n = 0; n < full.size(); ++n) {
      ++cuts;
      WriteBytes(base_ + ".DBF", file == 0 ? dbf_.substr(0, n) : dbf_);
      WriteBytes(base_ + ".DBT", file == 1 ? dbt_.substr(0, n) : dbt_);
      const std::string what = std::string(file == 0 ? "table" : "memo") + " file cut to " +
                               std::to_string(n) + " bytes";
      const std::vector<TableFault> faults = Faults(false);
      std::vector<Row> rows;
      const std::string report = EngineRead(base_, &rows);
      if (!report.empty()) {
        EXPECT_FALSE(faults.empty()) << what << ": the engine ends with " << report;
        continue;
      }
      if (!faults.empty()) continue;
      ++sound;
      ASSERT_EQ(rows.size(), kRows.size()) << what;
      for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].header, kRows[i].header) << what;
        EXPECT_EQ(rows[i].body, kRows[i].body) << what;
      }
    }
  }
  // Only cuts inside the zero fill of the last memo block leave a sound base.
  EXPECT_GT(sound, 0);
  EXPECT_LT(sound, 512);
  std::printf("[ table check ] %d cuts, %d found sound\n", cuts, sound);
}

TEST_F(TableCheckTest, EachDamageIsItsOwnFault) {
  struct Damage {
    const char* name;
    bool settles;
    std::function<void(std::string* dbf, std::string* dbt)> damage;
    std::vector<std::pair<std::string, long>> expected;  // (what, record)
  };
  const size_t memo2 = static_cast<size_t>(MemoBlock(2)) * 512;
  const std::vector<Damage> damages = {
      {"nothing", false, [](std::string*, std::string*) {}, {}},
      {"a deletion flag",
       false,
       [&](std::string* d, std::string*) { (*d)[At(2, 0)] = 'X'; },
       {{"flag", 2}}},
      {"a memo pointer that is no number",
       false,
       [&](std::string* d, std::string*) { d->replace(At(1, 191), 10, "      1x2 "); },
       {{"memo-pointer", 1}}},
      {"a memo past the end",
       false,
       [&](std::string* d, std::string*) { d->replace(At(4, 191), 10, "       999"); },
       {{"memo-past-end", 4}}},
      {"a memo without its end",
       false,
       [&](std::string*, std::string* m) {
         const size_t end = m->find("\x1a\x1a", memo2);
         m->replace(end, 2, "xx");
       },
       {{"memo-end", 2}}},
      // Records 1 and 2 point at each other's memos: the memos do not lie
      // in the order of their records.
      {"memos out of their records' order",
       false,
       [&](std::string* d, std::string*) { SwapMemos(d, 1, 2); },
       {}},
      {"memos out of order, one without its end",
       false,
       [&](std::string* d, std::string* m) {
         SwapMemos(d, 1, 2);
         m->replace(m->find("\x1a\x1a", memo2), 2, "xx");
       },
       {{"memo-end", 1}}},
      // Record 2 without its memo: record 1's memo ends two blocks before
      // the next memo, at its own end or with an end placed across the
      // last block and a byte of its blocks and the byte before.
      {"a memo that ends blocks before the next",
       false,
       [&](std::string* d, std::string*) { d->replace(At(2, 191), 10, std::string(10, ' ')); },
       {}},
      {"a memo whose end lies across its last block and a byte",
       false,
       [&](std::string* d, std::string* m) {
         d->replace(At(2, 191), 10, std::string(10, ' '));
         const size_t start = static_cast<size_t>(MemoBlock(1)) * 512;
         m->replace(m->find("\x1a\x1a", start), 2, "xx");
         const size_t end = static_cast<size_t>(MemoBlock(4)) * 512;
         m->replace(m->find("\x1a\x1a", start), 2, "xx");  // record 2's old memo
         m->replace(end - 514, 2, "\x1a\x1a");
       },
       {}},
      // A memo longer than the pieces the memo file is read in, whole and
      // without its end.
      {"a memo of 1.5 MB",
       false,
       [&](std::string* d, std::string* m) { LongLastMemo(d, m, "\x1a\x1a"); },
       {}},
      {"a memo of 1.5 MB without its end",
       false,
       [&](std::string* d, std::string* m) { LongLastMemo(d, m, "xx"); },
       {{"memo-end", 4}}},
      {"a next free block inside the file",
       false,
       [&](std::string*, std::string* m) { PutLe32(m->data(), 2); },
       {{"next-free", 2}}},
      {"a next free block far beyond the end",
       false,
       [&](std::string*, std::string* m) { PutLe32(m->data(), 1 << 20); },
       {{"next-free", 0}}},
      {"a count larger than the file",
       false,
       [&](std::string* d, std::string*) { PutLe32(d->data() + kCountOffset, 9); },
       {{"count", 0}}},
      {"no closing 1Ah", false, [](std::string* d, std::string*) { d->pop_back(); }, {{"end", 0}}},
      {"bytes after the closing 1Ah",
       false,
       [](std::string* d, std::string*) { d->append(30, ' '); },
       {{"end", 0}}},
      {"a field type that is none",
       false,
       [&](std::string* d, std::string*) { (*d)[kPrefixSize + kFieldTypeOffset] = 'Q'; },
       {{"field", 0}}},
      // Field widths no writer gives their types: BODY (the second field)
      // retyped, or narrowed with HEADER widened to keep the record length.
      // HEADER made 0 wide also shortens the fields and moves BODY onto the
      // headers' text, which no record can read as a block number.
      {"a logical field 10 wide",
       false,
       [&](std::string* d, std::string*) {
         (*d)[kPrefixSize + kDescriptorSize + kFieldTypeOffset] = 'L';
       },
       {{"field", 0}}},
      {"a date field 10 wide",
       false,
       [&](std::string* d, std::string*) {
         (*d)[kPrefixSize + kDescriptorSize + kFieldTypeOffset] = 'D';
       },
       {{"field", 0}}},
      {"a memo field too narrow for its block numbers",
       false,
       [&](std::string* d, std::string*) {
         (*d)[kPrefixSize + kFieldLengthOffset] = static_cast<char>(191);
         (*d)[kPrefixSize + kDescriptorSize + kFieldLengthOffset] = 9;
       },
       {{"field", 0}}},
      {"a character field 0 wide",
       false,
       [&](std::string* d, std::string*) { (*d)[kPrefixSize + kFieldLengthOffset] = 0; },
       {{"field", 0},
        {"record-length", 0},
        {"memo-pointer", 1},
        {"memo-pointer", 2},
        {"memo-pointer", 3},
        {"memo-pointer", 4}}},
      // Every record one byte longer than its fields.
      {"a record length that is not the fields'",
       false,
       [&](std::string* d, std::string*) {
         std::string longer = d->substr(0, static_cast<size_t>(header_length_));
         for (size_t n = 1; n <= kRows.size(); ++n) {
           longer += d->substr(At(static_cast<long>(n), 0), static_cast<size_t>(record_length_));
           longer += ' ';
         }
         *d = longer + '\x1a';
         PutLe16(d->data() + kRecordLengthOffset, static_cast<uint32_t>(record_length_ + 1));
       },
       {{"record-length", 0}}},
      {"a header length past the file",
       false,
       [&](std::string* d, std::string*) { PutLe16(d->data() + kHeaderLengthOffset, 60000); },
       {{"header", 0}}},
      // The memo of the last record did not reach the disk: an L or R pass
      // settles that tail; read as it stands it points past the memo file.
      {"a torn tail, as the passes open a base",
       true,
       [&](std::string*, std::string* m) { m->resize(static_cast<size_t>(MemoBlock(4)) * 512); },
       {{"torn-tail", 0}}},
      {"a torn tail, as other tables are opened",
       false,
       [&](std::string*, std::string* m) { m->resize(static_cast<size_t>(MemoBlock(4)) * 512); },
       {{"memo-past-end", 4}}},
  };
  for (const Damage& d : damages) {
    std::string dbf = dbf_, dbt = dbt_;
    d.damage(&dbf, &dbt);
    WriteBytes(base_ + ".DBF", dbf);
    WriteBytes(base_ + ".DBT", dbt);
    std::vector<std::pair<std::string, long>> found;
    for (const TableFault& f : Faults(d.settles)) {
      found.emplace_back(f.what, f.record);
      EXPECT_FALSE(f.text.empty()) << d.name;
    }
    EXPECT_EQ(found, d.expected) << d.name;
  }
}

TEST_F(TableCheckTest, MissingMemoFileAndMissingTable) {
  std::filesystem::remove(base_ + ".DBT");
  const std::vector<TableFault> faults = Faults(false);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].what, "memo-missing");
  EXPECT_TRUE(faults[0].in_memo);
  TableCheck check;
  int error = 0;
  EXPECT_EQ(check.Open(dir_ / "NOTHERE.DBF", &error), CheckOpen::kMissing);
  EXPECT_EQ(MemoNameOf("C:\\AREA1\\MESSAGES.DBF"), "C:\\AREA1\\MESSAGES.DBT");
}

TEST_F(TableCheckTest, FieldsOfRecordsAfterInspection) {
  TableCheck check;
  int error = 0;
  ASSERT_EQ(check.Open(base_ + ".DBF", &error), CheckOpen::kOpen);
  EXPECT_TRUE(check.Inspect(true).empty());
  EXPECT_EQ(check.records(), 4);
  std::string bytes;
  ASSERT_TRUE(check.FieldBytes(2, "header", &bytes));
  EXPECT_EQ(bytes.substr(0, 7), "second ");
  EXPECT_FALSE(check.FieldBytes(5, "HEADER", &bytes));
  EXPECT_FALSE(check.FieldBytes(1, "NONE", &bytes));
}

// The deletion marks of the records and the header's last-update date, as
// the engine wrote them; a record past the last is no marked one.
TEST_F(TableCheckTest, MarksAndLastUpdate) {
  std::string dbf = dbf_;
  dbf[At(3, 0)] = '*';
  dbf[1] = 99;  // 1999-12-31
  dbf[2] = 12;
  dbf[3] = 31;
  WriteBytes(base_ + ".DBF", dbf);
  TableCheck check;
  int error = 0;
  ASSERT_EQ(check.Open(base_ + ".DBF", &error), CheckOpen::kOpen);
  check.Inspect(true);
  for (long n = 1; n <= 5; ++n) EXPECT_EQ(check.Marked(n), n == 3) << n;
  // Counted over ranges, a range past the last record cut at it.
  for (const auto& [first, last, marked] :
       std::vector<std::tuple<long, long, long>>{{1, 5, 1}, {1, 2, 0}, {3, 3, 1}, {4, 9, 0}}) {
    EXPECT_EQ(check.MarkedCount(first, last), marked) << first << " to " << last;
  }
  int year = 0, month = 0, day = 0;
  ASSERT_TRUE(check.LastUpdate(&year, &month, &day));
  EXPECT_EQ(year, 99);
  EXPECT_EQ(month, 12);
  EXPECT_EQ(day, 31);
  check.Close();
  EXPECT_FALSE(check.Marked(3));
  EXPECT_FALSE(check.LastUpdate(&year, &month, &day));
}

// A shared open of another program (a read lock on the share byte) lets the
// inspection in; an exclusive one (a write lock) refuses its open, which the
// caller tries again later.
TEST_F(TableCheckTest, SharedHoldersLetItInExclusiveOnesRefuse) {
  for (bool write : {false, true}) {
    testing::LockHolder holder(base_ + ".DBF", kShareLockByte, 1, write);
    TableCheck check;
    int error = 0;
    EXPECT_EQ(check.Open(base_ + ".DBF", &error), write ? CheckOpen::kRefused : CheckOpen::kOpen)
        << (write ? "exclusive" : "shared");
    if (!write) {
      EXPECT_TRUE(check.Inspect(true).empty());
    }
  }
}

// Held exclusively (for a repair), the inspection refuses every other holder,
// shared or exclusive, and is refused by each; it inspects without a header
// lock of its own and lists every record it cannot read whole, also those
// beyond the faults it lists one by one.
TEST_F(TableCheckTest, HeldExclusivelyItRefusesAndIsRefused) {
  for (bool write : {false, true}) {
    testing::LockHolder holder(base_ + ".DBF", kShareLockByte, 1, write);
    TableCheck check;
    int error = 0;
    EXPECT_EQ(check.Open(base_ + ".DBF", &error, true), CheckOpen::kRefused);
  }
  std::string damaged = dbf_;
  damaged[At(2, 0)] = 'X';
  damaged.replace(At(3, 191), 10, "   12x4   ");
  WriteBytes(base_ + ".DBF", damaged);
  TableCheck check;
  int error = 0;
  ASSERT_EQ(check.Open(base_ + ".DBF", &error, true), CheckOpen::kOpen);
  const std::vector<TableFault> faults = check.Inspect(true);
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].what, "flag");
  EXPECT_EQ(faults[1].what, "memo-pointer");
  // A flag of another byte leaves the record whole: only record 3 is not.
  EXPECT_EQ(check.damaged(), (std::set<long>{3}));
  EXPECT_EQ(check.records(), 4);
  SelectSlot(1);
  EXPECT_FALSE(OpenTable(base_, false));
  EXPECT_TRUE(OpenFailed());
  check.Close();
  EXPECT_TRUE(OpenTable(base_, false));
  CloseTable();
}

// Every record is kept by number, listed among the faults or only counted.
TEST_F(TableCheckTest, EveryDamagedRecordIsKnownBeyondTheListed) {
  SelectSlot(1);
  ASSERT_TRUE(OpenTable(base_, true));
  for (int n = 0; n < kMostRecordFaults + 6; ++n) {
    AppendBlank();
    ReplaceText("HEADER", "more");
  }
  CloseTable();
  std::string damaged = ReadBytes(base_ + ".DBF");
  const long count = static_cast<long>(kRows.size()) + kMostRecordFaults + 6;
  std::set<long> expected;
  for (long n = 2; n <= count; n += 1) {
    damaged.replace(At(n, 191), 10, "   12x4   ");
    expected.insert(n);
  }
  WriteBytes(base_ + ".DBF", damaged);
  TableCheck check;
  int error = 0;
  ASSERT_EQ(check.Open(base_ + ".DBF", &error), CheckOpen::kOpen);
  const std::vector<TableFault> faults = check.Inspect(false);
  EXPECT_EQ(faults.back().what, "more");
  EXPECT_EQ(check.damaged(), expected);
}

}  // namespace
}  // namespace tables
