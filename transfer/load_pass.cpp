// The L pass. For each area in area-walk order its stored messages are taken
// in ascending number: each is read whole under its own name and appended as
// a record (the raw header, the body cut at SEEN-BY unless the area keeps
// them, soft line ends made hard). The messages are taken in groups, each
// with its record in the area directory (areas/load_record.h): once a
// group's records are written, the memo file and then the table file are
// flushed to the disk, the record is marked committed, and only then are the
// group's stored messages erased, in ascending order. A kill or a power loss
// at any moment so leaves every message in its base or still a file, and the
// next run settles the group by its record (transfer/load_recovery.h). The
// high-water-mark message is erased unloaded; a message that cannot be read
// stays where it is, and so does one that a memo cannot hold whole. Every
// message erased unloaded or left unloaded is named in the activity log, and
// the pass logs how many it loaded, erased unloaded and left. At the end the number of records of
// all bases goes to the memory file and the summary to the activity log.
#include "transfer/load_pass.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "areas/area_cursor.h"
#include "areas/area_files.h"
#include "areas/area_recovery.h"
#include "areas/load_record.h"
#include "library/activity_log.h"
#include "library/night_facts.h"
#include "library/number_text.h"
#include "library/run_context.h"
#include "library/system_tables.h"
#include "library/table_open.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "tables/dbf_header.h"
#include "tables/memory_variable_file.h"
#include "tables/table_check.h"
#include "tables/table_engine.h"
#include "transfer/base_fields.h"
#include "transfer/load_decision.h"
#include "transfer/load_recovery.h"
#include "transfer/stored_message.h"

namespace {

// What the pass did with the stored messages, for its summary line.
struct LoadCounts {
  long loaded = 0;  // appended as records, their files erased
  long erased = 0;  // erased unloaded (the high-water-mark message)
  long left = 0;    // left where they are, unloaded
};
LoadCounts counts;

// A group ends after this many stored messages, this much time or this many
// bytes of records held, whichever comes first (and at the end of the area):
// eight flushes per group, half a second of work at most to do again after a
// power loss (the messages stay files), and the records held in memory until
// their appends kept to 8 MB (a larger message is a group alone).
// Other nodes' appends wait while the group's records are written, all to
// the page cache: at most one group's records, no flush among them.
constexpr long kGroupMessages = 1000;
constexpr int64_t kGroupMillis = 500;
constexpr size_t kGroupBytes = 8 << 20;
// A group's records are appended this many at a time (the run's memo blocks
// in one write), and after each run the disk is set to write what is written
// so far, while the appending goes on: the group's flush then waits for
// little more than the last of it.
constexpr size_t kWritebackMessages = 50;

// The stored messages taken since the last group, read and made into their
// records, which are appended all at once when the group is full: its record
// (areas/load_record.h) first, then the records one after another under
// the header lock, so that they follow the count the record names, then the
// flush, the record marked committed, and only then the erases.
class Group {
 public:
  Group(const std::string& ckpath, const StoredMessageDirectory& dir)
      : ckpath_(ckpath), dir_(dir) {}
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  // A group given up before its erases: its stored messages stay.
  ~Group() {
    for (const Taken& taken : files_) LetGoOfStoredMessage(taken.kept);
  }

