// Which error reports stop only the area being worked on: an open, create
// or read of one of its files, a damaged base, a lock the host could not ask
// for; never a failed write or flush, a full disk, memory low, or a report
// about the system's own tables, which still end the run.
#include "areas/area_faults.h"

#include <gtest/gtest.h>

#include <string>

#include "library/run_context.h"
#include "platform/error_codes.h"
#include "platform/files.h"

namespace {

// Runs a table of error reports through IsConfinedToArea and compares each answer with the
// expected one. The function takes only the report as an argument and reads the area's path from
// the shared run context, so each row carries a path that the loop stores in CKPATH before the
// call. A row comes out true only when both the kind of failure and the file's place in the area
// allow it.
struct ConfinedCase {
  const char* what;
  const char* ckpath;
  platform::ErrorReport report;
  bool confined;
};

// The default dos_error of -1 serves the rows whose code is judged without it; open and create
// failures pass one, since there it decides the answer.
platform::ErrorReport Dbf(int code, const char* file, int dos_error = -1) {
  return {.subsystem = platform::kDbfSubsystem, .code = code, .file = file, .dos_error = dos_error};
}

TEST(AreaFaultsTest, OnlyTheAreasOwnFailuresAreConfinedToIt) {
  // A write error counts as the area's own only with lock_failed set, so the flag must be set
  // before the table below copies this report.
  platform::ErrorReport lock = Dbf(platform::kDbfWriteError, "C:\\AREA2\\MESSAGES.dbf");
  lock.lock_failed = true;
  const ConfinedCase cases[] = {
      {"a base that cannot be opened", "C:\\AREA2\\",
       Dbf(platform::kDbfOpenError, "C:\\AREA2\\MESSAGES.dbf", platform::kDosAccessDenied), true},
      {"the directory missing", "C:\\AREA2\\",
       Dbf(platform::kDbfCreateError, "C:\\AREA2\\VZBASE.DBF", platform::kDosPathNotFound), true},
      {"names in another letter case", "c:\\area2\\",
       Dbf(platform::kDbfCorruption, "C:\\AREA2\\MESSAGES.dbf"), true},
      {"a read that failed", "C:\\AREA2\\", Dbf(platform::kDbfReadError, "C:\\AREA2\\MESSAGES.dbt"),
       true},
      {"a lock the host could not ask for", "C:\\AREA2\\", lock, true},
      {"a base that cannot hold a message",
       "C:\\AREA2\\",
       {.subsystem = platform::kBaseSubsystem,
        .code = platform::kBaseDataWidthError,
        .file = "C:\\AREA2\\MESSAGES.dbf"},
       true},
      {"a stored message loaded and not erased",
       "C:\\AREA2\\",
       {.subsystem = platform::kBaseSubsystem,
        .code = platform::kBaseEraseError,
        .file = "C:\\AREA2\\5.MSG"},
       true},
      {"an area of the current directory", "", Dbf(platform::kDbfOpenError, "MESSAGES.dbf", 5),
       true},
      {"a full disk", "C:\\AREA2\\",
       Dbf(platform::kDbfCreateError, "C:\\AREA2\\VZBASE.DBF", platform::kDosDiskFull), false},
      {"no file handles left", "C:\\AREA2\\",
       Dbf(platform::kDbfOpenError, "C:\\AREA2\\MESSAGES.dbf", platform::kDosTooManyOpenFiles),
       false},
      {"a failed write or flush", "C:\\AREA2\\",
       Dbf(platform::kDbfWriteError, "C:\\AREA2\\MESSAGES.dbf"), false},
      {"another area's file", "C:\\AREA2\\",
       Dbf(platform::kDbfOpenError, "C:\\AREA3\\MESSAGES.dbf", 5), false},
      {"a longer directory of the same beginning", "C:\\AREA2\\",
       Dbf(platform::kDbfOpenError, "C:\\AREA2X\\MESSAGES.dbf", 5), false},
      {"the node table", "C:\\AREA2\\", Dbf(platform::kDbfOpenError, "NETNODE.dbf", 5), false},
      {"the area table, for an area of the current directory", "",
       Dbf(platform::kDbfCorruption, "MSGDEF.dbf"), false},
      {"the memory file",
       "",
       {.subsystem = platform::kBaseSubsystem,
        .code = platform::kBaseCreateError,
        .file = "nummsgs.MEM"},
       false},
      {"memory low",
       "C:\\AREA2\\",
       {.subsystem = platform::kBaseSubsystem, .code = platform::kBaseMemoryLow},
       false},
      {"a lock the program needed and did not hold", "C:\\AREA2\\",
       Dbf(platform::kDbfLockRequired, "C:\\AREA2\\MESSAGES.dbf"), false},
  };
  for (const ConfinedCase& c : cases) {
    ResetRunContext();
    Context().CKPATH = c.ckpath;
    // A mismatch is reported with the row's text and the loop goes on, so one run shows every
    // failing row.
    EXPECT_EQ(IsConfinedToArea(c.report), c.confined) << c.what;
  }
  // The context outlives this test, so the last row's CKPATH is not left for another test in the
  // same process.
  ResetRunContext();
}

}  // namespace
