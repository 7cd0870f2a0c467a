// The system's table layouts made through the structure table, checked
// against hand-written field lists as an independent reader (dbfread) sees
// them.
#include "library/table_layouts.h"

#include "library/library_test_support.h"
#include "platform/host_command.h"

namespace {

// Each test runs MAKE_DBF in a fresh directory and then looks at the result from outside, through
// the header bytes or dbfread, or through the engine while the table is still open in slot 1.
class TableLayoutsTest : public testsupport::SystemDirTest {
 protected:
  // Record length from the table file's header (bytes 10 and 11).
  static int RecordLength(const std::string& file) {
    // The length is a little-endian word, low byte first. The casts keep a byte above 7Fh from
    // turning negative: the 201 of "messages" is stored as C9h 00h.
    std::string bytes = ReadFile(file);
    return static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
  }
};

TEST_F(TableLayoutsTest, EveryLayoutHasItsRecordLength) {
  struct Case {
    int number;
    const char* file;
    // One byte for the deletion mark plus the field widths: NETNODE has 1 + 40 + 1 + 1 + 1 + 8 =
    // 52.
    int record_length;
  } cases[] = {{1, "EVENTS.DBF", 17},
               {2, "JERKS.DBF", 41},
               {3, "NETNODE.DBF", 52},
               {4, "MESSAGES.DBF", 201},
               {5, "FILES.DBF", 92}};
  for (const Case& c : cases) {
    tables::SelectSlot(1);
    EXPECT_TRUE(MAKE_DBF(c.number));
    // MAKE_DBF leaves the new table open in the current slot, so it is closed before its file is
    // read from outside.
    tables::CloseAll();
    EXPECT_EQ(RecordLength(c.file), c.record_length) << c.file;
  }
  EXPECT_FALSE(std::filesystem::exists("NEW_STRU.DBF"));
}

// The fields of a table as dbfread reads them: "NAME TYPE LENGTH" lines.
std::string FieldsByDbfread(const std::string& file) {
  // The file name goes unquoted into the command, so it must hold no blanks. With load=False the
  // records are not loaded into memory.
  const std::string command = std::string(VADIZOD_TEST_PYTHON) +
                              " -c \"import dbfread, sys\n"
                              "for f in dbfread.DBF(sys.argv[1], load=False).fields:\n"
                              "    print(f.name, f.type, f.length)\" " +
                              file;
  std::string out;
  // The command's result is not looked at: a failed run shows as text that differs from the
  // expected lines.
  platform::RunHostCommand(command, &out);
  return out;
}

TEST_F(TableLayoutsTest, EveryLayoutHasItsFields) {
  struct Case {
    int number;
    const char* file;
    const char* fields;
  } cases[] = {
      {1, "EVENTS.DBF", "EVTSTART C 8\nEVTSTOP C 8\n"},
      {2, "JERKS.DBF", "FNAME C 20\nLNAME C 20\n"},
      {3, "NETNODE.DBF", "NETNAME C 40\nONOROFF L 1\nCHAT L 1\nIWROTE L 1\nNETTIME C 8\n"},
      {4, "MESSAGES.DBF", "HEADER C 190\nBODY M 10\n"},
      {5, "FILES.DBF", "NAME C 12\nDESC C 60\nFILESIZE C 11\nFILEDATE D 8\n"},
  };
  for (const Case& c : cases) {
    tables::SelectSlot(1);
    ASSERT_TRUE(MAKE_DBF(c.number));
    tables::CloseAll();
    EXPECT_EQ(FieldsByDbfread(c.file), c.fields) << c.file;
  }
}

TEST_F(TableLayoutsTest, MessageBaseReplacesLeftovers) {
  std::ofstream("NEW_STRU.DBF") << "left behind by an interrupted run";
  // Longer than a new memo file, so old bytes left in place would show in the size checked below.
  std::ofstream("MESSAGES.DBT") << std::string(5000, 'x');
  tables::SelectSlot(1);
  ASSERT_TRUE(MAKE_DBF(kMessagesLayout));
  EXPECT_EQ(tables::CurrentSlot(), 1);
  EXPECT_TRUE(tables::HasField("header"));
  EXPECT_TRUE(tables::HasField("BODY"));
  EXPECT_EQ(tables::RecCount(), 0);
  tables::CloseAll();
  EXPECT_EQ(std::filesystem::file_size("MESSAGES.DBT"), 512u);
  EXPECT_FALSE(std::filesystem::exists("NEW_STRU.DBF"));
}

TEST_F(TableLayoutsTest, NodeTableHasTenBlankRecordsAndStaysOpenExclusively) {
  tables::SelectSlot(1);
  ASSERT_TRUE(MAKE_DBF(kNodeLayout));
  EXPECT_EQ(tables::RecCount(), 10);
  for (long n = 1; n <= 10; ++n) {
    tables::GoTo(n);
    EXPECT_EQ(tables::FieldText("NETNAME"), std::string(40, ' '));
    EXPECT_EQ(tables::FieldText("ONOROFF"), "F");
    EXPECT_FALSE(tables::FieldLogical("CHAT"));
    EXPECT_FALSE(tables::FieldLogical("IWROTE"));
    // MAKE_DBF never fills NETTIME; its blanks come from AppendBlank.
    EXPECT_EQ(tables::FieldText("NETTIME"), std::string(8, ' '));
  }
  tables::SelectSlot(2);
  EXPECT_FALSE(tables::OpenTable("NETNODE", false));  // slot 1 holds it exclusively
  EXPECT_TRUE(tables::OpenFailed());
}

TEST_F(TableLayoutsTest, OtherNumbersMakeNothing) {
  // The numbers just outside 1 to 5, and a negative one: MAKE_DBF returns before it touches the
  // structure table.
  for (int number : {0, 6, -1}) {
    tables::SelectSlot(1);
    EXPECT_FALSE(MAKE_DBF(number));
  }
  // Nothing but the activity log of the test's system.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);
  // SetUp has called SetEndThrows(true), so the end of the program arrives here as an exception
  // instead of ending the test process.
  try {
    MAKE_ME(6);
    FAIL() << "the run went on";
  } catch (const platform::ProgramEnded& end) {
    EXPECT_EQ(end.status, platform::kExitFatalTable);
  }
  // A number it can make goes on.
  tables::SelectSlot(1);
  EXPECT_TRUE(MAKE_ME(kEventsLayout));
  EXPECT_TRUE(std::filesystem::exists("EVENTS.DBF"));
}

}  // namespace
