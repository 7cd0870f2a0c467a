// Settling an area's records and finding files no record claims
// (areas/area_settling.h).
#include "areas/area_settling.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "areas/area_files.h"
#include "areas/commit_record.h"
#include "areas/file_change.h"
#include "areas/new_base.h"
#include "areas/repair_commit.h"
#include "areas/trim_commit.h"
#include "library/activity_log.h"
#include "library/night_facts.h"
#include "platform/ascii_case.h"
#include "platform/files.h"
#include "tables/table_engine.h"

namespace {

// Looks again this many times at files that stood beside a record of a
// change under way; a change that keeps starting afresh is no leftover.
constexpr int kLooks = 3;

// The areas whose unclaimed files this run has logged: one line per area.
std::set<std::string>& Logged() {
  static std::set<std::string> logged;
  return logged;
}

void LogUnclaimed(const std::string& ckpath, const std::vector<std::string>& names) {
  if (!Logged().insert(ckpath).second) return;
  LOGIT(kLogLevel, "* Area " + ckpath + ": " + UnclaimedText(names) + ", left as " +
                       (names.size() == 1 ? "it is" : "they are"));
  if (Night().met) {
    for (const std::string& name : names) {
      Night().met("unclaimed", ckpath + name, "named by no commit record, left as it is");
    }
  }
}

}  // namespace

bool SettleAreaRecords(const std::string& ckpath) {
  std::string problem;
  // The trim and the repair first: each is made on a base that is there,
  // and its settling holds that base; a new base is settled under the
  // template.
  if (!SettleTrimRecord(ckpath, &problem) || !SettleRepairRecord(ckpath, &problem) ||
      !SettleBaseRecord(ckpath, &problem)) {
    tables::CloseTable();
    LogLeftAlone(ckpath, problem);
    return false;
  }
  return true;
}

bool AreaRecordsPresent(const std::string& ckpath) {
  return CommitRecordFilesPresent(ckpath, kTrimRecord) ||
         CommitRecordFilesPresent(ckpath, kRepairRecord) ||
         CommitRecordFilesPresent(ckpath, kBaseRecord);
}

bool RecordNamesItsOwn(const RecordKind& kind, const CommitRecord& record) {
  const std::string word = kind.kind;
  FileChange own;
  if (word == kTrimRecord.kind) {
    own = TrimOwnNames();
  } else if (word == kRepairRecord.kind) {
    own = RepairOwnNames();
  } else if (word == kBaseRecord.kind) {
    own = NewBaseOwnNames();
  } else {
    return true;
  }
  FileChange change;
  return ParseFileChange(record.lines, &change) && NamesOnly(change, own);
}

std::vector<std::string> UnclaimedFiles(const std::string& ckpath) {
  std::vector<std::string> names = TrimNames();
  for (const std::vector<std::string>& more : {NewBaseNames(), RepairNames(), EarlierTrimNames()}) {
    for (const std::string& name : more) {
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  return NamesPresent(ckpath, names);
}

bool UnclaimedHoldArea(const std::string& ckpath, const std::vector<std::string>& names) {
  if (platform::FileExists(ckpath + kBaseDbf) && platform::FileExists(ckpath + kBaseDbt)) {
    return false;
  }
  for (const std::string& name : names) {
    const std::string upper = platform::AsciiUpper(name);
    for (const char* end : {".DBF", ".DBT", ".DBF.OLD", ".DBT.OLD"}) {
      const std::string_view tail = end;
      if (upper.size() > tail.size() &&
          upper.compare(upper.size() - tail.size(), tail.size(), tail) == 0) {
        return true;
      }
    }
  }
  return false;
}

bool SettleArea(const std::string& ckpath) {
  for (int look = 0;; ++look) {
    if (!SettleAreaRecords(ckpath)) return false;
    const std::vector<std::string> unclaimed = UnclaimedFiles(ckpath);
    if (unclaimed.empty()) return true;
    if (!UnclaimedHoldArea(ckpath, unclaimed)) {
      LogUnclaimed(ckpath, unclaimed);
      return true;
    }
    // A change that began since the records were settled has its record
    // by now, written before any of its files, and one that ended since
    // took its files with it: only files that stay without a record are
    // nobody's change of this program.
    const bool recorded = AreaRecordsPresent(ckpath);
    if ((!recorded && UnclaimedFiles(ckpath) == unclaimed) || look + 1 == kLooks) {
      LogLeftAlone(ckpath, UnclaimedText(unclaimed));
      return false;
    }
  }
}

void LogLeftAlone(const std::string& ckpath, const std::string& why) {
  LOGIT(kLogLevel, "* Area " + ckpath + " left alone: " + why);
  if (Night().left_alone) Night().left_alone(why);
}

std::string UnclaimedText(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text + (names.size() == 1 ? " is" : " are") + " named by no commit record";
}
