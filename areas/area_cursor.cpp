// The area walk over MSGDEF: GETPATH takes up the area under the cursor,
// GET_NEXT_A moves the cursor on.
#include "areas/area_cursor.h"

#include "areas/trim_commit.h"
#include "library/number_text.h"
#include "library/run_context.h"
#include "library/table_layouts.h"
#include "library/table_open.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "tables/table_engine.h"

namespace {
constexpr int kAreaSlot = 2;
constexpr int kBaseSlot = 1;
constexpr int kMessageBaseLayout = 4;
}  // namespace

bool GETPATH() {
  platform::OperationScope scope("GETPATH");
  RunContext& run = Run();
  tables::SelectSlot(kAreaSlot);
  tables::GoTo(run.THISAREA);
  RLOK();  // one record lock per slot: this lets go of the previous area's
  run.CKPATH = TrimBoth(tables::FieldText("PATH"));
  // Every name of the area is appended to its path: a path written without
  // its closing backslash is taken as if it had one.
  if (!run.CKPATH.empty() && run.CKPATH.back() != '\\' && run.CKPATH.back() != '/' &&
      run.CKPATH.back() != ':') {
    run.CKPATH += '\\';
  }
  run.CKDESC = TrimBoth(tables::FieldText("MSGDESC"));
  run.MAX = tables::FieldNumber("MAXMSGS");
  tables::SelectSlot(kBaseSlot);

  SettleInterruptedTrim(run.CKPATH);
  if (!platform::FileExists(run.CKPATH + "MESSAGES.DBF")) {
    if (!platform::FileExists("messages.dbf")) MAKE_DBF(kMessageBaseLayout);
    platform::ScreenSay(1, 1, "Creating MESSAGES.DBF and MESSAGES.DBT for " + run.CKPATH);
    if (!USE_UDF("messages", true)) DBF_ERR("messages");
    tables::CopyStructure(run.CKPATH + "MESSAGES");
  }
  run.SEENBY = platform::FileExists(run.CKPATH + "SEENBY");
  return true;
}

bool GET_NEXT_A() {
  RunContext& run = Run();
  ++run.THISAREA;
  tables::SelectSlot(kAreaSlot);
  tables::GoTo(run.THISAREA);
  const bool more = !tables::Eof();
  tables::SelectSlot(kBaseSlot);
  return more;
}

void WALK_AREAS(const std::function<void()>& work) {
  RunContext& run = Run();
  run.THISAREA = 1;
  tables::SelectSlot(kAreaSlot);
  const bool no_areas = tables::RecCount() == 0;
  tables::SelectSlot(kBaseSlot);
  if (no_areas) return;
  do {
    platform::StopIfRequested();  // between two areas
    GETPATH();
    work();
  } while (GET_NEXT_A());
}
