// The recovery door's plan against what the door then does: for each state
// a trim's or a new base's record can be found in, PlanArea says whether it
// settles and how, and SettleArea does just that, or leaves the area alone
// where the plan says no pass can settle it.
#include "areas/area_recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "areas/area_files.h"
#include "areas/areas_test_support.h"
#include "areas/file_change.h"
#include "library/run_context.h"
#include "library/system_tables.h"
#include "tables/engine_test_support.h"
#include "tables/table_engine.h"

namespace {

constexpr char kArea[] = "AREA1\\";

class AreaRecoveryTest : public testsupport::AreaDirTest {
 protected:
  void SetUp() override {
    AreaDirTest::SetUp();
    Context().LOGLEVEL = 5;  // no log line: the node table is not there
    tables::testing::MakeMessageBase("AREA1/STRU", "AREA1/MESSAGES");
    tables::AppendBlank();
    tables::ReplaceText("HEADER", "header 1");
    tables::ReplaceText("BODY", "body 1");
    tables::CloseAll();
    std::filesystem::remove("AREA1/STRU.DBF");
    base_ = Get(kBaseDbf);
  }

  // A trim's change of its copy alone, the copy made with the bytes given
  // and identified.
  static FileChange TrimOfCopy(const std::string& copy_bytes) {
    FileChange change;
    change.made = {kCopyDbf};
    AddMove(&change, kCopyDbf, kBaseDbf);
    Put(kCopyDbf, copy_bytes);
    std::string problem;
    EXPECT_TRUE(IdentifyMadeFiles(kArea, &change, &problem)) << problem;
    return change;
  }
  static void Write(const RecordKind& kind, RecordState state, const FileChange& change) {
    ASSERT_TRUE(WriteCommitRecord(kArea, kind, ChangeRecord(state, change)));
  }

  std::string base_;
};

struct Case {
  const char* name;
  std::function<void()> make;
  RecordStanding standing;
  bool settles;
  const char* action;  // the plan's, as it begins
  // After the door: the files that stand and those that do not.
  std::vector<std::string> stand;
  std::vector<std::string> gone;
};

TEST_F(AreaRecoveryTest, ThePlanSaysWhatTheSettlingDoes) {
  using T = AreaRecoveryTest;
  const std::vector<Case> cases = {
      {"a trim's temporary record alone",
       [] { T::Put(kTrimRecord.temporary, "VADIZOD COMMIT"); },
       RecordStanding::kTemporary,
       true,
       "erased",
       {kBaseDbf},
       {kTrimRecord.temporary}},
      {"a begun trim",
       [] { T::Write(kTrimRecord, RecordState::kBegun, T::TrimOfCopy("half a copy")); },
       RecordStanding::kBegun,
       true,
       "undone",
       {kBaseDbf},
       {kTrimRecord.name, kCopyDbf}},
      {"a committed trim with no move made",
       [] { T::Write(kTrimRecord, RecordState::kCommitted, T::TrimOfCopy("the copy")); },
       RecordStanding::kCommitted,
       true,
       "undone",
       {kBaseDbf},
       {kTrimRecord.name, kCopyDbf}},
      {"a committed trim whose move was made",
       [this] {
         const FileChange change = T::TrimOfCopy(base_);
         T::Write(kTrimRecord, RecordState::kCommitted, change);
         std::filesystem::rename("AREA1/VZTRIM.DBF", "AREA1/MESSAGES.DBF");
       },
       RecordStanding::kCommitted,
       true,
       "finished",
       {kBaseDbf},
       {kTrimRecord.name, kCopyDbf}},
      {"a committed trim whose copy is another file",
       [] {
         T::Write(kTrimRecord, RecordState::kCommitted, T::TrimOfCopy("the copy"));
         T::Put(kCopyDbf, "another file");
       },
       RecordStanding::kCommitted,
       false,
       "neither",
       {kTrimRecord.name, kCopyDbf, kBaseDbf},
       {}},
      {"a torn trim record",
       [] {
         T::Write(kTrimRecord, RecordState::kBegun, T::TrimOfCopy("a file"));
         std::string bytes = T::Get(kTrimRecord.name);
         bytes[bytes.size() - 3] ^= 1;
         T::Put(kTrimRecord.name, bytes);
       },
       RecordStanding::kTorn,
       true,
       "erased, nothing",
       {kCopyDbf, kBaseDbf},
       {kTrimRecord.name}},
      {"a trim record that cannot be read",
       [] { std::filesystem::create_directory("AREA1/VZTRIM.REC"); },
       RecordStanding::kUnreadable,
       false,
       "left",
       {kTrimRecord.name, kBaseDbf},
       {}},
      {"a begun new base",
       [] {
         FileChange change;
         change.made = {kNewBaseDbf};
         AddMove(&change, kNewBaseDbf, kBaseDbf, true);
         T::Put(kNewBaseDbf, "half a base");
         T::Write(kBaseRecord, RecordState::kBegun, change);
       },
       RecordStanding::kBegun,
       true,
       "undone",
       {kBaseDbf},
       {kBaseRecord.name, kNewBaseDbf}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator("AREA1")) {
      if (entry.path().filename() != kBaseDbf && entry.path().filename() != kBaseDbt) {
        std::filesystem::remove_all(entry.path());
      }
    }
    Put(kBaseDbf, base_);
    c.make();

    const AreaPlan plan = PlanArea(kArea);
    ASSERT_EQ(plan.records.size(), 1u);
    const RecordPlan& record = plan.records[0];
    EXPECT_EQ(record.standing, c.standing);
    EXPECT_EQ(record.settles, c.settles);
    EXPECT_EQ(record.action.rfind(c.action, 0), 0u) << record.action;
    EXPECT_EQ(plan.left_alone, !c.settles);
    EXPECT_EQ(PlanArea(kArea).records.size(), 1u);  // the plan changed nothing

    EXPECT_EQ(SettleArea(kArea), c.settles);
    for (const std::string& name : c.stand) EXPECT_TRUE(Here(name)) << name;
    for (const std::string& name : c.gone) EXPECT_FALSE(Here(name)) << name;
    // A plan of a settled area finds nothing more to settle.
    EXPECT_EQ(PlanArea(kArea).records.empty(), c.settles);
  }
}

}  // namespace
