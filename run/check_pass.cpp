// The check: the system's own files first, then each area in the order of
// the area table. Nothing is written, created, renamed or erased; each table
// is opened for reading only and held as a shared open holds it, so the check
// may run beside the nodes at any hour, and waits, as every open does, while
// another program holds a table exclusively (a trim).
#include "run/check_pass.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "areas/area_files.h"
#include "areas/area_path.h"
#include "areas/area_recovery.h"
#include "areas/commit_record.h"
#include "areas/load_record.h"
#include "library/string_helpers.h"
#include "library/system_fields.h"
#include "library/system_tables.h"
#include "platform/ascii_case.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/program.h"
#include "run/area_stop_texts.h"
#include "run/check_report.h"
#include "run/read_only_open.h"
#include "tables/table_check.h"
#include "transfer/base_fields.h"
#include "transfer/stored_message.h"
#include "upkeep/update_user.h"

namespace {

// The area last-read file: the record count and the last-read number.
constexpr int64_t kAreaLastReadSize = 4;

std::string Num(int64_t n) { return std::to_string(n); }

class SystemCheck {
 public:
  explicit SystemCheck(CheckReport* report) : report_(report) {}

  int Run() {
    CheckConfiguration();
    CheckAreaTable();
    CheckNodeTable();
    for (size_t i = 0; i < areas_.size(); ++i) CheckArea(static_cast<long>(i) + 1, areas_[i]);
    return report_->Summary(static_cast<long>(areas_.size()));
  }

 private:
  void Found(const std::string& file, const char* what, const std::string& text, long record = 0) {
    report_->Add({area_, path_, file, what, record, text});
  }

  // Opens the table for the check, waiting while another program holds it
  // exclusively: a try each second, a line on the standard error stream
  // each minute. A table that cannot be opened is reported, and one that is
  // not there with missing_text (none: a missing table is no finding);
  // false unless it is open.
  bool OpenTable(tables::TableCheck* check, const std::string& dos_name,
                 const std::string& missing_text) {
    int error = 0;
    switch (OpenForReading(check, dos_name, &error)) {
      case tables::CheckOpen::kOpen:
        return true;
      case tables::CheckOpen::kMissing:
        if (!missing_text.empty()) Found(dos_name, "missing", missing_text);
        return false;
      case tables::CheckOpen::kFailed:
      case tables::CheckOpen::kRefused:  // never answered after the wait
        break;
    }
    Found(dos_name, "unreadable",
          area_ > 0 ? BaseCannotBeOpenedText(error)
                    : "cannot be opened (DOS error " + Num(error) +
                          "): every open ends with the error report (\"Open error\")");
    return false;
  }

  // Inspects the open table and reports what it found, each under the name
  // of the file it concerns; false when its header cannot be read.
  bool Inspect(tables::TableCheck* check, const std::string& dos_name, bool settles,
               const tables::GroupCover& group = {}) {
    const std::vector<tables::TableFault> faults = check->Inspect(settles, group);
    for (const tables::TableFault& fault : faults) {
      Found(fault.in_memo ? tables::MemoNameOf(dos_name) : dos_name, fault.what.c_str(), fault.text,
            fault.record);
    }
    return !check->layout().fields.empty();
  }

  // The fields the program reads of the table (library/system_fields.h).
  void CheckNeededFields(const tables::TableCheck& check, const char* table,
                         const std::string& dos_name) {
    for (const FieldFinding& finding : FieldFindings(table, check.layout())) {
      Found(dos_name, "field", finding.text);
    }
  }

  std::string FieldOf(const tables::TableCheck& check, long n, const char* field) {
    std::string bytes;
    return check.FieldBytes(n, field, &bytes) ? bytes : std::string();
  }

  void CheckConfiguration() {
    const std::string name = std::string(kConfigTable) + ".dbf";
    tables::TableCheck check;
    if (!OpenTable(&check, name,
                   "missing: every run ends with \"Please run VIZEVIRU and edit your config "
                   "file.\"")) {
      return;
    }
    if (!Inspect(&check, name, false)) return;
    CheckNeededFields(check, kConfigTable, name);
    if (check.records() < 1) {
      Found(name, "records",
            "holds no record: the activity log is not named, and every log line is lost");
      return;
    }
    if (check.layout().FieldIndex("CLOGPATH") < 0) return;
    const std::string log = TrimBoth(FieldOf(check, 1, "CLOGPATH"));
    check.Close();
    CheckActivityLog(name, log);
  }

