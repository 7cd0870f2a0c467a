// A change of an area's files by its record: the record's lines and back,
// undoing a begun change, finishing a committed one whatever moves landed,
// and a committed change whose files are not those the record names left
// untouched. With the base held exclusively, as the settling holds it.
#include "areas/file_change.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "areas/areas_test_support.h"
#include "library/library_test_support.h"
#include "library/system_tables.h"
#include "library/table_layouts.h"
#include "library/table_open.h"
#include "tables/table_engine.h"

namespace {

constexpr char kArea[] = "AREA1\\";

class FileChangeTest : public testsupport::AreaDirTest {
 protected:
  // Two files made (A.NEW over A, B.NEW over B), identities of the new bytes.
  static FileChange Change() {
    FileChange change;
    change.made = {"A.NEW", "B.NEW"};
    AddMove(&change, "A.NEW", "A");
    AddMove(&change, "B.NEW", "B");
    Put("A.NEW", "new a");
    Put("B.NEW", "new bb");
    std::string problem;
    EXPECT_TRUE(IdentifyMadeFiles(kArea, &change, &problem)) << problem;
    return change;
  }
};

TEST_F(FileChangeTest, LinesAndBack) {
  FileChange change = Change();
  AddMove(&change, "C D", "E", true);
  std::vector<std::string> lines = FileChangeLines(change);
  EXPECT_EQ(lines.front(), "MAKE A.NEW");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "MOVE A.NEW A"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "PLACE C%20D E"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ASIDE VZOLD"), lines.end());
  FileChange back;
  ASSERT_TRUE(ParseFileChange(lines, &back));
  EXPECT_EQ(back, change);
  for (const char* bad : {"MAKE", "MOVE A", "FILE A 1", "FILE A x 00000000", "STIR A", "MAKE %Z"}) {
    EXPECT_FALSE(ParseFileChange({bad}, &back)) << bad;
  }
}

TEST_F(FileChangeTest, RollBackErasesWhatWasMade) {
  FileChange change = Change();
  Put("A", "old a");
  std::string problem;
  ASSERT_TRUE(RollBack(kArea, change, &problem)) << problem;
  EXPECT_FALSE(Here("A.NEW"));
  EXPECT_FALSE(Here("B.NEW"));
  EXPECT_EQ(Get("A"), "old a");
  ASSERT_TRUE(RollBack(kArea, change, &problem)) << problem;  // again: nothing there
}

// Every subset of the moves landed, and an aside left by a cut rename, which
// goes once the moves are done.
TEST_F(FileChangeTest, RollForwardWhateverLanded) {
  for (int landed = 0; landed < 4; ++landed) {
    FileChange change = Change();
    Put("A", "old a");
    Put("B", "old b");
    if (landed & 1) std::filesystem::rename("AREA1/A.NEW", "AREA1/A");
    if (landed & 2) std::filesystem::rename("AREA1/B.NEW", "AREA1/B");
    if (!(landed & 2)) std::filesystem::rename("AREA1/B", "AREA1/VZOLD");
    std::string problem;
    ASSERT_TRUE(RollForward(kArea, change, &problem)) << landed << problem;
    EXPECT_EQ(Here("VZOLD"), !(landed & 2));  // erased in a step of its own
    ASSERT_TRUE(EraseAsideNames(kArea, change, &problem)) << problem;
    EXPECT_EQ(Get("A"), "new a");
    EXPECT_EQ(Get("B"), "new bb");
    for (const char* gone : {"A.NEW", "B.NEW", "VZOLD"}) EXPECT_FALSE(Here(gone));
  }
}

TEST_F(FileChangeTest, RollForwardTouchesNothingWhenAFileIsNotTheOneNamed) {
  FileChange change = Change();
  Put("A", "old a");
  Put("B", "old b");
  Put("B.NEW", "someone else's");
  std::string problem;
  EXPECT_FALSE(RollForward(kArea, change, &problem));
  EXPECT_EQ(problem, "neither B.NEW nor B is the file the record names");
  EXPECT_EQ(Get("A.NEW"), "new a");  // the first move is not made either
  EXPECT_EQ(Get("A"), "old a");
}

// The settling holds the base's table file exclusively: the identities of
// the files held are read through the engine's own open, the one a host
// with share modes allows, and the move over the held table is made.
TEST_F(FileChangeTest, RollForwardOverTheBaseItHolds) {
  // Two empty bases made from the layout, each closed once made.
  std::filesystem::current_path("AREA1");
  MAKE_DBF(kMessagesLayout);
  tables::CloseTable();
  std::filesystem::current_path("..");
  std::filesystem::rename("AREA1/MESSAGES.DBF", "AREA1/TEMP.DBF");
  std::filesystem::rename("AREA1/MESSAGES.DBT", "AREA1/TEMP.DBT");
  std::filesystem::current_path("AREA1");
  MAKE_DBF(kMessagesLayout);
  tables::CloseTable();
  std::filesystem::current_path("..");
  FileChange change;
  change.made = {"TEMP.DBF", "TEMP.DBT"};
  AddMove(&change, "TEMP.DBF", "MESSAGES.DBF");
  AddMove(&change, "TEMP.DBT", "MESSAGES.DBT");
  std::string problem;
  ASSERT_TRUE(IdentifyMadeFiles(kArea, &change, &problem)) << problem;
  // The first move landed already: its target is the held table.
  std::filesystem::rename("AREA1/TEMP.DBF", "AREA1/MESSAGES.DBF");
  tables::SelectSlot(1);
  tables::SetOpenTableFileOnly(true);
  ASSERT_TRUE(UseIfPresent("AREA1\\MESSAGES", true));
  tables::SetOpenTableFileOnly(false);
  ASSERT_TRUE(RollForward(kArea, change, &problem)) << problem;
  tables::CloseTable();
  EXPECT_FALSE(Here("TEMP.DBT"));
  EXPECT_TRUE(Here("MESSAGES.DBT"));
}

}  // namespace
