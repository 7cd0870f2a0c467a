// The standard error report's text, piece by piece: the host error beside the
// DOS code, or alone where no DOS code is shown, and the "Called from" lines
// from the innermost operation out.
#include "platform/error_report.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Compares whole report texts, spaces and line ends included, by calling FormatErrorReport
// directly, since ReportError would end the test process. The operations come from a stack shared
// by the whole process. The table of cases therefore runs with no scope open, and the second test
// opens its own two, which their destructors take off again.
TEST(ErrorReportTest, PiecesInTheirPlaces) {
  struct Case {
    ErrorReport report;
    const char* text;
  } cases[] = {
      {{.subsystem = "DBF",
        .code = 1001,
        .description = "Open error",
        .operation = "OPEN",
        .file = "C:\\AREA\\MESSAGES.dbf",
        .dos_error = 2,
        .host_error = "No such file or directory"},
       "\r\nError DBF/1001  Open error: OPEN: C:\\AREA\\MESSAGES.dbf"
       "  (DOS error 2: No such file or directory)"},
      {{.subsystem = "BASE",
        .code = 2006,
        .description = "Create error",
        .operation = "SAVE",
        .file = "nummsgs.MEM",
        .dos_error = 39,
        .host_error = "No space left on device"},
       "\r\nError BASE/2006  Create error: SAVE: nummsgs.MEM  (DOS error 39: No space left on "
       "device)"},
      {{.subsystem = "DBF",
        .code = 1001,
        .description = "Open error",
        .operation = "OPEN",
        .file = "C:\\A\\messages.dbt",
        .dos_error = 2,
        .host_file = "/srv/a/MESSAGES.DBT",
        .host_error = "No such file or directory"},
       "\r\nError DBF/1001  Open error: OPEN: C:\\A\\messages.dbt (host path /srv/a/MESSAGES.DBT)"
       "  (DOS error 2: No such file or directory)"},
      {{.subsystem = "DBF",
        .code = 1002,
        .description = "Create error",
        .operation = "CREATE",
        .file = "TEMP.DBF",
        .dos_error = 31},
       "\r\nError DBF/1002  Create error: CREATE: TEMP.DBF  (DOS error 31)"},
      {{.subsystem = "DBF",
        .code = 1004,
        .description = "Write error",
        .operation = "APPEND",
        .file = "MESSAGES.DBT",
        .host_error = "Input/output error"},
       "\r\nError DBF/1004  Write error: APPEND: MESSAGES.DBT  (Input/output error)"},
      {{.subsystem = "DBF",
        .code = 1012,
        .description = "Corruption detected",
        .operation = "OPEN",
        .file = "MESSAGES.DBF"},
       "\r\nError DBF/1012  Corruption detected: OPEN: MESSAGES.DBF"},
      {{.description = "Write error"}, "\r\nError  Write error"},
  };
  // A field a case leaves out keeps its default, and that picks the branch: without .dos_error it
  // stays -1, so "Input/output error" stands alone in the parentheses, while 31 without a host
  // error gives "(DOS error 31)".
  for (const Case& c : cases) EXPECT_EQ(FormatErrorReport(c.report), c.text);
}

TEST(ErrorReportTest, CalledFromLinesInnermostFirst) {
  // The line is passed by hand, since the default would be this source line and the expected text
  // would change with each edit above it.
  OperationScope outer("VADIZOD", 10);
  // Declared second, so it is on top of the stack and listed first. Scopes must close in the
  // reverse order of opening, because a destructor removes whatever entry is last.
  OperationScope inner("LOAD_PASS", 20);
  EXPECT_EQ(FormatErrorReport({.description = "Read error"}),
            "\r\nError  Read error\r\nCalled from LOAD_PASS(20)  \r\nCalled from VADIZOD(10)  ");
}

}  // namespace
}  // namespace platform
