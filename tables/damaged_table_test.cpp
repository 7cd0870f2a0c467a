// The engine against every cut of a small message base: each length of the
// table file and of the memo file. Opened shared as the L pass opens it, read
// whole, then appended to: every step either works on what is there or ends
// the run with "Corruption detected"; what it appended reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables/engine_test_support.h"
#include "tables/table_engine.h"

namespace tables {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;

using DamagedTableTest = testing::EngineTest;

struct Row {
  std::string header, body;
};

// The records of the table open in slot 1.
std::vector<Row> ReadAll() {
  std::vector<Row> rows;
  const long count = RecCount();
  for (long n = 1; n <= count; ++n) {
    GoTo(n);
    rows.push_back({FieldText("HEADER"), FieldText("BODY")});
  }
  return rows;
}

// The report of a run that ended, or empty when fn returned.
std::string EndOf(const std::function<void()>& fn) {
  platform::SetEndThrows(true);
  ::testing::internal::CaptureStderr();
  std::string report;
  try {
    fn();
  } catch (const platform::ProgramEnded& end) {
    report = "status " + std::to_string(end.status) + ":";
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  return report.empty() ? "" : report + err;
}

TEST_F(DamagedTableTest, EveryCutReadsWhatIsThereOrIsCorruption) {
  const std::string base = dir_ / "MESSAGES";
  testing::MakeMessageBase(dir_ / "new_stru", base);
  const std::vector<Row> rows = {
      {"first", "short body"}, {"second", std::string(700, 'b')}, {"third", ""}};
  for (const Row& r : rows) {
    AppendBlank();
    ReplaceText("HEADER", r.header);
    ReplaceText("BODY", r.body);
  }
  CloseTable();
  const std::string dbf = ReadBytes(base + ".DBF");
  const std::string dbt = ReadBytes(base + ".DBT");
  ASSERT_EQ(dbt.size(), 4u * 512);

  int cuts = 0, whole = 0, corrupt = 0;
  for (int file = 0; file < 2; ++file) {
    const std::string& full = file == 0 ? dbf : dbt;
    for (size_t n = 0; n < full.size(); ++n) {
      ++cuts;
      WriteBytes(base + ".DBF", file == 0 ? dbf.substr(0, n) : dbf);
      WriteBytes(base + ".DBT", file == 1 ? dbt.substr(0, n) : dbt);
      const std::string what = std::string(file == 0 ? "table" : "memo") + " file cut to " +
                               std::to_string(n) + " bytes: ";
      std::vector<Row> read;
      std::string report = EndOf([&] {
        ASSERT_TRUE(OpenTable(base, false));
        read = ReadAll();
        AppendBlank();
        ReplaceText("HEADER", "appended");
        ReplaceText("BODY", "appended body");
        CloseTable();
      });
      CloseAll();
      if (!report.empty()) {
        ++corrupt;
        EXPECT_NE(report.find("Corruption detected"), std::string::npos) << what << report;
        continue;
      }
      ++whole;
      // What reads is what was there, memos cut at most where the file ends.
      ASSERT_LE(read.size(), rows.size()) << what;
      for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].header.substr(0, rows[i].header.size()), rows[i].header) << what;
        // A cut between the two end bytes leaves the first one to the memo.
        std::string body = read[i].body;
        if (body.size() == rows[i].body.size() + 1 && body.back() == '\x1a') body.pop_back();
        EXPECT_EQ(rows[i].body.compare(0, body.size(), body), 0) << what;
      }
      report = EndOf([&] {
        ASSERT_TRUE(OpenTable(base, false));
        std::vector<Row> again = ReadAll();
        ASSERT_EQ(again.size(), read.size() + 1) << what;
        EXPECT_EQ(again.back().header.substr(0, 8), "appended") << what;
        EXPECT_EQ(again.back().body, "appended body") << what;
      });
      CloseAll();
      EXPECT_EQ(report, "") << what << "the appended record does not read back";
    }
  }
  std::printf("[ damaged tables ] %d cuts: %d read and appended to, %d corruption reports\n", cuts,
              whole, corrupt);
}

}  // namespace
}  // namespace tables
