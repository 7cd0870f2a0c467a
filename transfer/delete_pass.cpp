// The D pass: for each area, erases its stored messages in ascending number,
// under their own names, without loading them.
#include "transfer/delete_pass.h"

#include "areas/area_cursor.h"
#include "library/activity_log.h"
#include "library/number_text.h"
#include "library/run_context.h"
#include "platform/clock.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "tables/table_engine.h"
#include "transfer/stored_message.h"

namespace {

void DeleteArea() {
  const RunContext& run = Context();
  tables::CloseTable();
  const std::vector<StoredMessageFile> files = ListStoredMessages(run.CKPATH);
  platform::ScreenClearFrom(2);
  platform::ScreenSay(2, 0, run.CKPATH);
  if (files.empty()) return;
  platform::ScreenSay(3, 0,
                      files.size() > 1 ? "Killing " + NumberPlain(files.size()) + " Msg's."
                                       : std::string("Killing 1.Msg"));
  for (const StoredMessageFile& file : files) {
    platform::StopIfRequested();
    EraseStoredMessage(file);  // a file that cannot go stays
  }
}

}  // namespace

void DELETE_PASS() {
  platform::OperationScope scope("DELETE_PASS");
  RunContext& run = Context();
  platform::ScreenSay(1, 0, "Killing Fidonet *.Msg's");
  run.STARTTIME = platform::Time().TimeText();
  WALK_AREAS(DeleteArea);
  LogPassEnd("* MSGLOAD Started deleting *.Msg's at ", "* MSGLOAD Finished deleting *.Msg's at ",
             "MSGLOAD");
  run.KILLFIDO = false;
}
