// The engine's error reports: a missing table, counts and pointers that do
// not fit the files. Each ends the run with the standard error report.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ascii_case.h"
#include "platform/files.h"
#include "tables/engine_test_support.h"
#include "tables/table_engine.h"
#include "tables/table_state.h"

namespace tables {
namespace {

using testing::ErrorReportOf;
using testing::ReadBytes;
using testing::WriteBytes;

using TableErrorsTest = testing::EngineTest;

TEST_F(TableErrorsTest, MissingTableIsAnOpenError) {
  // Where the file system finds names in any case itself (Windows) the name
  // is the host path, and the host's text (Windows' own, in its words) is
  // not pinned; where the program finds them (Linux) the report names the
  // host path it tried.
  const std::string upper = platform::AsciiUpper(dir_.path());
  const bool native_names = platform::HostPath(upper) == upper;
  const std::string no_file = native_names ? "" : "No such file or directory)";
  const std::string no_path = no_file;
  struct Case {
    std::string name, report;
  };
  std::string missing = dir_ / "NOPE";
  std::string no_dir = dir_ / "nodir/NOPE";
  for (const Case& c : {Case{missing, "Error DBF/1001  Open error: OPEN: " + missing +
                                          ".dbf  (DOS error 2: " + no_file},
                        Case{no_dir, "Error DBF/1001  Open error: OPEN: " + no_dir +
                                         ".dbf  (DOS error 3: " + no_path}}) {
    std::string report = ErrorReportOf([&] { OpenTable(c.name, false); });
    EXPECT_EQ(report.substr(0, 2 + c.report.size()), "\r\n" + c.report) << report;
    EXPECT_FALSE(OpenFailed());
    EXPECT_FALSE(SlotInUse());
  }
  // A table without its memo file.
  testing::MakeMessageBase(dir_ / "new_stru", dir_ / "MESSAGES");
  CloseTable();
  std::filesystem::remove(dir_ / "MESSAGES.DBT");
  std::string report = ErrorReportOf([&] { OpenTable(dir_ / "MESSAGES", false); });
  // The memo file's name takes the letter case of the table's extension.
  const std::string host_path = native_names ? "" : " (host path " + dir_.path() + "/MESSAGES.DBT)";
  EXPECT_NE(report.find("Open error: OPEN: " + dir_.path() + "/MESSAGES.dbt" + host_path +
                        "  (DOS error 2: " + no_file),
            std::string::npos)
      << report;
}

TEST_F(TableErrorsTest, CountsAndPointersThatDoNotFitAreCorruption) {
  testing::MakeMessageBase(dir_ / "new_stru", dir_ / "MESSAGES");
  AppendBlank();
  ReplaceText("BODY", "text");
  CloseTable();
  const std::string good = ReadBytes(dir_ / "MESSAGES.DBF");
  struct Case {
    const char* what;
    size_t at;
    std::string bytes;
    bool at_open;
  };
  const Case cases[] = {
      {"record count past the end", 4, std::string("\x02\x00\x00\x00", 4), true},
      {"huge record count", 4, std::string("\xff\xff\xff\x7f", 4), true},
      {"header length past the end", 8, std::string("\xff\x7f", 2), true},
      {"header length too short", 8, std::string("\x10\x00", 2), true},
      {"record length past the end", 10, std::string("\xff\x7f", 2), true},
      {"memo pointer not a number", 97 + 191, "   12x4567", false},
      {"memo pointer past the memo file", 97 + 191, "     99999", false},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    bad.replace(c.at, c.bytes.size(), c.bytes);
    WriteBytes(dir_ / "MESSAGES.DBF", bad);
    std::string report = ErrorReportOf([&] {
      if (OpenTable(dir_ / "MESSAGES", false)) FieldText("BODY");
    });
    EXPECT_NE(report.find("Corruption detected"), std::string::npos) << c.what << ": " << report;
    CloseAll();
  }
  // Another node's count grows past the file: found when the count is re-read.
  WriteBytes(dir_ / "MESSAGES.DBF", good);
  ASSERT_TRUE(OpenTable(dir_ / "MESSAGES", false));
  std::string bad = good;
  bad.replace(4, 4, std::string("\x05\x00\x00\x00", 4));
  WriteBytes(dir_ / "MESSAGES.DBF", bad);
  EXPECT_NE(ErrorReportOf([] { RecCount(); }).find("Corruption detected"), std::string::npos);
}

// The calls that need the table held exclusively or its header lock held
// end the run without it, naming what was missing, and go on with it.
TEST_F(TableErrorsTest, CallsWithoutWhatTheyNeedHeldEndTheRun) {
  testing::MakeMessageBase(dir_ / "new_stru", dir_ / "MESSAGES");
  AppendBlank();
  ReplaceText("HEADER", "marked");
  DeleteRecord();
  CloseTable();
  const std::string name = dir_ / "MESSAGES.dbf";
  auto starts = [](const std::string& report, const std::string& text) {
    return report.substr(0, text.size()) == text;
  };
  ASSERT_TRUE(OpenTable(dir_ / "MESSAGES", false));
  const std::string exclusive = "\r\nError DBF/1020  Exclusive required: GOTO: " + name;
  EXPECT_PRED2(starts, ErrorReportOf([] { MarkedCount(1, 1); }), exclusive);
  Table& shared = *CurrentTable();
  const std::string lock = "\r\nError DBF/1021  Lock required: APPEND: " + name;
  EXPECT_PRED2(starts, ErrorReportOf([&] { RequireHeaderLock(shared, "APPEND"); }), lock);
  LockHeader(shared, "APPEND");
  RequireHeaderLock(shared, "APPEND");  // held: the run goes on
  UnlockHeader(shared);
  EXPECT_PRED2(starts, ErrorReportOf([&] { RequireHeaderLock(shared, "APPEND"); }), lock);
  CloseTable();
  ASSERT_TRUE(OpenTable(dir_ / "MESSAGES", true));
  RequireHeaderLock(*CurrentTable(), "APPEND");
  EXPECT_EQ(MarkedCount(1, 1), 1);
}

TEST_F(TableErrorsTest, ReadsLenientHeadersOfOtherWriters) {
  // Lower-case field names, no closing 1Ah, a 00h after the terminator, and
  // a memo whose 1Ah 1Ah falls across a block boundary.
  std::string header(32, '\0');
  header[0] = '\x83';
  header[4] = 1;
  header[8] = static_cast<char>(32 + 32 + 2);
  header[10] = 11;
  std::string field(32, '\0');
  field.replace(0, 4, "body");
  field[11] = 'm';
  field[16] = 10;
  std::string dbf = header + field + "\x0d" + std::string(1, '\0') + "          1";
  std::string dbt(512, '\0');
  dbt[0] = 3;
  dbt += std::string(511, 'a') + "\x1a" + "\x1a" + std::string(511, '\0');
  dbf.replace(dbf.size() - 10, 10, "         1");
  WriteBytes(dir_ / "old.dbf", dbf);
  WriteBytes(dir_ / "old.dbt", dbt);
  ASSERT_TRUE(OpenTable(dir_ / "OLD", false));
  EXPECT_EQ(RecCount(), 1);
  EXPECT_EQ(FieldText("BODY"), std::string(511, 'a'));
}

// A structure table a base cannot be made from ends the run before any
// table is made: a field type no table has, a field without a name and a
// character field 0 wide give
// the create error; a structure without a FIELD_LEN column or cut inside
// its header gives the corruption report.
TEST_F(TableErrorsTest, StructureABaseCannotBeMadeFromEndsTheRunAndMakesNothing) {
  struct Case {
    const char* what;
    std::string name, type;
    int length;
    bool cut, no_length_column;
    const char* report;
  };
  const Case cases[] = {
      {"a field type no table has", "BODY", "Q", 10, false, false, "Create error"},
      {"a field without a name", "", "M", 10, false, false, "Create error"},
      {"a character field 0 wide", "HEADER", "C", 0, false, false, "Create error"},
      {"no FIELD_LEN column", "BODY", "M", 10, false, true, "Corruption detected"},
      {"a structure cut inside its header", "BODY", "M", 10, true, false, "Corruption detected"},
  };
  for (const Case& c : cases) {
    const std::string structure = dir_ / "NEW_STRU";
    CreateStructureTable(structure);
    AppendBlank();
    ReplaceText("FIELD_NAME", c.name);
    ReplaceText("FIELD_TYPE", c.type);
    ReplaceNumber("FIELD_LEN", c.length);
    ReplaceNumber("FIELD_DEC", 0);
    CloseTable();
    std::string bytes = ReadBytes(structure + ".DBF");
    if (c.cut) bytes.resize(40);
    // FIELD_LEN is the third field: its descriptor's name made another.
    if (c.no_length_column) bytes[32 * 3] = 'X';
    WriteBytes(structure + ".DBF", bytes);
    const std::string report =
        ErrorReportOf([&] { CreateFromStructure(dir_ / "MESSAGES", structure); });
    std::filesystem::remove(structure + ".DBF");
    EXPECT_NE(report.find(c.report), std::string::npos) << c.what << ": " << report;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "MESSAGES.DBF")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "MESSAGES.DBT")) << c.what;
    CloseAll();
  }
}

}  // namespace
}  // namespace tables
