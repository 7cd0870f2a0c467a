// The area walk over MSGDEF: GETPATH takes up the area under the cursor,
// GET_NEXT_A moves the cursor on.
#include "areas/area_cursor.h"

#include <algorithm>
#include <cmath>

#include "areas/area_faults.h"
#include "areas/area_files.h"
#include "areas/area_path.h"
#include "areas/area_recovery.h"
#include "areas/new_base.h"
#include "library/night_facts.h"
#include "library/run_context.h"
#include "library/string_helpers.h"
#include "library/system_tables.h"
#include "library/table_layouts.h"
#include "library/table_open.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "tables/table_engine.h"

namespace {

// The template message base was made by this walk's GETPATH; an area of
// the walk keeps its own base at the template's name.
bool g_template_made = false;
bool g_template_is_area_base = false;

// The most records a table can count (its header's 32-bit record count).
constexpr double kLargestCount = 4294967295.0;

}  // namespace

double AgeLimitOf(char type, double days) {
  if (type != 'N' && type != 'F') return 0;
  return std::isnan(days) ? 0 : days;
}

// MAXMSGS as MAX: a maximum no count of records can reach, either way, acts
// as the largest count (or its negative) would: it keeps every record, or all
// but the first, and the kill number worked out from it stays a whole number
// that the marks, the pointers and the screen can all take. A number that is
// none (NaN) counts as a blank field, 0.
double MaximumOf(double maxmsgs) {
  if (std::isnan(maxmsgs)) return 0;
  return std::clamp(maxmsgs, -kLargestCount, kLargestCount);
}

bool GETPATH() {
  platform::OperationScope scope("GETPATH");
  RunContext& run = Context();
  // Nothing is held while the record is waited for: the node holding the
  // record may be waiting for the base that the previous area (another
  // record naming the same directory, perhaps) left open here.
  tables::SelectSlot(kBaseSlot);
  tables::CloseTable();
  tables::SelectSlot(kAreaSlot);
  tables::GoTo(run.THISAREA);
  RLOK();  // one record lock per slot: this lets go of the previous area's
  run.CKPATH = AreaPath(tables::FieldText("PATH"));
  run.CKDESC = TrimBoth(tables::FieldText("MSGDESC"));
  run.MAX = MaximumOf(tables::FieldNumber("MAXMSGS"));
  run.MAXDAYS = AgeLimitOf(tables::FieldType("MAXDAYS"), tables::FieldNumber("MAXDAYS"));
  tables::SelectSlot(kBaseSlot);

  run.SEENBY = platform::FileExists(run.CKPATH + kSeenByMarker);
  if (Night().taken_up) Night().taken_up();
  if (!SettleArea(run.CKPATH)) return false;
  // A base in another letter case is looked for in the listing the area's
  // first lookups took: a base that is not there is looked for afresh below,
  // before one is made.
  if (!platform::Fs().Exists(platform::OwnNameHostPath(run.CKPATH, kBaseDbf))) {
    if (!platform::FileExists(kTemplateDbf)) {
      MAKE_DBF(kMessagesLayout);
      g_template_made = true;
    }
    platform::ScreenSay(1, 1, "Creating MESSAGES.DBF and MESSAGES.DBT for " + run.CKPATH);
    if (!USE_UDF(kTemplateTable, true)) DBF_ERR(kTemplateTable);
    // Another program taking up the same directory may have made the base
    // while this one waited for the template: it is not made over again.
    std::string problem;
    if (!platform::FileExists(run.CKPATH + kBaseDbf) &&
        !MakeBaseFromTemplate(run.CKPATH, &problem)) {
      tables::CloseTable();
      LogLeftAlone(run.CKPATH, problem);
      return false;
    }
    if (Night().met) {
      Night().met("new-base", run.CKPATH + kBaseDbf, "made from the template, with no record");
    }
  }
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

void WALK_AREAS(const std::function<void()>& work, const std::function<void()>& left_alone) {
  RunContext& run = Context();
  run.THISAREA = 1;
  tables::SelectSlot(kAreaSlot);
  const bool no_areas = tables::RecCount() == 0;
  tables::SelectSlot(kBaseSlot);
  if (no_areas) return;
  g_template_made = false;
  g_template_is_area_base = false;
  const long faults_before = AreaFaultsMet();  // the run's count: this walk's are those after
  do {
    platform::StopIfRequested();    // between two areas
    platform::ForgetHeldListing();  // each area's own names looked up in a listing of its own
    WorkConfinedToArea([&] {
      if (GETPATH()) {
        work();
      } else if (left_alone) {
        left_alone();
      }
    });
    if (platform::SameFileName(kTemplateDbf, run.CKPATH + kBaseDbf)) {
      g_template_is_area_base = true;
    }
  } while (GET_NEXT_A());
  // A template this walk made for a base it could not make (a fault ended
  // that area's work) goes as the L pass lets it go: its table erased, its
  // memo file kept; unless an area of the walk keeps its base there.
  if (g_template_made && AreaFaultsMet() > faults_before) LetGoOfTemplate();
}

void LetGoOfTemplate() {
  if (g_template_is_area_base) return;
  tables::SelectSlot(kBaseSlot);
  tables::CloseTable();
  if (platform::FileExists(kTemplateDbf)) platform::EraseFile(kTemplateDbf);
}