  // The activity log: the program appends to it and never makes it, and a
  // line that cannot be written is lost without a word.
  void CheckActivityLog(const std::string& config, const std::string& log) {
    if (log.empty()) {
      Found(config, "log-unnamed",
            "CLOGPATH names no activity log: every log line of a run is lost");
      return;
    }
    const std::string host = platform::HostPath(log);
    platform::FileSystem& fs = platform::Fs();
    if (!fs.Exists(host)) {
      Found(log, "log-missing",
            "missing: the program appends to the activity log and never makes it, so every "
            "log line of a run is lost (touch makes it)");
      return;
    }
    platform::Handle h = platform::kNoHandle;
    const int error = fs.Open(host, platform::OpenMode::kReadWrite, &h);
    if (error != platform::kDosOk) {
      Found(log, "log-unwritable",
            "cannot be opened for writing (DOS error " + Num(error) +
                "): every log line of a run is lost");
      return;
    }
    fs.Close(h);  // nothing written
  }

  void CheckAreaTable() {
    const std::string name = std::string(kAreaTable) + ".dbf";
    tables::TableCheck check;
    if (!OpenTable(&check, name,
                   "missing: every run ends with the error report (\"Open error\")")) {
      return;
    }
    if (!Inspect(&check, name, false)) return;
    CheckNeededFields(check, kAreaTable, name);
    for (long n = 1; n <= check.records(); ++n) {
      areas_.push_back(AreaPath(FieldOf(check, n, "PATH")));
    }
  }

  void CheckNodeTable() {
    const std::string name = std::string(kNodeTable) + ".dbf";
    tables::TableCheck check;
    if (!OpenTable(&check, name,
                   "missing: the first log line ends the run with the error report (\"Open "
                   "error\")")) {
      return;
    }
    if (!Inspect(&check, name, false)) return;
    if (check.records() < kLogLockRecord) {
      Found(name, "records",
            "holds " + Num(check.records()) + " records, not " + Num(kLogLockRecord) + ": record " +
                Num(kLogLockRecord) +
                " is the activity log's lock, which every program of the system takes as "
                "that record's lock");
    }
  }

  void CheckArea(long number, const std::string& ckpath) {
    area_ = number;
    path_ = ckpath;
    const std::string dir = platform::EntryHostPath(ckpath, "");
    platform::FileSystem& fs = platform::Fs();
    const std::string dir_name = ckpath.empty() ? "." : ckpath;
    if (!fs.IsDirectory(dir)) {
      // On a drive letter nothing maps, the letter stands for the root: the
      // finding names the variable that was missed and where it led.
      const std::string unmapped = platform::UnmappedDriveVariable(ckpath);
      Found(dir_name, "dir-missing",
            DirectoryMissingText() + (unmapped.empty()
                                          ? std::string()
                                          : "; " + unmapped + " is not set, so " + unmapped.back() +
                                                ": is the root and the path is " + dir + " (set " +
                                                unmapped + " to the directory it stands for)"));
      return;
    }
    const std::string base_name = ckpath + kBaseDbf;
    if (!fs.MayEraseIn(dir)) {
      if (!platform::FileExists(base_name)) {
        Found(dir_name, "dir-unwritable", BaseCannotBeMadeText());
        return;
      }
      Found(dir_name, "dir-unwritable",
            "the program may not create or erase files in the area's directory: its stored "
            "messages stay unloaded, and its base is never trimmed");
    }
    // While the base is held as a shared open holds it, no trim of this
    // program is under way: what is left over stays left over.
    tables::TableCheck base;
    if (OpenTable(&base, base_name, "") &&
        Inspect(&base, base_name, true, LoadGroupCover(ckpath))) {
      CheckBaseFields(base, base_name);
    }
    CheckInterruptedChanges(number, ckpath);
    CheckLastRead(ckpath);
    base.Close();
    CheckStoredMessages(ckpath, dir);
  }

