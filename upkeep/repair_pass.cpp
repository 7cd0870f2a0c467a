// The repair of one area's message base (upkeep/repair_pass.h): the
// decisions and the placeholder records; the commit is
// areas/repair_commit.cpp's, the inspection tables/table_check.cpp's, the
// same that --check reports from.
#include "upkeep/repair_pass.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "areas/area_files.h"
#include "areas/area_path.h"
#include "areas/area_settling.h"
#include "areas/load_record.h"
#include "areas/repair_commit.h"
#include "library/activity_log.h"
#include "library/message_header.h"
#include "library/number_text.h"
#include "library/string_helpers.h"
#include "library/system_tables.h"
#include "library/table_open.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "tables/table_check.h"
#include "tables/table_engine.h"
#include "upkeep/age_purge.h"

namespace {

constexpr int kRetryMillis = 1000;  // the one-second rhythm of every wait
constexpr int kRetriesPerMinute = 60;
// The numbers of the records replaced that the log line lists; the list file
// holds them all.
constexpr size_t kMostListed = 20;

// The faults of an inspection whose table no repair can put right: without
// a header that adds up or with fields that do not, no record can be told
// from the next. A memo file that is there but cannot be opened is no
// damage either: its memos may be whole, and no record is replaced for it.
constexpr const char* kBeyondRepair[] = {"header", "field", "record-length", "lock",
                                         "memo-unreadable"};

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Now as the stored-message date text: "DD Mmm YY  HH:MM:SS".
std::string DateText(const platform::LocalTime& now) {
  char text[kDateTextWidth + 1];
  std::snprintf(text, sizeof text, "%02d %s %02d  %s", now.day,
                kMonths[(now.month >= 1 && now.month <= 12 ? now.month : 1) - 1], now.year % 100,
                now.time_text.c_str());
  return text;
}

void Put(std::string* header, size_t offset, size_t width, const std::string& text) {
  header->replace(offset, std::min(width - 1, text.size()), text.substr(0, width - 1));
}

// The date text a placeholder for record n is written with: that of the
// nearest whole record before it, so that the records stay in the order of
// their dates and a purge by age passes over the placeholder as over its
// neighbours; the repair's own date when there is none.
std::string PlaceholderDate(const tables::TableCheck& base, long n, const std::string& date) {
  std::string header;
  for (long m = std::min(n - 1, base.records()); m >= 1; --m) {
    if (base.damaged().count(m) > 0) continue;
    if (!base.FieldBytes(m, "HEADER", &header)) return date;
    LocalDate written;
    if (!WrittenDate(header, &written)) return date;
    const std::string text = header.substr(kDateTextOffset, kDateTextWidth);
    return text.substr(0, text.find('\0'));
  }
  return date;
}

// The record that takes the place of record n: a stored message from the
// program to all, its subject and body saying which record could not be read
// and where its bytes are kept.
std::map<std::string, std::string> PlaceholderOf(long n, const std::string& written,
                                                 const std::string& date, const RepairDone& kept) {
  // The numbers after the texts are all zero in a placeholder.
  std::string header(kHeaderLength, '\0');
  Put(&header, kHeaderFromOffset, kHeaderNameWidth, "VADIZOD");
  Put(&header, kHeaderToOffset, kHeaderNameWidth, "All");
  Put(&header, kHeaderSubjectOffset, kHeaderSubjectWidth,
      "Record " + std::to_string(n) + " could not be read");
  Put(&header, kDateTextOffset, kDateTextWidth, written);
  std::string body = "Record " + std::to_string(n) +
                     " of this message base could not be read whole when VADIZOD repaired the "
                     "base on " +
                     date + ". The damaged files are kept in the area's directory as " +
                     kept.kept_dbf + (kept.kept_dbt.empty() ? "" : " and " + kept.kept_dbt) +
                     ".\r\n";
  return {{"HEADER", header}, {"BODY", body}};
}

std::string Say(const std::string& text) {
  platform::ScreenLine(text);
  LOGIT(kLogLevel, "* REPAIR " + text);
  return text;
}

// Holds the base exclusively, waiting while another program holds it: a
// try each second, a wait line each minute. kMissing and kFailed as Open
// gives them.
tables::CheckOpen HoldBase(tables::TableCheck* base, const std::string& name, int* error) {
  const std::string host = platform::HostPath(name);
  for (long retries = 0;; ++retries) {
    const tables::CheckOpen open = base->Open(host, error, true);
    if (open != tables::CheckOpen::kRefused) return open;
    if (retries % kRetriesPerMinute == 0) {
      platform::ScreenLine("Hold on a sec!");
      LOGIT(kLogLevel,
            NumberText(static_cast<double>(retries / kRetriesPerMinute)) + "# Min to OPEN " + name);
    }
    platform::StopIfRequested();
    platform::PauseMillis(kRetryMillis);
  }
}

bool Has(const std::vector<tables::TableFault>& faults, const std::string& what) {
  for (const tables::TableFault& fault : faults) {
    if (fault.what == what) return true;
  }
  return false;
}

// The most digits an area number is read from: more name no area.
constexpr size_t kMostDigits = 9;

// An area path as the host names its directory, every separator a slash.
std::string ComparablePath(const std::string& path_field) {
  std::string host = platform::HostPath(AreaPath(path_field));
  std::replace(host.begin(), host.end(), '\\', '/');
  return host;
}

bool SamePath(const std::string& a, const std::string& b, bool exact) {
  return exact ? a == b : platform::SameIgnoringAsciiCase(a, b);
}

std::string Numbers(const std::vector<long>& replaced) {
  std::string text;
  for (size_t i = 0; i < replaced.size() && i < kMostListed; ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(replaced[i]);
  }
  if (replaced.size() > kMostListed) {
    text += " and " + std::to_string(replaced.size() - kMostListed) + " more";
  }
  return text;
}

}  // namespace

