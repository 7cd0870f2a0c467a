// Taking an area up after whatever the last run left: the one door through
// which every pass settles an area, and the plan that says what the door
// would do without changing anything, which the preview, the check and the
// R pass's refusal ask. The changes' protocol is areas/change_driver.h's.
//
// The door's order: the records of the trim, the repair and the new base
// are settled, each holding what its change held; then the files no record
// names are looked at; then the load group's record is read
// (LoadGroupCover), so that what it says was flushed is known before the
// base is opened, and the base is opened, its torn tail settled under that
// open no further than one interrupted append reaches; then, for the L
// pass, the load group under the load lock.
//
// Files of the names the changes use that stand without a record (another
// program's TEMP.DBF or LASTREAD.NEW, a stray .OLD, an earlier version's,
// left by hand) are never renamed, erased, made or trusted, and never a
// reason to leave the area's work, except where MESSAGES.DBF or MESSAGES.DBT
// is missing and such a file could hold the base.
#ifndef VADIZOD_AREAS_AREA_RECOVERY_H_
#define VADIZOD_AREAS_AREA_RECOVERY_H_

#include <functional>
#include <string>
#include <vector>

#include "areas/commit_record.h"
#include "areas/load_record.h"

// How a record stands.
enum class RecordStanding {
  kTemporary,   // its temporary file alone: a record never put in place
  kBegun,       // whole, BEGUN
  kCommitted,   // whole, COMMITTED
  kTorn,        // no whole record of its kind (why: "cut", "checksum", "kind",
                // "state", "size", "lines" or "names not its kind's")
  kUnreadable,  // a file under its name that cannot be read
};

// One record found in the area directory, and what settling it would do.
struct RecordPlan {
  const RecordKind* kind = nullptr;
  std::string file;  // its name as the program names it (CKPATH + VZTRIM.REC)
  RecordStanding standing = RecordStanding::kTemporary;
  std::string why;     // torn or unreadable: what does not hold; unsettled: why not
  std::string action;  // what settling does with it
  // False when no pass can settle it as it stands: the passes that need it
  // settled leave the area alone, and --repair sets it aside.
  bool settles = true;
};

// What the door would do in an area.
struct AreaPlan {
  std::vector<RecordPlan> records;     // in the order the door settles them
  std::vector<std::string> unclaimed;  // files no record names, left as they are
  // Every pass leaves the area alone (a change's record it cannot settle,
  // or unclaimed files where the base is missing), and why.
  bool left_alone = false;
  std::string why;
  bool unclaimed_hold = false;  // the unclaimed files are why
  // The unclaimed files of the trim's and the repair's own names beside a
  // whole base: while one stands, neither begins (a trim's "Can't pack").
  std::vector<std::string> blocking;
  // The load group's record stands: the base's numbers are the group's
  // until the L pass has taken it up. load_group is the group, when whole.
  bool load_to_take_up = false;
  bool load_whole = false;
  LoadGroup load_group;
};

// The plan of the area directory ckpath, read without changing a file or
// taking a lock.
AreaPlan PlanArea(const std::string& ckpath);

// Settles the records of the trim, the repair and the new base and looks
// for unclaimed files, without holding the area: a change under way on
// another node, whose files stand beside its record, is waited for by the
// settling and looked at again. Unclaimed files get one log line per area
// and run. False, after one log line, when the area is left alone. The
// current slot is empty afterwards.
bool SettleArea(const std::string& ckpath);

// The door of the passes that work on the base: settles the current area
// (CKPATH) in the order above and opens its base CKPATH + "MESSAGES" in
// slot 1, exclusively or shared, looking for a change's record again once it
// holds the base, so that the base is never worked on while a change of its
// files is half done. With load_group given (the L pass), then takes the
// load lock and has load_group settle the group's record; its false leaves
// the area alone. False, with the slot empty and one log line, when the area
// is left alone for the pass.
[[nodiscard]] bool OpenSettledBase(bool exclusive,
                                   const std::function<bool()>& load_group = nullptr);

// For --repair: each record of the area that no pass can settle (PlanArea's
// settles false) set aside with the files of its kind that stand, and the
// files of PlanArea's blocking alike, each renamed, never copied or erased,
// under a kept name: the record of kind VZTRIM as VZTRIM.n, its files with n
// before the extension (VZTRIM1.DBF, VZOLD1.DBF), n the lowest of 1 to 9 none
// of whose names is taken; the directory flushed; holding what the kind's
// change holds. The load group's torn record is set aside as the load
// record's repair does (areas/load_record.h). *kept gets one text per kind
// set aside; false with *problem when one stays.
bool SetAsideUnsettledRecords(const std::string& ckpath, std::vector<std::string>* kept,
                              std::string* problem);

// The log line of an area left alone for the pass.
void LogLeftAlone(const std::string& ckpath, const std::string& why);
// The why of LogLeftAlone for unclaimed files.
std::string UnclaimedText(const std::vector<std::string>& names);

#endif  // VADIZOD_AREAS_AREA_RECOVERY_H_
