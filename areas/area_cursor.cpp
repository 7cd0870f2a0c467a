// The area walk over MSGDEF: GETPATH takes up the area under the cursor,
// GET_NEXT_A moves the cursor on.
#include "areas/area_cursor.h"

#include "areas/area_files.h"
#include "areas/trim_commit.h"
#include "library/number_text.h"
#include "library/run_context.h"
#include "library/system_tables.h"
#include "library/table_layouts.h"
#include "library/table_open.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "tables/table_engine.h"

bool GETPATH() {
  platform::OperationScope scope("GETPATH");
  RunContext& run = Context();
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
  if (!platform::FileExists(run.CKPATH + kBaseDbf)) {
    if (!platform::FileExists(kTemplateDbf)) MAKE_DBF(kMessagesLayout);
    platform::ScreenSay(1, 1, "Creating MESSAGES.DBF and MESSAGES.DBT for " + run.CKPATH);
    if (!USE_UDF(kTemplateTable, true)) DBF_ERR(kTemplateTable);
    tables::CopyStructure(run.CKPATH + kBaseTable);
  }
  run.SEENBY = platform::FileExists(run.CKPATH + kSeenByMarker);
  return true;
}

bool GET_NEXT_A() {
  RunContext& run = Context();
  ++run.THISAREA;
  tables::SelectSlot(kAreaSlot);
  tables::GoTo(run.THISAREA);
  const bool more = !tables::Eof();
  tables::SelectSlot(kBaseSlot);
  return more;
}

void WALK_AREAS(const std::function<void()>& work) {
  RunContext& run = Context();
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
