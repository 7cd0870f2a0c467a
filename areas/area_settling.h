// Taking an area up after whatever the last run left: each commit record of
// the area settled, holding what its change held, and the area left alone
// for the pass when a file that only a change with a record makes stands
// there without one (another program's TEMP.DBT or LASTREAD.NEW, a stray
// .OLD, or the leftover of a change cut by a program that wrote no record).
// Such files are never renamed, erased or used to decide anything.
#ifndef VADIZOD_AREAS_AREA_SETTLING_H_
#define VADIZOD_AREAS_AREA_SETTLING_H_

#include <string>
#include <vector>

// Settles the area's records (areas/trim_commit.h, areas/new_base.h). True
// when none is left; false after one log line saying why the area is left
// alone. The current slot is empty afterwards.
bool SettleAreaRecords(const std::string& ckpath);
// True when a record of any kind, or its temporary file, stands there.
bool AreaRecordsPresent(const std::string& ckpath);
// The files of the names only a change with a record makes that stand in
// the area directory.
std::vector<std::string> UnclaimedFiles(const std::string& ckpath);
// Settles the records and looks for unclaimed files, without holding the
// area: a change under way on another node, whose files stand beside its
// record, is waited for by the settling and looked at again. True when the
// area may be taken up; false after one log line.
bool SettleArea(const std::string& ckpath);
// The log line of an area left alone for the pass.
void LogLeftAlone(const std::string& ckpath, const std::string& why);
// The why of LogLeftAlone for unclaimed files.
std::string UnclaimedText(const std::vector<std::string>& names);

#endif  // VADIZOD_AREAS_AREA_SETTLING_H_
