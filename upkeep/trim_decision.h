// The R pass's decisions for one area, all taken before anything changes:
// the records the base holds, the kill number and why (the count or the age),
// the records the compaction keeps, whether there is room to compact, and
// where every user's and the area's last-read pointer goes. The R pass
// carries them out; a preview of the pass shows them, from the same rules.
#ifndef VADIZOD_UPKEEP_TRIM_DECISION_H_
#define VADIZOD_UPKEEP_TRIM_DECISION_H_

#include <cstdint>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "upkeep/age_purge.h"
#include "upkeep/update_user.h"

// What decides a trim.
enum class KillReason {
  kNone,   // nothing is trimmed
  kCount,  // MSG_CNT - MAX, the larger (or the only) kill number
  kAge,    // the purge by age goes further than the count
};

// What an area's files hold, as the decision needs it.
struct TrimFacts {
  int64_t msg_cnt = 0;  // the base's records, marked ones included
  double max = 0;       // MAX (MAXMSGS)
  double maxdays = 0;   // MAXDAYS
  LocalDate start;      // the R pass's start on the local clock
  bool has_update_date = false;
  LocalDate update_date;               // the base's last update, when has_update_date
  HeaderOf header_of;                  // record n's HEADER
  std::function<bool(long n)> marked;  // record n is marked deleted
  // The records among first to last marked deleted, counted at once; when
  // not given, marked is asked record by record.
  std::function<long(long first, long last)> marked_in;
  // The last-read files as they stand: a file that is there but could not
  // be read makes last_read_readable false.
  bool last_read_readable = true;
  std::string user_text;  // "lastread.qdx", empty when missing
  bool area_file = false;
  std::string area_text;   // "lastread" as the whole-file read gives it
  int64_t base_size = 0;   // MESSAGES.DBF + MESSAGES.DBT in bytes
  int64_t free_space = 0;  // on the area's drive; below 0 when unknown
};

struct TrimDecision {
  int64_t MSG_CNT = 0;
  int64_t count_kill = 0;  // MSG_CNT - MAX
  AgePurge age;
  // Records 2 to KILLNO go (PACKEM). KILLNO is the larger of the count's and
  // the age's kill numbers when trimming; otherwise the count's, as the quiet
  // branch's user walk reads it.
  bool trim = false;
  int64_t KILLNO = 0;
  KillReason why = KillReason::kNone;
  // The records after the compaction: record 1 and those after KILLNO, the
  // records marked deleted left out. Without a trim, MSG_CNT.
  int64_t kept = 0;
  // Room to compact: base_size + 4096 below the free space, and both
  // last-read files readable. Without it a trim changes nothing.
  int64_t base_size = 0;
  int64_t free_space = 0;
  bool can_pack = false;
  bool last_read_readable = true;  // both last-read files readable where they stand
  // Each user's pointer old -> new or purged; with a trim, users' XUSERS is
  // the new "lastread.qdx" text, written when user_rewritten.
  UserWalk users;
  bool user_rewritten = false;
  // The area last-read file, when there is one: its pointer, the pointer
  // after the trim and, with a trim, its new 4 bytes.
  bool area_file = false;
  long area_old = 0;
  long area_new = 0;
  std::string area_bytes;
};

// The decisions for the facts given; reads nothing but them. The user
// last-read text goes into the decision's walk (moved in, it is not copied).
TrimDecision DecideTrim(TrimFacts facts);

// The facts of the area directory ckpath's files beside its base, for the R
// pass and its preview alike: the last-read files as they stand (a file
// there that cannot be read makes last_read_readable false), the base's
// size and the free space of its drive.
void ReadAreaFileFacts(const std::string& ckpath, TrimFacts* facts);
// The free bytes compaction wants beyond the base's size.
int64_t PackMargin();

// The decisions for the current area: its run-context values (CKPATH, CKLAST,
// MAX, MAXDAYS), its last-read files, the free space of its drive and its
// base, open in the current slot, which is left on its first record. start is
// the R pass's start.
TrimDecision DecideAreaTrim(const platform::LocalTime& start);

#endif  // VADIZOD_UPKEEP_TRIM_DECISION_H_