  // The fields the L pass writes a stored message into. A memo field too
  // narrow for every block number is the table's own finding already.
  void CheckBaseFields(const tables::TableCheck& base, const std::string& name) {
    const tables::Layout& layout = base.layout();
    switch (BaseFieldsFaultOf(layout)) {
      case BaseFieldsFault::kType:
        Found(name, "field",
              "no character field HEADER and memo field BODY: every L pass ends in this area "
              "with the error report (\"Data type error\")");
        break;
      case BaseFieldsFault::kHeaderWidth:
        Found(name, "field",
              "the field HEADER is " +
                  Num(layout.fields[static_cast<size_t>(layout.FieldIndex("HEADER"))].length) +
                  " wide, narrower than a stored message's header (" + Num(kHeaderLength) +
                  "): every L pass ends in this area with the error report (\"Data width "
                  "error\")");
        break;
      case BaseFieldsFault::kBodyWidth:
      case BaseFieldsFault::kNone:
        break;
    }
  }

  // The commit records and what settling them would do, and the files no
  // record names, as the recovery door's plan tells them.
  void CheckInterruptedChanges(long number, const std::string& ckpath) {
    const AreaPlan plan = PlanArea(ckpath);
    for (const RecordPlan& record : plan.records) {
      switch (record.standing) {
        case RecordStanding::kTemporary:
          Found(record.file, "commit-record",
                "a commit record's temporary file: a record was being written when a run was "
                "cut off");
          break;
        case RecordStanding::kBegun:
        case RecordStanding::kCommitted:
          if (record.settles) {
            Found(record.file, "commit-record",
                  std::string("an interrupted change (") + record.kind->kind + ", " +
                      (record.standing == RecordStanding::kBegun ? "BEGUN" : "COMMITTED") +
                      ") waiting to be settled: the next pass to take the area up settles it");
          } else {
            Found(record.file, "commit-record-unsettled",
                  std::string("an interrupted change (") + record.kind->kind +
                      ", COMMITTED) that no pass can finish or undo (" + record.why + ")" +
                      SetAsideText(number, record));
          }
          break;
        case RecordStanding::kTorn:
          Found(record.file, "commit-record-torn", TornText(*record.kind, TornWhy(record.why)));
          break;
        case RecordStanding::kUnreadable:
          Found(record.file, "commit-record-unreadable",
                "a commit record that " + record.why +
                    ": it is neither acted upon nor erased; once it can be read (its "
                    "permissions, the disk) the next pass settles it" +
                    SetAsideText(number, record));
          break;
      }
    }
    // The files each run names in one log line, and the ones that leave the
    // area alone while its base is missing.
    for (const std::string& name : plan.unclaimed) {
      const bool blocking =
          std::find(plan.blocking.begin(), plan.blocking.end(), name) != plan.blocking.end();
      Found(ckpath + name, "leftover",
            blocking
                ? "named by no commit record: no pass renames, erases or trusts it, and the "
                  "change that makes it (a trim, a repair) does not begin while it stands: "
                  "vadizod --repair " +
                      Num(number) + " sets it aside, renamed with a number before its extension"
            : plan.unclaimed_hold
                ? "named by no commit record: the program never renames, erases or trusts it, "
                  "and, as MESSAGES.DBF or MESSAGES.DBT is missing and it could hold the base, "
                  "leaves the area alone while it is there"
                : "named by no commit record: the program never renames, erases or trusts it; "
                  "the area is worked as ever, with one log line a run");
    }
  }

  static std::string TornWhy(const std::string& why) {
    if (why == "checksum" || why == "cut") return "cut short, or altered by hand: " + why;
    if (why == "names not its kind's") return "names a file not its kind's";
    return why;
  }

  // What a sysop does with a record no pass can settle.
  static std::string SetAsideText(long number, const RecordPlan& record) {
    const bool load = record.kind == &kLoadRecord;
    return std::string(load ? "; every L pass and R pass leave the area alone while it stands"
                            : "; every pass leaves the area alone while it stands") +
           ": vadizod --repair " + Num(number) + " sets it aside, kept as " +
           std::string(record.kind->name).substr(0, std::string(record.kind->name).find('.')) +
           ".n" + (load ? "" : " with the files of its kind beside it") +
           ", and the next pass works the area";
  }

