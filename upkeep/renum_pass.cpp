// The R pass. Per area: the base is opened exclusively, the records 2 to
// KILLNO are trimmed, the user and area last-read pointers are moved with
// them, and the base is compacted into a copy and committed in one step
// (areas/trim_commit.h).
//
// What happens to an area is decided first (upkeep/trim_decision.h): the kill
// number, by the count or by the age, the free space, the last-read files and
// their new pointers, all before anything is changed. When the base cannot be
// compacted (too little room, or a last-read file that is there but cannot be
// read, whose pointers could not be moved) the pass shows and logs what it
// always did, the "Can't pack" texts included, but changes neither the base
// nor a last-read file: a later run then trims once, from the old pointers.
//
// The records 2 to KILLNO are not marked in the old base: the compacted copy
// leaves them out itself. So until the commit point the old base stays as it
// was, byte for byte, beside the old last-read files, and a kill at any moment
// leaves either the old base with the old pointers or the new base with the
// new ones; the next run simply trims again. The counter still runs over the
// records as they go. The base is held exclusively from the count to the
// commit, so no other node appends in between.
#include "upkeep/renum_pass.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "areas/area_cursor.h"
#include "areas/area_files.h"
#include "areas/area_recovery.h"
#include "areas/commit_record.h"
#include "areas/load_record.h"
#include "areas/trim_commit.h"
#include "library/activity_log.h"
#include "library/number_text.h"
#include "library/run_context.h"
#include "library/string_helpers.h"
#include "library/table_open.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "tables/engine_error.h"
#include "tables/table_check.h"
#include "tables/table_engine.h"
#include "upkeep/age_purge.h"
#include "upkeep/trim_decision.h"
#include "upkeep/update_user.h"