  // A stored message taken, with the open its erase goes through (kept):
  // its record to append, or none (the high-water-mark message, erased
  // unloaded, and logged as erased_note once it is). The file is one of the
  // area's listing, which outlives the group.
  void Add(const StoredMessageFile& file, platform::Handle kept, int64_t size, MessageRecord record,
           std::string erased_note = std::string()) {
    if (files_.empty()) {
      started_ = platform::Time().MonotonicMillis();
      header_width_ = static_cast<size_t>(tables::FieldWidth("HEADER"));
    }
    files_.push_back({&file, kept, std::move(erased_note)});
    if (record.skipped) return;
    bytes_ += record.header.size() + record.body.size();
    // The header as the field holds it, blank-filled to its width: the bytes
    // the record's identity is taken over, and those the append stores.
    record.header.resize(header_width_, ' ');
    // The message's line of the group's record, made once for the record's
    // two writes or three; its COUNT line is made at the first.
    if (record_.lines.empty()) record_.lines.emplace_back();
    const uint32_t header_crc = HeaderCrc(record.header);
    record_.lines.push_back(LoadGroupMessageLine(
        {file.name, size, RecordIdentity(header_crc, record.header, record.body), header_crc}));
    records_.push_back(std::move(record));
  }
  bool Full() const {
    return static_cast<long>(files_.size()) >= kGroupMessages || bytes_ >= kGroupBytes ||
           (!files_.empty() && platform::Time().MonotonicMillis() - started_ >= kGroupMillis);
  }
  // Appends the group's records, flushes the base and erases the group's
  // stored messages. A failed flush ends the run before any erase. A stored
  // message that cannot be erased has its record in the base: the group's
  // record stays for the next run to erase it by (it would load it again
  // otherwise), and the area's load ends here with the error report, so
  // that no later group writes its record over that one.
  void Commit() {
    if (!records_.empty()) Append();
    counts.loaded += static_cast<long>(records_.size());
    std::vector<std::string> notes;
    std::string not_erased;
    platform::HostError error;
    for (const Taken& taken : files_) {
      const bool erased = EraseTakenMessage(*taken.file, dir_, taken.kept);
      if (!taken.erased_note.empty()) {
        // Erased unloaded (the high-water-mark message): one that cannot be
        // erased is listed again next run.
        if (erased) {
          notes.push_back(taken.erased_note);
          ++counts.erased;
        } else {
          ++counts.left;
        }
        continue;
      }
      if (erased) continue;
      if (not_erased.empty()) {
        not_erased = ckpath_ + taken.file->name;
        error = platform::LastHostError();
      }
      notes.push_back("* MSGLOAD Loaded and not erased, the next run erases it: " + ckpath_ +
                      taken.file->name);
    }
    if (!records_.empty() && not_erased.empty()) EndLoadGroup(ckpath_);
    // Logged once the group is settled: no wait for the log's lock in its midst.
    for (const std::string& note : notes) LOGIT(kLogLevel, note);
    files_.clear();
    records_.clear();
    record_.lines.clear();
    bytes_ = 0;
    if (!not_erased.empty()) {
      platform::ReportError({.subsystem = platform::kBaseSubsystem,
                             .code = platform::kBaseEraseError,
                             .description = "Write error",
                             .operation = "ERASE",
                             .file = not_erased,
                             .host_error = error.text});
    }
  }

 private:
  void Append() {
    tables::CheckAppend();  // a memo file that refuses every append: nothing written
    long count = tables::RecCount();
    record_.lines[0] = LoadGroupCountLine(count);
    record_.state = RecordState::kBegun;
    WriteLoadGroupRecord(ckpath_, record_);
    // Another node may have appended since the count was read: the record
    // is written again, now that nobody can.
    tables::HoldHeader();
    if (tables::RecCount() != count) {
      count = tables::RecCount();
      record_.lines[0] = LoadGroupCountLine(count);
      WriteLoadGroupRecord(ckpath_, record_);
    }
    // The records go in runs (the run's memo blocks and the next-free
    // number, then each record and its count), and after each full run the
    // disk is set to write what is written so far.
    static const std::vector<std::string> kFields = {"HEADER", "BODY"};
    std::vector<std::vector<std::string>> rows;
    for (size_t first = 0; first < records_.size(); first += kWritebackMessages) {
      const size_t end = std::min(records_.size(), first + kWritebackMessages);
      for (size_t i = first; i < end; ++i) {
        // Moved in, not copied (a list in braces would copy the texts).
        std::vector<std::string>& row = rows.emplace_back();
        row.reserve(2);
        row.push_back(std::move(records_[i].header));
        row.push_back(std::move(records_[i].body));
      }
      tables::AppendRecords(kFields, &rows);
      if (end - first == kWritebackMessages) tables::StartFlushToDisk();
    }
    tables::ReleaseHeader();
    tables::FlushToDisk();
    record_.state = RecordState::kCommitted;
    WriteLoadGroupRecord(ckpath_, record_);
  }

