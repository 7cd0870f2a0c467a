// The L pass. For each area in area-walk order its stored messages are taken
// in ascending number: each is read whole under its own name, appended as a
// record (the raw header, the body cut at SEEN-BY unless the area keeps them,
// soft line ends made hard), committed to the table files, and only then
// erased. The high-water-mark message is erased unloaded; a message that
// cannot be read stays where it is. At the end the number of records of all
// bases goes to the memory file and the summary to the activity log.
#include "transfer/load_pass.h"

#include <utility>

#include "areas/area_cursor.h"
#include "areas/area_files.h"
#include "library/activity_log.h"
#include "library/number_text.h"
#include "library/run_context.h"
#include "library/system_tables.h"
#include "library/table_open.h"
#include "platform/clock.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "tables/dbf_header.h"
#include "tables/memory_file.h"
#include "tables/table_engine.h"
#include "transfer/stored_message.h"

namespace {

// A run killed between committing a record and erasing its stored message
// leaves that message behind: it equals the base's last record, header and
// body, and is erased rather than loaded twice. Only an area's first message
// can be such a leftover.
bool AlreadyLoaded(const MessageRecord& record) {
  const long count = tables::RecCount();
  if (count == 0) return false;
  tables::GoTo(count);
  std::string header = record.header;
  header.resize(kHeaderLength, ' ');
  const bool same =
      tables::FieldText("HEADER") == header && tables::FieldText("BODY") == record.body;
  return same;
}

// A base that cannot hold a stored message whole (a HEADER narrower than a
// header, a BODY that is no memo, or a memo field too narrow for every block
// number) would cut or lose every message loaded into it, and the message
// would then be erased: the run ends before anything is.
void CheckBaseHoldsMessages(const std::string& base_name) {
  const bool types = tables::FieldType("HEADER") == 'C' && tables::FieldType("BODY") == 'M';
  if (types && tables::FieldWidth("HEADER") >= static_cast<int>(kHeaderLength) &&
      tables::FieldWidth("BODY") >= tables::kMemoFieldWidth) {
    return;
  }
  platform::ReportError({"BASE", types ? 2008 : 2007,
                         types ? "Data width error" : "Data type error", "REPLACE",
                         base_name + ".dbf", -1});
}

// Reads a listed stored message; false when it stays where it is, unloaded:
// a file that cannot be read, or one too large to be a message (logged, the
// run goes on).
bool ReadListedMessage(const StoredMessageFile& file, std::string* bytes) {
  switch (ReadStoredMessage(file, bytes)) {
    case platform::ReadResult::kRead:
      return true;
    case platform::ReadResult::kTooLarge:
      LOGIT(kLogLevel, "* MSGLOAD Not loaded, larger than " +
                           NumberPlain(kLargestStoredMessage >> 20) + " MB: " + Context().CKPATH +
                           file.name);
      return false;
    case platform::ReadResult::kUnreadable:
      break;
  }
  return false;
}

void LoadArea(const std::string& base_name) {
  RunContext& run = Context();
  const std::vector<StoredMessageFile> files = ListStoredMessages(run.CKPATH);
  if (!USE_UDF(base_name, false)) DBF_ERR(base_name);
  CheckBaseHoldsMessages(base_name);
  platform::ScreenClear();
  platform::ScreenSay(1, 1, run.CKPATH);
  long k = 0;
  for (const StoredMessageFile& file : files) {
    platform::StopIfRequested();  // between two stored messages
    platform::ScreenSay(2, 1, NumberPlain(++k));
    std::string bytes;
    if (!ReadListedMessage(file, &bytes)) continue;  // stays, unloaded
    MessageRecord record = TransformStoredMessage(std::move(bytes), run.SEENBY);
    if (!record.skipped && !(k == 1 && AlreadyLoaded(record))) {
      tables::AppendBlank();
      tables::ReplaceText("HEADER", record.header);
      tables::ReplaceText("BODY", std::move(record.body));
      tables::Commit();
    }
    EraseStoredMessage(file);  // a file that cannot be erased is listed again next run
  }
  run.NUMMSGS += tables::RecCount();
}

}  // namespace

void LOAD_PASS() {
  platform::OperationScope scope("LOAD_PASS");
  RunContext& run = Context();
  platform::ScreenClear();
  run.STARTTIME = platform::Time().TimeText();
  run.NUMMSGS = 0;
  bool template_is_area_base = false;
  WALK_AREAS([&] {
    tables::CloseTable();
    if (platform::SameFileName(kTemplateDbf, run.CKPATH + kBaseDbf)) {
      template_is_area_base = true;
    }
    LoadArea(run.CKPATH + kBaseTable);
  });
  tables::SaveMemoryFile("nummsgs.MEM", "NUMMSGS", run.NUMMSGS);
  tables::SelectSlot(kBaseSlot);
  tables::CloseTable();
  // The template message base goes, unless an area of this pass keeps its
  // own base in the current directory: that base is the template's file.
  if (!template_is_area_base && platform::FileExists(kTemplateDbf)) {
    platform::EraseFile(kTemplateDbf);
  }
  platform::ScreenClear();
  LogPassEnd("* MSGLOAD Started loading at ", "* MSGLOAD Finished loading at ", "MSGLOAD");
  run.LOAD = false;
}