bool FindRepairArea(const std::string& word, long* number) {
  tables::SelectSlot(kAreaSlot);
  const long areas = tables::RecCount();
  const std::string digits = TrimBoth(word);
  const bool numeric =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  const std::string wanted = ComparablePath(word);
  // By number; or by path, the same host path first, else one that differs
  // from it in letter case alone (a host whose names ignore case keeps them
  // as written).
  long found = 0;
  for (int exact = 1; exact >= 0 && found == 0; --exact) {
    for (long n = 1; n <= areas && found == 0; ++n) {
      tables::GoTo(n);
      const bool match =
          numeric ? digits.size() <= kMostDigits && std::stol(digits) == n
                  : SamePath(ComparablePath(tables::FieldText("PATH")), wanted, exact == 1);
      if (match) found = n;
    }
    if (numeric) break;
  }
  tables::SelectSlot(kBaseSlot);
  *number = found;
  return found != 0;
}

int REPAIR_AREA(long number) {
  platform::OperationScope scope("REPAIR");
  tables::SelectSlot(kAreaSlot);
  tables::GoTo(number);
  const std::string ckpath = AreaPath(tables::FieldText("PATH"));
  const std::string desc = TrimBoth(tables::FieldText("MSGDESC"));
  tables::SelectSlot(kBaseSlot);
  const std::string base_name = ckpath + kBaseDbf;
  platform::ScreenLine("Repair of area " + std::to_string(number) + " " + desc + ", " + base_name);

  // A load group's record that is no whole record, which every L pass
  // leaves alone, is set aside and kept; then what the last run left is
  // settled, as a pass settles it.
  std::string kept_record, why;
  if (!SetAsideTornLoadRecord(ckpath, &kept_record, &why)) {
    Say("Can't repair " + desc + ": " + why);
    return platform::kExitErrorReport;
  }
  if (!kept_record.empty()) {
    Say("The load record " + ckpath + kLoadRecord.name + " is no whole record: kept as " +
        kept_record + "; the next L pass loads the area's stored messages");
  }
  if (!SettleArea(ckpath)) {
    Say("Can't repair " + desc + ": the area is left alone (see the activity log)");
    return platform::kExitErrorReport;
  }
  tables::TableCheck base;
  std::vector<tables::TableFault> faults;
  bool settled_tail = false;
  for (;;) {
    int error = 0;
    switch (HoldBase(&base, base_name, &error)) {
      case tables::CheckOpen::kOpen:
      case tables::CheckOpen::kRefused:
        break;
      case tables::CheckOpen::kMissing:
        Say("Can't repair " + desc + ": there is no message base " + base_name);
        return platform::kExitErrorReport;
      case tables::CheckOpen::kFailed:
        Say("Can't repair " + desc + ": " + base_name + " cannot be opened (DOS error " +
            std::to_string(error) + ")");
        return platform::kExitErrorReport;
    }
    faults = base.Inspect(true);
    // A torn tail alone is what every pass settles: settled here as a pass
    // would, it leaves a whole base; with other damage the new base is cut
    // back the same way.
    if (faults.size() != 1 || faults[0].what != "torn-tail" || settled_tail) break;
    base.Close();
    USE_BASE(ckpath + kBaseTable, true);
    tables::CloseTable();
    settled_tail = true;
  }
  for (const char* what : kBeyondRepair) {
    if (!Has(faults, what)) continue;
    for (const tables::TableFault& fault : faults) {
      if (fault.what == what) {
        Say("Can't repair " + desc + ": " +
            (fault.in_memo ? tables::MemoNameOf(base_name) : base_name) + " " + fault.text);
      }
    }
    return platform::kExitErrorReport;
  }
  if (faults.empty()) {
    Say("Nothing to repair in " + desc + ": " + base_name + " is whole, " +
        std::to_string(base.records()) + " records" +
        (settled_tail ? ", once its torn tail was cut back" : ""));
    return platform::kExitNormal;
  }

  // The records the file holds, each kept or replaced: numbering and every
  // last-read pointer stay as they are. A count beyond the file names
  // records of which nothing is there, and bytes past the count (an append
  // cut short) records that no program has read: neither becomes a record,
  // and both stay in the kept copy. A torn tail is cut back as the settling
  // of a pass would.
  const long count = base.records();
  RepairDone done;
  if (!KeptNames(ckpath, &done)) {
    Say("Can't repair " + desc + ": every name from MESSAGES.DB1 to MESSAGES.DB9 is taken by " +
        "an earlier repair");
    return platform::kExitErrorReport;
  }
  if (!base.HasMemoFile()) done.kept_dbt.clear();
  const std::string date = DateText(platform::Time().Now());
  const std::string list_head = "Records of " + base_name + " replaced by placeholders on " + date +
                                ", damaged files kept as " + done.kept_dbf +
                                (done.kept_dbt.empty() ? "" : " and " + done.kept_dbt) + ":\r\n";
  std::string problem;
  if (!CommitRepair(
          ckpath, &base, count,
          [&](long n) { return PlaceholderOf(n, PlaceholderDate(base, n, date), date, done); },
          list_head, &done, &problem)) {
    Say("Can't repair " + desc + ": " + problem);
    return platform::kExitErrorReport;
  }
  const std::string kept = done.kept_dbf + (done.kept_dbt.empty() ? "" : " and " + done.kept_dbt);
  Say("Repaired " + desc + ": " + std::to_string(count) + " records, " +
      std::to_string(done.replaced.size()) + " replaced by placeholders" +
      (done.replaced.empty() ? "" : " (" + Numbers(done.replaced) + ")") +
      (done.flag_mended.empty() ? ""
                                : ", " + std::to_string(done.flag_mended.size()) +
                                      " kept whole with the deletion flag made a blank (" +
                                      Numbers(done.flag_mended) + ")") +
      "; the damaged files kept as " + kept + ", the numbers in " + done.list);
  return platform::kExitNormal;
}
