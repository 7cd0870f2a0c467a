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
#include "areas/area_recovery.h"
#include "areas/load_record.h"
#include "areas/repair_commit.h"
#include "library/activity_log.h"
#include "library/message_header.h"
#include "library/number_text.h"
#include "library/string_helpers.h"
#include "library/system_tables.h"
#include "library/table_open.h"
#include "library/waits.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "tables/fault_kinds.h"
#include "tables/table_check.h"
#include "tables/table_engine.h"
#include "upkeep/age_purge.h"

namespace {

// The numbers of the records replaced that the log line lists; the list file
// holds them all.
constexpr size_t kMostListed = 20;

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

// The date text a placeholder for record n is written with when its own
// cannot be read: that of the nearest record before it whose date can be
// read (a whole record, or a placeholder that keeps its own), so that the
// records stay in the order of their dates and a purge by age passes over
// the placeholder as over its neighbours; the repair's own date when there
// is none.
std::string PlaceholderDate(const tables::TableCheck& base, long n, const std::string& date) {
  std::string header;
  for (long m = std::min(n - 1, base.records()); m >= 1; --m) {
    LocalDate written;
    if (!base.FieldBytes(m, "HEADER", &header) || !WrittenDate(header, &written)) continue;
    const std::string text = header.substr(kDateTextOffset, kDateTextWidth);
    return text.substr(0, text.find('\0'));
  }
  return date;
}

// A text of the header as a record holds it, up to its first zero byte:
// empty when it is empty or holds a control byte (bytes that never reached
// the disk, or damage), so that no such text is shown as a message's.
std::string ReadableText(const std::string& header, size_t offset, size_t width) {
  if (header.size() < offset + width) return "";
  std::string text = header.substr(offset, width);
  text = text.substr(0, text.find('\0'));
  for (char c : text) {
    if (static_cast<unsigned char>(c) < ' ') return "";
  }
  return text;
}

// The record that takes the place of record n, whose HEADER field holds
// original (empty when it cannot be read): the original header where its
// sender, addressee, subject and date can be read, each other one as a
// stored message from the program to all, its subject saying which record
// could not be read; the body says so and where the record's bytes are kept.
std::map<std::string, std::string> PlaceholderOf(long n, const std::string& original,
                                                 const std::string& written,
                                                 const std::string& date, const RepairDone& kept) {
  std::string header =
      original.size() == kHeaderLength ? original : std::string(kHeaderLength, '\0');
  bool header_kept = false;
  const struct {
    size_t offset, width;
    std::string text;
  } texts[] = {{kHeaderFromOffset, kHeaderNameWidth, "VADIZOD"},
               {kHeaderToOffset, kHeaderNameWidth, "All"},
               {kHeaderSubjectOffset, kHeaderSubjectWidth,
                "Record " + std::to_string(n) + " could not be read"}};
  for (const auto& t : texts) {
    if (!ReadableText(header, t.offset, t.width).empty()) {
      header_kept = true;
      continue;
    }
    header.replace(t.offset, t.width, t.width, '\0');
    Put(&header, t.offset, t.width, t.text);
  }
  LocalDate its_date;
  if (!WrittenDate(header, &its_date)) {
    header.replace(kDateTextOffset, kDateTextWidth, kDateTextWidth, '\0');
    Put(&header, kDateTextOffset, kDateTextWidth, written);
  }
  std::string body = "Record " + std::to_string(n) +
                     " of this message base could not be read whole when VADIZOD repaired the "
                     "base on " +
                     date + "." + (header_kept ? " Its header is kept; its text is lost." : "") +
                     " The damaged files are kept in the area's directory as " + kept.kept_dbf +
                     (kept.kept_dbt.empty() ? "" : " and " + kept.kept_dbt) + ".\r\n";
  return {{"HEADER", header}, {"BODY", body}};
}

// The HEADER field of record n of the base as it stands; empty when it
// cannot be read.
std::string BaseHeaderOf(const tables::TableCheck& base, long n) {
  std::string header;
  return base.FieldBytes(n, "HEADER", &header) ? header : std::string();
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
  tables::CheckOpen open = tables::CheckOpen::kRefused;
  WaitWhileRefused(
      FirstMinuteMark::kAfterOnePause,
      [&] { return (open = base->Open(host, error, true)) != tables::CheckOpen::kRefused; },
      [&](long minutes) {
        platform::ScreenLine("Hold on a sec!");
        LOGIT(kLogLevel, NumberText(minutes) + "# Min to OPEN " + name);
      });
  return open;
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

namespace {

// The area under repair, as its record of the area table names it.
struct RepairTarget {
  std::string ckpath;
  std::string desc;
  std::string base_name;  // CKPATH + MESSAGES.DBF
};

RepairTarget TargetOf(long number) {
  tables::SelectSlot(kAreaSlot);
  tables::GoTo(number);
  RepairTarget target;
  target.ckpath = AreaPath(tables::FieldText("PATH"));
  target.desc = TrimBoth(tables::FieldText("MSGDESC"));
  tables::SelectSlot(kBaseSlot);
  target.base_name = target.ckpath + kBaseDbf;
  return target;
}

bool CantRepair(const RepairTarget& target, const std::string& why) {
  Say("Can't repair " + target.desc + ": " + why);
  return false;
}

// The records no pass can settle (unreadable, or a change that can be
// neither finished nor undone, or a torn load record) set aside and kept;
// then what the last run left is settled, as a pass settles it.
bool SettleRecords(const RepairTarget& target) {
  std::vector<std::string> kept;
  std::string why;
  if (!SetAsideUnsettledRecords(target.ckpath, &kept, &why)) return CantRepair(target, why);
  for (const std::string& text : kept) Say(text + "; the next pass works the area");
  if (!SettleArea(target.ckpath)) {
    return CantRepair(target, "the area is left alone (see the activity log)");
  }
  return true;
}

// Holds the base exclusively and inspects it into *faults. A torn tail
// alone is what every pass settles: settled here as a pass would, it leaves
// a whole base (*settled_tail); with other damage the new base is cut back
// the same way. False when the base cannot be held.
bool HoldAndInspect(const RepairTarget& target, tables::TableCheck* base,
                    std::vector<tables::TableFault>* faults, bool* settled_tail) {
  for (;;) {
    int error = 0;
    switch (HoldBase(base, target.base_name, &error)) {
      case tables::CheckOpen::kOpen:
      case tables::CheckOpen::kRefused:
        break;
      case tables::CheckOpen::kMissing:
        return CantRepair(target, "there is no message base " + target.base_name);
      case tables::CheckOpen::kFailed:
        return CantRepair(target, target.base_name + " cannot be opened (DOS error " +
                                      std::to_string(error) + ")");
    }
    *faults = base->Inspect(true, LoadGroupCover(target.ckpath));
    // A torn tail alone is what every pass settles: settled here as a pass
    // would, it leaves a whole base; with other damage the new base is cut
    // back the same way.
    if (faults->size() != 1 || (*faults)[0].what != tables::kTornTailFault || *settled_tail)
      return true;
    base->Close();
    USE_BASE(target.ckpath + kBaseTable, true, LoadGroupCover(target.ckpath));
    tables::CloseTable();
    *settled_tail = true;
  }
}

// A fault no repair can put right, each of them said; false when there is
// none.
bool BeyondRepair(const RepairTarget& target, const std::vector<tables::TableFault>& faults) {
  // The faults of the first kind found, in the order of the kinds.
  for (const tables::FaultKind& kind : tables::kFaultKinds) {
    if (!kind.beyond_repair) continue;
    bool found = false;
    for (const tables::TableFault& fault : faults) {
      if (fault.what != kind.word) continue;
      found = true;
      CantRepair(target, (fault.in_memo ? tables::MemoNameOf(target.base_name) : target.base_name) +
                             " " + fault.text);
    }
    if (found) return true;
  }
  return false;
}

// The records the file holds, each kept or replaced: numbering and every
// last-read pointer stay as they are. A count beyond the file names records
// of which nothing is there, and bytes past the count (an append cut short)
// records that no program has read: neither becomes a record, and both stay
// in the kept copy. A torn tail is cut back as the settling of a pass would.
bool ReplaceDamaged(const RepairTarget& target, tables::TableCheck* base) {
  const long count = base->records();
  RepairDone done;
  if (!KeptNames(target.ckpath, &done)) {
    return CantRepair(target,
                      "every name from MESSAGES.DB1 to MESSAGES.DB9 is taken by an "
                      "earlier repair");
  }
  if (!base->HasMemoFile()) done.kept_dbt.clear();
  const std::string date = DateText(platform::Time().Now());
  const std::string list_head = "Records of " + target.base_name + " replaced by placeholders on " +
                                date + ", damaged files kept as " + done.kept_dbf +
                                (done.kept_dbt.empty() ? "" : " and " + done.kept_dbt) + ":\r\n";
  std::string problem;
  if (!CommitRepair(
          target.ckpath, base, count,
          [&](long n) {
            return PlaceholderOf(n, BaseHeaderOf(*base, n), PlaceholderDate(*base, n, date), date,
                                 done);
          },
          list_head, &done, &problem)) {
    return CantRepair(target, problem);
  }
  const std::string kept = done.kept_dbf + (done.kept_dbt.empty() ? "" : " and " + done.kept_dbt);
  Say("Repaired " + target.desc + ": " + std::to_string(count) + " records, " +
      std::to_string(done.replaced.size()) + " replaced by placeholders" +
      (done.replaced.empty() ? "" : " (" + Numbers(done.replaced) + ")") +
      (done.flag_mended.empty() ? ""
                                : ", " + std::to_string(done.flag_mended.size()) +
                                      " kept whole with the deletion flag made a blank (" +
                                      Numbers(done.flag_mended) + ")") +
      "; the damaged files kept as " + kept + ", the numbers in " + done.list);
  return true;
}

}  // namespace

int REPAIR_AREA(long number) {
  platform::OperationScope scope("REPAIR");
  const RepairTarget target = TargetOf(number);
  platform::ScreenLine("Repair of area " + std::to_string(number) + " " + target.desc + ", " +
                       target.base_name);
  if (!SettleRecords(target)) return platform::kExitErrorReport;
  tables::TableCheck base;
  std::vector<tables::TableFault> faults;
  bool settled_tail = false;
  if (!HoldAndInspect(target, &base, &faults, &settled_tail) || BeyondRepair(target, faults)) {
    return platform::kExitErrorReport;
  }
  if (faults.empty()) {
    Say("Nothing to repair in " + target.desc + ": " + target.base_name + " is whole, " +
        std::to_string(base.records()) + " records" +
        (settled_tail ? ", once its torn tail was cut back" : ""));
    return platform::kExitNormal;
  }
  return ReplaceDamaged(target, &base) ? platform::kExitNormal : platform::kExitErrorReport;
}