  struct Taken {
    const StoredMessageFile* file;  // in the area's listing
    platform::Handle kept;          // what TakeStoredMessage kept for the erase
    std::string erased_note;        // the log line of a message erased unloaded
  };

  std::string ckpath_;
  const StoredMessageDirectory& dir_;   // where the stored messages are erased
  std::vector<Taken> files_;            // every stored message taken, in order
  std::vector<MessageRecord> records_;  // the records to append, in order
  CommitRecord record_;  // the group's record: its lines, as LoadGroupLines makes them
  size_t bytes_ = 0;
  int64_t started_ = 0;
  size_t header_width_ = 0;  // the HEADER field's, asked at the group's first message
};

// A base that cannot hold a stored message whole (a HEADER narrower than a
// header, a BODY that is no memo, or a memo field too narrow for every block
// number) would cut or lose every message loaded into it, and the message
// would then be erased: the run ends before anything is.
void CheckBaseHoldsMessages(const std::string& base_name) {
  const BaseFieldsFault fault =
      BaseFieldsFaultOf({tables::FieldType("HEADER"), tables::FieldWidth("HEADER")},
                        {tables::FieldType("BODY"), tables::FieldWidth("BODY")});
  if (fault == BaseFieldsFault::kNone) return;
  const bool types = fault != BaseFieldsFault::kType;
  platform::ReportError(
      {.subsystem = platform::kBaseSubsystem,
       .code = types ? platform::kBaseDataWidthError : platform::kBaseDataTypeError,
       .description = types ? "Data width error" : "Data type error",
       .operation = "REPLACE",
       .file = base_name + ".dbf"});
}

void LogTooLarge(const StoredMessageFile& file) {
  LOGIT(kLogLevel, "* MSGLOAD Not loaded, larger than " + NumberPlain(kLargestStoredMessage >> 20) +
                       " MB: " + Context().CKPATH + file.name);
}

// A stored message as the log names it: its file, sender and subject.
std::string Named(const StoredMessageFile& file, const std::string& header) {
  return Context().CKPATH + file.name + " from \"" + MessageSender(header) + "\", subject \"" +
         MessageSubject(header) + "\"";
}

std::string HighWaterMarkNote(const StoredMessageFile& file, const std::string& header) {
  return "* MSGLOAD Erased unloaded, the high-water-mark message: " + Named(file, header);
}

void LogUnstorable(const StoredMessageFile& file, const std::string& header) {
  LOGIT(kLogLevel,
        "* MSGLOAD Not loaded, its text holds the memo end mark 1Ah 1Ah: " + Named(file, header));
}

// The area's stored messages, or none when they cannot be erased: they would
// be loaded again every night. That is logged once per area and run. They
// come from the one listing of the area's directory that its settling took
// for this program's own names: a stored message made since is loaded by the
// next pass, and one erased since (another node's loader had it) reads as
// unreadable and is passed over. Only what is read is loaded, and only what
// is loaded is erased.
std::vector<StoredMessageFile> LoadableMessages(const std::string& ckpath) {
  std::vector<StoredMessageFile> files = ListHeldStoredMessages(ckpath);
  // A name this host cannot open as itself (a device's, one it would take
  // for another file's) stays where it is, named once in the run.
  const auto unopenable = std::stable_partition(
      files.begin(), files.end(), [](const StoredMessageFile& f) { return f.openable; });
  for (auto it = unopenable; it != files.end(); ++it) {
    ++counts.left;
    if (Night().unloaded) Night().unloaded(ckpath + it->name, "unopenable");
    if (FirstNamingOfUnopenable(ckpath + it->name)) {
      LOGIT(kLogLevel,
            "* MSGLOAD Not loaded, this host cannot open it by its name: " + ckpath + it->name);
    }
  }
  files.erase(unopenable, files.end());
  if (files.empty() || StoredMessagesTaken(ckpath)) return files;
  LOGIT(kLogLevel, "* MSGLOAD Not loaded, the stored messages cannot be erased: " + ckpath);
  counts.left += static_cast<long>(files.size());
  for (const StoredMessageFile& file : files) {
    if (Night().unloaded) Night().unloaded(ckpath + file.name, "cannot-erase");
  }
  return {};
}

// The records of the base of an area left alone for the pass, read as they
// stand without a change: the memory file counts every base's records, and
// the summary the stored messages left there.
void CountLeftAlone() {
  RunContext& run = Context();
  run.NUMMSGS += tables::RecordsAsTheyStand(platform::HostPath(run.CKPATH + kBaseDbf));
  counts.left += static_cast<long>(ListStoredMessages(run.CKPATH).size());
}

void LoadArea(const std::string& base_name) {
  RunContext& run = Context();
  // What an interrupted group of the last run left is settled first, by its
  // record, under the load lock; an area whose record cannot be read is
  // left alone.
  const auto settle_group = [&run, &base_name] {
    CheckBaseHoldsMessages(base_name);
    return SettleInterruptedLoad(run.CKPATH, run.SEENBY);
  };
  if (!OpenSettledBase(false, settle_group)) {  // left alone for this pass
    CountLeftAlone();
    return;
  }
  const std::vector<StoredMessageFile> files = LoadableMessages(run.CKPATH);
  platform::ScreenClear();
  platform::ScreenSay(1, 1, run.CKPATH);
  // The directory is held open for the area's stored messages, before the
  // group that erases them through it.
  StoredMessageDirectory dir(run.CKPATH);
  Group group(run.CKPATH, dir);
  long k = 0;  // the messages taken to load, as the screen counts them
  for (const StoredMessageFile& file : files) {
    if (platform::StopRequested()) {
      group.Commit();  // between two stored messages: what is taken goes
      platform::StopIfRequested();
    }
    MessageRecord record;
    int64_t size = 0;
    platform::Handle kept = platform::kNoHandle;
    const LoadChoice choice = DecideStoredMessage(file, run.SEENBY, &record, &size, &dir, &kept);
    switch (choice) {
      case LoadChoice::kLoad:
        platform::ScreenSay(2, 1, NumberPlain(++k));
        if (Night().loaded) Night().loaded(size);
        group.Add(file, kept, size, std::move(record));
        break;
      case LoadChoice::kHighWaterMark: {
        // Erased unloaded, and named in the log once it is.
        if (Night().unloaded) Night().unloaded(run.CKPATH + file.name, UnloadedWord(choice));
        std::string note = HighWaterMarkNote(file, record.header);
        group.Add(file, kept, size, std::move(record), std::move(note));
        break;
      }
      case LoadChoice::kTooLarge:
      case LoadChoice::kUnstorable:
      case LoadChoice::kUnreadable:  // stays
        if (choice == LoadChoice::kTooLarge) LogTooLarge(file);
        if (choice == LoadChoice::kUnstorable) LogUnstorable(file, record.header);
        if (Night().unloaded) Night().unloaded(run.CKPATH + file.name, UnloadedWord(choice));
        ++counts.left;
        continue;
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
  counts = LoadCounts();
  WALK_AREAS(
      [&] {
        tables::CloseTable();
        LoadArea(run.CKPATH + kBaseTable);
      },
      CountLeftAlone);
  tables::SaveMemoryVariableFile("nummsgs.MEM", "NUMMSGS", run.NUMMSGS);
  LetGoOfTemplate();
  platform::ScreenClear();
  LOGIT(kLogLevel, "* MSGLOAD Loaded " + NumberPlain(counts.loaded) + " msgs., erased " +
                       NumberPlain(counts.erased) + " unloaded, left " + NumberPlain(counts.left) +
                       " unloaded");
  LogPassEnd("* MSGLOAD Started loading at ", "* MSGLOAD Finished loading at ", "MSGLOAD");
  run.LOAD = false;
}
