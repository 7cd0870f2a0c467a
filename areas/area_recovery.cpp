// The one recovery door of an area and its plan (areas/area_recovery.h).
#include "areas/area_recovery.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "areas/area_files.h"
#include "areas/change_driver.h"
#include "areas/file_change.h"
#include "areas/new_base.h"
#include "areas/repair_commit.h"
#include "areas/trim_commit.h"
#include "library/activity_log.h"
#include "library/night_facts.h"
#include "library/run_context.h"
#include "library/system_tables.h"
#include "library/table_open.h"
#include "platform/ascii_case.h"
#include "platform/files.h"
#include "tables/table_engine.h"

namespace {

// Looks again this many times at files that stood beside a record of a
// change under way; a change that keeps starting afresh is no leftover.
constexpr int kLooks = 3;
// The kept names of a record set aside: n from 1 to 9.
constexpr int kMostKept = 9;

// The kinds of change of an area's files, in the order the door settles
// them: the trim and the repair first, each made on a base that is there
// and settled holding it; then a new base, settled under the template. The
// load group's record is the L pass's, settled last.
const std::vector<const ChangeKind*>& ChangeKinds() {
  static const std::vector<const ChangeKind*> kinds = {&TrimKind(), &RepairKind(), &NewBaseKind()};
  return kinds;
}

bool ChangeRecordsPresent(const std::string& ckpath) {
  for (const ChangeKind* kind : ChangeKinds()) {
    if (CommitRecordFilesPresent(ckpath, *kind->record)) return true;
  }
  return false;
}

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

// The files of the names a change makes or leaves (this layout's and the
// earlier one's) that stand in the area directory, but for those named:
// with no record standing, files no record names.
std::vector<std::string> UnclaimedFiles(const std::string& ckpath,
                                        const std::set<std::string>& named = {}) {
  std::vector<std::string> names;
  for (const bool earlier : {false, true}) {
    for (const ChangeKind* kind : ChangeKinds()) {
      for (const std::string& name : earlier ? kind->earlier : kind->names) {
        if (named.count(platform::AsciiUpper(name)) == 0 &&
            std::find(names.begin(), names.end(), name) == names.end()) {
          names.push_back(name);
        }
      }
    }
  }
  return NamesPresent(ckpath, names);
}

// True when files no record names keep the area from its work: MESSAGES.DBF
// or MESSAGES.DBT is missing and one of them could hold the base (a table or
// memo file, or one moved aside).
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

bool SettleAreaRecords(const std::string& ckpath) {
  std::string problem;
  for (const ChangeKind* kind : ChangeKinds()) {
    if (!SettleChange(ckpath, *kind, &problem)) {
      tables::CloseTable();
      LogLeftAlone(ckpath, problem);
      return false;
    }
  }
  return true;
}

std::string HostText() {
  const std::string& text = platform::LastHostError().text;
  return text.empty() ? "" : " (" + text + ")";
}

// The record of a change kind, when one stands; the names it names go into
// *named (upper case).
void PlanChangeRecord(const std::string& ckpath, const ChangeKind& kind, AreaPlan* plan,
                      std::set<std::string>* named) {
  const RecordKind& record_kind = *kind.record;
  if (!CommitRecordFilesPresent(ckpath, record_kind)) return;
  RecordPlan p;
  p.kind = &record_kind;
  p.file = ckpath + record_kind.name;
  CommitRecord record;
  FileChange change;
  switch (ReadChangeRecord(ckpath, record_kind, kind.own, &record, &change, &p.why)) {
    case RecordFound::kNone:
      break;
    case RecordFound::kWhole:
      p.standing =
          record.state == RecordState::kBegun ? RecordStanding::kBegun : RecordStanding::kCommitted;
      p.settles = PlanSettling(ckpath, kind, record, change, &p.action, &p.why);
      if (!p.settles) p.action = "neither finished nor undone: " + p.why;
      for (const std::string& name : MadeAndAsideNames(change)) {
        named->insert(platform::AsciiUpper(name));
      }
      for (const FileMove& move : change.moves) named->insert(platform::AsciiUpper(move.from));
      plan->records.push_back(p);
      break;
    case RecordFound::kTorn:
      p.standing = RecordStanding::kTorn;
      p.action = "erased, nothing it names touched";
      plan->records.push_back(p);
      break;
    case RecordFound::kUnreadable:
      p.standing = RecordStanding::kUnreadable;
      p.why = "cannot be read" + HostText();
      p.settles = false;
      p.action = "left as it is";
      plan->records.push_back(p);
      break;
  }
}

void PlanLoadRecord(const std::string& ckpath, AreaPlan* plan) {
  if (!CommitRecordFilesPresent(ckpath, kLoadRecord)) return;
  plan->load_to_take_up = true;
  RecordPlan p;
  p.kind = &kLoadRecord;
  p.file = ckpath + kLoadRecord.name;
  CommitRecord record;
  switch (ReadCommitRecord(ckpath, kLoadRecord, &record, &p.why)) {
    case RecordFound::kNone:
      return;
    case RecordFound::kWhole:
      if (!ParseLoadGroup(record.lines, &plan->load_group)) {
        p.standing = RecordStanding::kTorn;
        p.why = "names not its kind's";
        break;
      }
      plan->load_whole = true;
      p.standing =
          record.state == RecordState::kBegun ? RecordStanding::kBegun : RecordStanding::kCommitted;
      p.action = record.state == RecordState::kBegun
                     ? "the group's records checked at their numbers, torn ones written again "
                       "from their stored messages, the others' messages loaded again"
                     : "the group's stored messages whose records the base holds erased";
      plan->records.push_back(p);
      return;
    case RecordFound::kTorn:
      p.standing = RecordStanding::kTorn;
      break;
    case RecordFound::kUnreadable:
      p.standing = RecordStanding::kUnreadable;
      p.why = "cannot be read" + HostText();
      break;
  }
  p.settles = false;
  p.action = "left as it is: every L pass leaves the area alone while it stands";
  plan->records.push_back(p);
}

// The temporary file of a record of kind: a record never put in place,
// which the settling erases.
void PlanTemporary(const std::string& ckpath, const RecordKind& kind, AreaPlan* plan) {
  if (!platform::FileExists(ckpath + kind.temporary)) return;
  RecordPlan p;
  p.kind = &kind;
  p.file = ckpath + kind.temporary;
  p.standing = RecordStanding::kTemporary;
  p.action = "erased: a record that was being written when a run was cut off";
  plan->records.push_back(p);
}

// The kept name of name for n: the record's own name VZTRIM.REC as VZTRIM.n,
// any other with n before its extension.
std::string KeptName(const std::string& name, const RecordKind& kind, int n) {
  const std::string digit = std::to_string(n);
  if (name == kind.name) return name.substr(0, name.find('.')) + "." + digit;
  const size_t dot = name.find('.');
  return dot == std::string::npos ? name + digit : name.substr(0, dot) + digit + name.substr(dot);
}

// Sets aside the record of kind and the files of its own names that stand,
// or those files alone when no record of kind stands: *kept says what went
// where.
bool SetAsideOwnFiles(const std::string& ckpath, const ChangeKind& kind, std::string* kept,
                      std::string* problem) {
  // Its files first, the record last: a loss between leaves the record,
  // which the next repair sets aside with what is left.
  std::vector<std::string> names = NamesPresent(ckpath, kind.names);
  for (const char* name : {kind.record->temporary, kind.record->name}) {
    if (platform::FileExists(ckpath + name)) names.push_back(name);
  }
  for (int n = 1; n <= kMostKept; ++n) {
    std::vector<std::string> kept_names;
    for (const std::string& name : names) kept_names.push_back(KeptName(name, *kind.record, n));
    bool free = true;
    for (const std::string& name : kept_names) free = free && !platform::FileExists(ckpath + name);
    if (!free) continue;
    kept->clear();
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string from = names[i] == kind.record->name
                                   ? platform::OwnNameHostPath(ckpath, names[i])
                                   : platform::HostPath(ckpath + names[i]);
      if (!platform::Fs().Rename(from, platform::HostPathForCreate(ckpath + kept_names[i]))) {
        *problem = names[i] + " cannot be renamed to " + kept_names[i] + HostText();
        return false;
      }
      *kept += (kept->empty() ? "" : ", ") + names[i] + " as " + kept_names[i];
    }
    if (!platform::Fs().SyncDirectory(platform::HostPath(ckpath))) {
      *problem = "the directory cannot be flushed" + HostText();
      return false;
    }
    return true;
  }
  *problem = "every kept name of " + std::string(kind.record->name) + " from 1 to " +
             std::to_string(kMostKept) + " is taken";
  return false;
}

