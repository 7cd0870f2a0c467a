// A new message base made from the template, by its commit record
// VZBASE.REC (areas/commit_record.h, areas/file_change.h), and the settling
// of one interrupted.
//
// Holding the template exclusively, as every program making a base does, and
// only when none of its names stands in the area directory, it writes the
// record BEGUN naming VZBASE.DBF and VZBASE.DBT and their moves into place
// (the memo file first, MESSAGES.DBT, then MESSAGES.DBF), creates both new,
// writes the empty table into them and flushes them and the directory,
// writes the record COMMITTED with their identities, makes the moves,
// flushes the directory and erases the record. The two moves may reach the
// disk in any order until that flush; the record that stays until then makes
// the next program taking the area up finish them, so that no later run
// finds MESSAGES.DBF without MESSAGES.DBT.
#ifndef VADIZOD_AREAS_NEW_BASE_H_
#define VADIZOD_AREAS_NEW_BASE_H_

#include <string>
#include <vector>

#include "areas/file_change.h"

// With the template open exclusively in the current slot and no base in the
// area directory ckpath: makes the base as above; the template stays open.
// False with *problem, nothing made, when a file of its names or its record
// stands there. A file that cannot be made, written or flushed ends the run
// with the standard error report ("Create error" for the base).
bool MakeBaseFromTemplate(const std::string& ckpath, std::string* problem);

// Every name of the area directory that a new base makes or may leave.
std::vector<std::string> NewBaseNames();
// Every name a new base's record may name (areas/file_change.h NamesOnly).
FileChange NewBaseOwnNames();

// Settles the new-base record of ckpath, if there is one (or its temporary
// file), holding the template exclusively in the current slot (made first
// when it is missing, as for a new base): BEGUN undone, COMMITTED finished.
// True when no such record is left; false with *problem otherwise. The slot
// is empty afterwards; nothing is opened when there is no record.
bool SettleBaseRecord(const std::string& ckpath, std::string* problem);

#endif  // VADIZOD_AREAS_NEW_BASE_H_