namespace {

constexpr int kKillWidth = 4;  // "* RENUM Killed " number width

// The figures of the log lines are counts of records: those the trim removes
// (records 2 to KILLNO, and any marked deleted among those it keeps), and
// those left after record 1, which the trim always keeps.
double RecordsRemoved(const TrimDecision& decision) {
  return static_cast<double>(decision.MSG_CNT - decision.kept);
}
double RecordsAfterFirst(const TrimDecision& decision) {
  return static_cast<double>(std::max<int64_t>(0, decision.kept - 1));
}

// The "Can't pack" texts, and on the next log line why.
void LogCantPack(const RunContext& run, const std::string& why) {
  platform::ScreenSay(12, 1, "Can't pack Messages in " + run.CKDESC + "!");
  LOGIT(kLogLevel,
        "* RENUM " + NumberPlain(run.MSG_CNT) + " Can't pack Messages in " + run.CKDESC + "!");
  LOGIT(kLogLevel, "* RENUM Not packed: " + why);
}

// Why a trim decided not to compact.
std::string CantPackCause(const TrimDecision& decision) {
  if (!decision.last_read_readable) return "a last-read file cannot be read";
  if (decision.free_space < 0) return "the free space of the drive is not known";
  return NumberPlain(static_cast<double>(decision.base_size + PackMargin())) + " bytes needed, " +
         NumberPlain(static_cast<double>(decision.free_space)) + " free";
}

// The trimming branch (MSG_CNT > MAX + 1, or records old enough to go by
// age): the texts, and with can_pack the new last-read texts in *last_read;
// without it the same texts are shown and logged and nothing is kept.
void Trim(RunContext& run, const TrimDecision& decision, TrimLastRead* last_read) {
  run.PACKEM = true;
  LOGIT(kLogLevel, "* RENUM Killed " + TrimStart(NumberText(RecordsRemoved(decision), kKillWidth)) +
                       " msgs. in " + run.CKDESC);
  LOGIT(kLogLevel,
        "* RENUM " + NumberPlain(RecordsAfterFirst(decision)) + " Messages in " + run.CKDESC);
  platform::ScreenSay(
      2, 1,
      "Found " + NumberPlain(run.MSG_CNT) + " with a maximum allowed of " + NumberPlain(run.MAX));
  platform::ScreenSay(3, 1, "Deleting messages 2 through " + NumberPlain(run.KILLNO));
  platform::ScreenSay(4, 1, "Killing ");

  // The counter runs over the records that go and then shows KILLNO: a
  // number beyond the last record marks nothing, so it is not counted
  // through one by one. A stop signal is taken between two numbers.
  const long last_record = std::min(run.KILLNO, run.MSG_CNT);
  for (long n = 2; n <= last_record; ++n) {
    platform::StopIfRequested();
    platform::ScreenSay(4, 9, NumberText(n, 10));
  }
  if (run.KILLNO > last_record) platform::ScreenSay(4, 9, NumberText(run.KILLNO, 10));
  SayAgePurge(decision.age, run.MAXDAYS, run.CKDESC);

  UserText user_text = UPDATEUSER(true, decision.users);
  if (!decision.can_pack) return;
  last_read->user = decision.user_rewritten;
  if (last_read->user) last_read->user_text = std::move(user_text);
  last_read->area = decision.area_file;
  last_read->area_bytes = decision.area_bytes;
}

// The quiet branch (MSG_CNT <= MAX + 1, nothing old enough): the counts are
// logged, nothing changes.
void Quiet(const RunContext& run, const TrimDecision& decision) {
  LOGIT(kLogLevel, "* RENUM No deleted msgs. in " + run.CKDESC);
  LOGIT(kLogLevel,
        "* RENUM " + NumberPlain(RecordsAfterFirst(decision)) + " Messages in " + run.CKDESC);
  SayAgePurge(decision.age, run.MAXDAYS, run.CKDESC);
  UPDATEUSER(false, decision.users);
}

void RenumArea(const platform::LocalTime& start) {
  RunContext& run = Context();
  run.CKLAST = run.CKPATH + kUserLastRead;
  platform::ScreenClear();
  platform::ScreenSay(1, 1, "Path = " + run.CKPATH);

  if (!OpenSettledBase(true)) return;  // left alone for this pass
  // Made once the base is open, so that an area whose base cannot be opened
  // is left as it was.
  if (!platform::FileExists(run.CKLAST)) {
    platform::Handle h = platform::kNoHandle;
    // A failed create leaves the run going; the walk then finds no users.
    if (platform::Fs().Create(platform::HostPathForCreate(run.CKLAST), &h) == platform::kDosOk) {
      platform::Fs().Close(h);
    }
  }
  // An interrupted load group names its records by their numbers: the base
  // is not renumbered until the L pass has taken the group up.
  if (CommitRecordFilesPresent(run.CKPATH, kLoadRecord)) {
    LOGIT(kLogLevel, "* RENUM Not trimmed, an interrupted load is to be taken up first: " +
                         run.CKPATH + kLoadRecord.name);
    return;
  }
  tables::RequireMemoWidths("RENUM");  // before anything is trimmed
  // Everything is decided first, the space check with it: its figures are
  // shown after the trim's texts, as always, but its answer decides whether
  // anything changes.
  const TrimDecision decision = DecideAreaTrim(start);
  if (TrimDecided()) TrimDecided()(decision);
  run.MSG_CNT = decision.MSG_CNT;
  run.KILLNO = decision.KILLNO;
  run.PACKEM = false;
  const bool can_pack = decision.can_pack;
  const int64_t base_size = decision.base_size;
  const int64_t free_space = decision.free_space;
  const char drive = run.CKPATH.empty() ? ' ' : platform::AsciiUpper(run.CKPATH[0]);

  // A trim drops the oldest records and copies the others: records whose
  // memos are gone would be lost without a copy, or written out without
  // their memos. The base waits for the repair (vadizod --repair), which
  // keeps them as placeholders; the area's work ends here as at any damage
  // of its base, nothing changed.
  if (decision.trim && !tables::DamagedRecordsOfCurrentTable().empty()) {
    LOGIT(kLogLevel,
          "* RENUM Not trimmed, records of its base have lost their memos "
          "(vadizod --repair): " +
              run.CKPATH + kBaseDbf);
    tables::FailCorrupt("RENUM", run.CKPATH + kBaseDbt);
  }
  TrimLastRead last_read;
  if (decision.trim) {
    Trim(run, decision, &last_read);
  } else {
    Quiet(run, decision);
  }

  platform::ScreenSay(
      10, 1, NumberPlain(static_cast<double>(base_size)) + " bytes in Messages.Dbf + Messages.Dbt");
  platform::ScreenSay(11, 1,
                      NumberPlain(static_cast<double>(free_space < 0 ? 0 : free_space)) +
                          " bytes free on Drive " + std::string(1, drive) + ":");
  if (!run.PACKEM) return;  // the base stays open in slot 1
  // Records past the last are none: the count bounds what the copy leaves
  // out, and fits the engine's record numbers on every platform.
  const long leave_out = static_cast<long>(std::min<int64_t>(run.KILLNO, run.MSG_CNT));
  std::string why;
  if (!can_pack) {
    LogCantPack(run, CantPackCause(decision));
  } else if (!CommitTrim(run.CKPATH, leave_out, last_read, &why)) {
    LogCantPack(run, why);
  }
}

}  // namespace

std::function<void(const TrimDecision&)>& TrimDecided() {
  static std::function<void(const TrimDecision&)> told;
  return told;
}

void RENUM_PASS() {
  platform::OperationScope scope("RENUM");
  RunContext& run = Context();
  const platform::LocalTime start = platform::Time().Now();  // MAXDAYS counts back from it
  run.STARTTIME = start.time_text;
  WALK_AREAS([&start] { RenumArea(start); });
  LogPassEnd("* RENUM Started renumbering at ", "* RENUM Finished renumbering at ", "RENUM");
  run.RENUM = false;
}