// The files of kind's own names in plan.blocking.
bool Blocks(const AreaPlan& plan, const ChangeKind& kind) {
  for (const std::string& name : plan.blocking) {
    if (std::find(kind.names.begin(), kind.names.end(), name) != kind.names.end()) return true;
  }
  return false;
}

}  // namespace

AreaPlan PlanArea(const std::string& ckpath) {
  AreaPlan plan;
  std::set<std::string> named;
  for (const ChangeKind* kind : ChangeKinds()) {
    PlanChangeRecord(ckpath, *kind, &plan, &named);
    PlanTemporary(ckpath, *kind->record, &plan);
  }
  PlanLoadRecord(ckpath, &plan);
  PlanTemporary(ckpath, kLoadRecord, &plan);
  for (const RecordPlan& record : plan.records) {
    if (!record.settles && record.kind != &kLoadRecord && !plan.left_alone) {
      plan.left_alone = true;
      plan.why = record.file + ": " + record.why;
    }
  }
  plan.unclaimed = UnclaimedFiles(ckpath, named);
  plan.unclaimed_hold = UnclaimedHoldArea(ckpath, plan.unclaimed);
  for (const std::string& name : plan.unclaimed) {
    for (const ChangeKind* kind : ChangeKinds()) {
      const bool own = kind->hold == ChangeHold::kBaseAndCopy &&
                       std::find(kind->names.begin(), kind->names.end(), name) != kind->names.end();
      if (own && !plan.unclaimed_hold &&
          std::find(plan.blocking.begin(), plan.blocking.end(), name) == plan.blocking.end()) {
        plan.blocking.push_back(name);
      }
    }
  }
  if (!plan.left_alone && plan.unclaimed_hold) {
    plan.left_alone = true;
    plan.why = UnclaimedText(plan.unclaimed);
  }
  return plan;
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
    const bool recorded = ChangeRecordsPresent(ckpath);
    if ((!recorded && UnclaimedFiles(ckpath) == unclaimed) || look + 1 == kLooks) {
      LogLeftAlone(ckpath, UnclaimedText(unclaimed));
      return false;
    }
  }
}

