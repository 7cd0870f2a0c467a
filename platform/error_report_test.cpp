// The standard error report's text, piece by piece: the host error beside the
// DOS code, or alone where no DOS code is shown, and the "Called from" lines
// from the innermost operation out.
#include "platform/error_report.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ErrorReportTest, PiecesInTheirPlaces) {
  struct Case {
    ErrorReport report;
    const char* text;
  } cases[] = {
      {{"DBF", 1001, "Open error", "OPEN", "C:\\AREA\\MESSAGES.dbf", 2, "",
        "No such file or directory"},
       "\r\nError DBF/1001  Open error: OPEN: C:\\AREA\\MESSAGES.dbf"
       "  (DOS error 2: No such file or directory)"},
      {{"BASE", 2006, "Create error", "SAVE", "nummsgs.MEM", 39, "", "No space left on device"},
       "\r\nError BASE/2006  Create error: SAVE: nummsgs.MEM  (DOS error 39: No space left on "
       "device)"},
      {{"DBF", 1001, "Open error", "OPEN", "C:\\A\\messages.dbt", 2, "/srv/a/MESSAGES.DBT",
        "No such file or directory"},
       "\r\nError DBF/1001  Open error: OPEN: C:\\A\\messages.dbt (host path /srv/a/MESSAGES.DBT)"
       "  (DOS error 2: No such file or directory)"},
      {{"DBF", 1002, "Create error", "CREATE", "TEMP.DBF", 31, "", ""},
       "\r\nError DBF/1002  Create error: CREATE: TEMP.DBF  (DOS error 31)"},
      {{"DBF", 1004, "Write error", "APPEND", "MESSAGES.DBT", -1, "", "Input/output error"},
       "\r\nError DBF/1004  Write error: APPEND: MESSAGES.DBT  (Input/output error)"},
      {{"DBF", 1012, "Corruption detected", "OPEN", "MESSAGES.DBF", -1, "", ""},
       "\r\nError DBF/1012  Corruption detected: OPEN: MESSAGES.DBF"},
      {{"", 0, "Write error", "", "", -1, "", ""}, "\r\nError  Write error"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatErrorReport(c.report), c.text);
}

TEST(ErrorReportTest, CalledFromLinesInnermostFirst) {
  OperationScope outer("VADIZOD", 10);
  OperationScope inner("LOAD_PASS", 20);
  EXPECT_EQ(FormatErrorReport({"", 0, "Read error", "", "", -1, "", ""}),
            "\r\nError  Read error\r\nCalled from LOAD_PASS(20)  \r\nCalled from VADIZOD(10)  ");
}

}  // namespace
}  // namespace platform
