// The D pass: for each area, erases its stored messages in ascending number,
// under their own names, without loading them; the count shown is of those
// erased, and the pass logs how many it erased in all.
#include "transfer/delete_pass.h"

#include <algorithm>

#include "areas/area_cursor.h"
#include "library/activity_log.h"
#include "library/night_facts.h"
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

long erased_in_pass = 0;

// "Killing 3 Msg's.", "Killing 1.Msg"; none erased shows nothing.
std::string KillingText(size_t count) {
  if (count == 0) return std::string();
  return count > 1 ? "Killing " + NumberPlain(static_cast<double>(count)) + " Msg's."
                   : std::string("Killing 1.Msg");
}

void LogNotErased(const std::string& ckpath) {
  LOGIT(kLogLevel, "* MSGKILL Not erased, the stored messages cannot be erased: " + ckpath);
}

// The count shows what was erased. It is written before the erases, as the
// number listed; when fewer went, it is written again in its place, blanks
// covering the rest of the first text.
void ShowErased(size_t erased, const std::string& shown) {
  std::string text = KillingText(erased);
  if (text.size() < shown.size()) text.resize(shown.size(), ' ');
  platform::ScreenSay(3, 0, text);
}

void DeleteArea() {
  const RunContext& run = Context();
  tables::CloseTable();
  std::vector<StoredMessageFile> files = ListStoredMessages(run.CKPATH);
  // A name this host cannot open as itself (a device's, one it would take
  // for another file's) stays where it is, named once in the run.
  const auto unopenable = std::stable_partition(
      files.begin(), files.end(), [](const StoredMessageFile& f) { return f.openable; });
  for (auto it = unopenable; it != files.end(); ++it) {
    if (FirstNamingOfUnopenable(run.CKPATH + it->name)) {
      LOGIT(kLogLevel,
            "* MSGKILL Not erased, this host cannot open it by its name: " + run.CKPATH + it->name);
    }
  }
  files.erase(unopenable, files.end());
  platform::ScreenClearFrom(2);
  platform::ScreenSay(2, 0, run.CKPATH);
  if (files.empty()) return;
  // Asked first, as the L pass asks: a directory that does not let this
  // program erase shows no count, and says so once in the log.
  if (!StoredMessagesErasable(run.CKPATH)) {
    LogNotErased(run.CKPATH);
    return;
  }
  const std::string shown = KillingText(files.size());
  platform::ScreenSay(3, 0, shown);
  size_t erased = 0;
  bool refused = false;
  const StoredMessageDirectory dir(run.CKPATH);  // each erased by its name in it
  for (const StoredMessageFile& file : files) {
    if (platform::StopRequested()) {
      ShowErased(erased, shown);  // between two erases: the count so far
      platform::StopIfRequested();
    }
    if (EraseStoredMessage(file, &dir)) {
      ++erased;
    } else if (platform::Fs().Exists(file.host_path)) {
      refused = true;  // it stays; one that another node erased meanwhile is just gone
    }
  }
  erased_in_pass += static_cast<long>(erased);
  if (Night().deleted) {
    Night().deleted(static_cast<long>(files.size()), static_cast<long>(erased), refused);
  }
  if (erased != files.size()) ShowErased(erased, shown);
  if (refused) LogNotErased(run.CKPATH);
}

}  // namespace

void DELETE_PASS() {
  platform::OperationScope scope("DELETE_PASS");
  RunContext& run = Context();
  platform::ScreenSay(1, 0, "Killing Fidonet *.Msg's");
  run.STARTTIME = platform::Time().TimeText();
  erased_in_pass = 0;
  WALK_AREAS(DeleteArea);
  LOGIT(kLogLevel, "* MSGLOAD Deleted " + NumberPlain(erased_in_pass) + " *.Msg's");
  LogPassEnd("* MSGLOAD Started deleting *.Msg's at ", "* MSGLOAD Finished deleting *.Msg's at ",
             "MSGLOAD");
  run.KILLFIDO = false;
}
