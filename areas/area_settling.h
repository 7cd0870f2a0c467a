// Taking an area up after whatever the last run left: each commit record of
// a change of the area's files (a trim, a repair, a new base) settled,
// holding what its change held, and the files of the names such changes use
// that stand without a record looked at. Those are another program's (its
// TEMP.DBF or LASTREAD.NEW, a stray .OLD), an earlier version's, or left by
// hand: never renamed, erased, made or trusted, and never a reason to leave
// the area's work, except where MESSAGES.DBF or MESSAGES.DBT is missing and
// such a file could hold the base.
#ifndef VADIZOD_AREAS_AREA_SETTLING_H_
#define VADIZOD_AREAS_AREA_SETTLING_H_

#include <string>
#include <vector>

#include "areas/commit_record.h"

// Settles the area's records (areas/trim_commit.h, areas/repair_commit.h,
// areas/new_base.h). True when none is left; false after one log line
// saying why the area is left alone. The current slot is empty afterwards.
bool SettleAreaRecords(const std::string& ckpath);
// True when a record of a trim, a repair or a new base, or its temporary
// file, stands there (the load group's record is settled by the L pass).
bool AreaRecordsPresent(const std::string& ckpath);
// False when a whole record of a trim, a repair or a new base names a file
// not its kind's: such a record is torn, nothing it names is touched, and
// its settling erases it. True for any other record.
bool RecordNamesItsOwn(const RecordKind& kind, const CommitRecord& record);
// The files of the names a change with a record makes or leaves (this
// layout's and the earlier one's) that stand in the area directory: with no
// record standing, files no record names.
std::vector<std::string> UnclaimedFiles(const std::string& ckpath);
// True when files no record names keep the area from its work: MESSAGES.DBF
// or MESSAGES.DBT is missing and one of them could hold the base (a table or
// memo file, or one moved aside).
bool UnclaimedHoldArea(const std::string& ckpath, const std::vector<std::string>& names);
// Settles the records and looks for unclaimed files, without holding the
// area: a change under way on another node, whose files stand beside its
// record, is waited for by the settling and looked at again. Unclaimed files
// get one log line per area and run, and the area is taken up. False, after
// one log line, when the area is left alone.
bool SettleArea(const std::string& ckpath);
// The log line of an area left alone for the pass.
void LogLeftAlone(const std::string& ckpath, const std::string& why);
// The why of LogLeftAlone for unclaimed files.
std::string UnclaimedText(const std::vector<std::string>& names);

#endif  // VADIZOD_AREAS_AREA_SETTLING_H_