  // A torn record of a change of the area's files is erased by the next
  // pass, nothing it names touched; the load group's is kept, and the L
  // pass leaves the area alone while it stands.
  static std::string TornText(const RecordKind& kind, const std::string& why) {
    const std::string head = "no whole commit record (" + why + "): it is never acted upon";
    if (&kind != &kLoadRecord) {
      return head + ", and the next pass to take the area up erases it";
    }
    return head + "; every L pass leaves the area alone while it stands: vadizod --repair " +
           "sets it aside, kept as VZLOAD.n, and the next L pass loads the area's stored " +
           "messages (any its group had loaded among them)";
  }

  void CheckLastRead(const std::string& ckpath) {
    for (const char* file : {kUserLastRead, kAreaLastRead}) {
      const std::string name = ckpath + file;
      if (!platform::FileExists(name)) continue;
      std::string text;
      if (!platform::ReadWholeFile(name, &text)) {
        Found(name, "last-read",
              "cannot be read: the R pass cannot move its pointers, and does not trim the "
              "area (\"Can't pack\")");
        continue;
      }
      if (std::string(file) == kUserLastRead) {
        const UserWalk walk = WalkUserLastRead(std::move(text), 0, false);
        if (walk.unread() > 0) {
          Found(name, "last-read-entry",
                Num(static_cast<int64_t>(walk.unread())) +
                    (walk.unread() == 1 ? " stretch is" : " stretches are") +
                    " no entry (a name, blanks and a number of up to 4 digits), the first \"" +
                    ShownUnread(walk) +
                    "\": the R pass leaves it as it stands, and moves no pointer in it");
        }
      }
      const int64_t size = platform::SizeOfFile(name);
      if (std::string(file) == kAreaLastRead && size != kAreaLastReadSize) {
        Found(name, "last-read",
              "its size is " + Num(size) + (size == 1 ? " byte" : " bytes") + ", not " +
                  Num(kAreaLastReadSize) + " (the record count and the area's last-read number)");
      }
    }
  }

  // The stored messages that the L pass would leave where they are.
  void CheckStoredMessages(const std::string& ckpath, const std::string& dir) {
    platform::FileSystem& fs = platform::Fs();
    std::set<std::string> listed;
    for (const StoredMessageFile& file : ListStoredMessages(ckpath)) {
      listed.insert(file.name);
      const std::string name = ckpath + file.name;
      if (!file.openable) {  // never opened by that name: CON.MSG would open a device
        Found(name, "message-name",
              "this host cannot open it by its name (a device's name, a final dot or blank, a "
              "character its names forbid): stays unloaded, never erased");
        continue;
      }
      if (fs.FileSize(file.host_path) > kLargestStoredMessage) {
        Found(name, "message-too-large",
              "larger than " + Num(kLargestStoredMessage >> 20) +
                  " MB: stays unloaded, with one log line each L pass");
        continue;
      }
      platform::Handle h = platform::kNoHandle;
      const int error = fs.Open(file.host_path, platform::OpenMode::kReadRegular, &h);
      if (error != platform::kDosOk) {
        Found(name, "message-unreadable",
              "cannot be read (DOS error " + Num(error) + "): stays unloaded");
        continue;
      }
      fs.Close(h);
    }
    // Names that end in .msg and are no stored message: never loaded, never
    // erased.
    std::vector<std::string> names;
    if (!fs.ListNames(dir, &names)) return;
    for (const std::string& entry : names) {
      if (!platform::EndsIgnoringAsciiCase(entry, ".msg") || entry[0] == '.' ||
          listed.count(entry) > 0)
        continue;
      const bool separator = entry.find_first_of("\\/") != std::string::npos;
      Found(ckpath + entry, "message-name",
            separator ? "its name holds a separator (\\ or /), so it names no file of the "
                        "area: never loaded or erased"
                      : "not an ordinary file of the area's directory (a link, a directory or "
                        "a device): never loaded or erased");
    }
  }

  CheckReport* report_;
  std::vector<std::string> areas_;  // each area's path, in the order of the area table
  long area_ = 0;                   // the area looked at; 0 for the system's own files
  std::string path_;
};

}  // namespace

int CHECK_SYSTEM(bool json) {
  CheckReport report(json);
  return SystemCheck(&report).Run();
}