bool OpenSettledBase(bool exclusive, const std::function<bool()>& load_group) {
  const std::string& ckpath = Context().CKPATH;
  const std::string base = ckpath + kBaseTable;
  tables::SelectSlot(kBaseSlot);
  for (;;) {
    if (!SettleArea(ckpath)) return false;
    // The settling of the base's torn tail reaches as far back as the
    // area's interrupted load group appended: its record is read first.
    if (!USE_BASE(base, exclusive, LoadGroupCover(ckpath))) DBF_ERR(base);
    // Held now, no trim can begin; one begun, or cut, between the settling
    // and the open is settled in another turn.
    if (!ChangeRecordsPresent(ckpath)) break;
    tables::CloseTable();
  }
  if (Night().opened) Night().opened(tables::RecCount());
  if (!load_group) return true;
  // Two records of the area table may name one directory, so another
  // program may be loading these very stored messages: the loaders take
  // turns, and the group's record is read only once this one has its turn.
  LockLoadingArea();
  if (load_group()) return true;
  tables::CloseTable();
  return false;
}

namespace {

// The record of kind as the plan has it; nullptr when it settles or stands
// no more.
const RecordPlan* Unsettled(const AreaPlan& plan, const RecordKind& kind) {
  for (const RecordPlan& record : plan.records) {
    if (record.kind == &kind && !record.settles) return &record;
  }
  return nullptr;
}

}  // namespace

bool SetAsideUnsettledRecords(const std::string& ckpath, std::vector<std::string>* kept,
                              std::string* problem) {
  // A change's record is looked at again holding what its change held, so
  // that no change under way on another node is taken for one no pass can
  // settle.
  for (const ChangeKind* kind : ChangeKinds()) {
    const AreaPlan before = PlanArea(ckpath);
    if (Unsettled(before, *kind->record) == nullptr && !Blocks(before, *kind)) continue;
    bool held = false;
    while (!held) held = HoldAsItsChange(ckpath, *kind);  // the base went while waited for
    const AreaPlan plan = PlanArea(ckpath);
    const RecordPlan* record = Unsettled(plan, *kind->record);
    std::string text;
    const bool set_aside = (record == nullptr && !Blocks(plan, *kind)) ||
                           SetAsideOwnFiles(ckpath, *kind, &text, problem);
    LetGoOfHeld();
    if (!set_aside) return false;
    if (text.empty()) continue;
    kept->push_back(record != nullptr ? record->file + " " + record->why + ": set aside, " + text
                                      : "Named by no commit record, set aside: " + text);
  }
  const AreaPlan plan = PlanArea(ckpath);
  const RecordPlan* load = Unsettled(plan, kLoadRecord);
  if (load == nullptr) return true;
  std::string text;
  if (!SetAsideTornLoadRecord(ckpath, &text, problem)) return false;
  if (!text.empty()) {
    kept->push_back(load->file + " " + load->why + ": " + kLoadRecord.name + " set aside as " +
                    text);
  }
  return true;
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
