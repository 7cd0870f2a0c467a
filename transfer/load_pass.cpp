// The L pass. For each area in area-walk order its stored messages are taken
// in ascending number: each is read whole under its own name and appended as
// a record (the raw header, the body cut at SEEN-BY unless the area keeps
// them, soft line ends made hard). The messages are taken in groups: once a
// group's records are written, the memo file and then the table file are
// flushed to the disk, and only then are the group's stored messages erased,
// in ascending order. A power loss at any moment so leaves every message in
// its base or still a file. The high-water-mark message is erased unloaded; a
// message that cannot be read stays where it is. At the end the number of
// records of all bases goes to the memory file and the summary to the
// activity log.
#include "transfer/load_pass.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// A group ends after this many stored messages or this much time, whichever
// comes first (and at the end of the area): a flush of each of the two files
// per group, and half a second of work at most to do again after a power
// loss (the messages stay files).
constexpr long kGroupMessages = 1000;
constexpr int64_t kGroupMillis = 500;
// Every this many messages of a group, the disk is set to write what is
// written so far, while the loading goes on: the group's flush then waits
// for little more than the last of it.
constexpr long kWritebackMessages = 50;

// A run that ended between a group's flush and its last erase (a power loss,
// a kill) leaves the group's last stored messages behind, already in the
// base: they are now the lowest-numbered messages, in the order of their
// records, and other nodes' records may lie between them and after them. The
// first message is looked for among the base's last kLeftoverReach records,
// from the end back; each later one after the record found for the one
// before. A message is a leftover only when a record holds its header and
// body byte for byte; the first message that is not one ends the check, and
// it and all after it are loaded.
constexpr long kLeftoverReach = 8 * kGroupMessages;

class LeftoverCheck {
 public:
  explicit LeftoverCheck(long count) : last_(count) {}

  bool IsLeftover(const MessageRecord& record) {
    if (done_) return false;
    std::string header = record.header;
    header.resize(static_cast<size_t>(tables::FieldWidth("HEADER")), ' ');
    const bool first = next_ == 0;
    const long from = first ? last_ : next_;
    const long to = first ? std::max(1L, last_ - kLeftoverReach + 1) : last_;
    const long step = first ? -1 : 1;
    for (long n = from; first ? n >= to : n <= to; n += step) {
      tables::GoTo(n);
      if (tables::FieldText("HEADER") == header && tables::FieldText("BODY") == record.body) {
        next_ = n + 1;
        return true;
      }
    }
    done_ = true;
    return false;
  }
  void Stop() { done_ = true; }

 private:
  long last_;      // the base's last record before this run appended any
  long next_ = 0;  // where the next leftover's record is looked for; 0: none found yet
  bool done_ = false;
};

// The stored messages taken since the last flush, erased once their records
// are on the disk.
class Group {
 public:
  void Add(const StoredMessageFile& file, bool in_base) {
    if (files_.empty()) started_ = platform::Time().MonotonicMillis();
    files_.push_back(file);
    in_base_ = in_base_ || in_base;
    if (in_base_ && files_.size() % kWritebackMessages == 0) tables::StartFlushToDisk();
  }
  bool Full() const {
    return static_cast<long>(files_.size()) >= kGroupMessages ||
           (!files_.empty() && platform::Time().MonotonicMillis() - started_ >= kGroupMillis);
  }
  // Flushes the base (when the group holds a message that is in it) and then
  // erases the group's stored messages. A failed flush ends the run before
  // any erase.
  void Commit() {
    if (in_base_) tables::FlushToDisk();
    for (const StoredMessageFile& file : files_) {
      EraseStoredMessage(file);  // a file that cannot be erased is listed again next run
    }
    files_.clear();
    in_base_ = false;
  }

 private:
  std::vector<StoredMessageFile> files_;
  bool in_base_ = false;
  int64_t started_ = 0;
};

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
                         base_name + ".dbf", -1, "", ""});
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

// The area's stored messages, or none when they cannot be erased: they would
// be loaded again every night. That is logged once per area and run.
std::vector<StoredMessageFile> LoadableMessages(const std::string& ckpath) {
  std::vector<StoredMessageFile> files = ListStoredMessages(ckpath);
  if (files.empty() || StoredMessagesErasable(ckpath)) return files;
  LOGIT(kLogLevel, "* MSGLOAD Not loaded, the stored messages cannot be erased: " + ckpath);
  return {};
}

void LoadArea(const std::string& base_name) {
  RunContext& run = Context();
  if (!OpenSettledBase(false)) return;  // left alone for this pass
  CheckBaseHoldsMessages(base_name);
  // Two records of the area table may name one directory, so another program
  // may be loading these very stored messages: the loaders take turns, and
  // each lists what is there once it has its turn, so that no stored message
  // is read by one while the other has loaded it and not yet erased it.
  LockLoadingArea();
  const std::vector<StoredMessageFile> files = LoadableMessages(run.CKPATH);
  platform::ScreenClear();
  platform::ScreenSay(1, 1, run.CKPATH);
  LeftoverCheck leftovers(tables::RecCount());
  Group group;
  long k = 0;
  for (const StoredMessageFile& file : files) {
    if (platform::StopRequested()) {
      group.Commit();  // between two stored messages: what is loaded goes
      platform::StopIfRequested();
    }
    platform::ScreenSay(2, 1, NumberPlain(++k));
    std::string bytes;
    if (!ReadListedMessage(file, &bytes)) continue;  // stays, unloaded
    MessageRecord record = TransformStoredMessage(std::move(bytes), run.SEENBY);
    if (record.skipped) {
      group.Add(file, false);
    } else if (leftovers.IsLeftover(record)) {
      group.Add(file, true);  // flushed before the erase: the last run may not have
    } else {
      leftovers.Stop();
      tables::AppendBlank();
      tables::ReplaceText("HEADER", record.header);
      tables::ReplaceText("BODY", std::move(record.body));
      tables::Commit();
      group.Add(file, true);
    }
    if (group.Full()) group.Commit();
  }
  group.Commit();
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
