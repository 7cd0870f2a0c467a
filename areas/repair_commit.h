// The commit of a message base's repair, by its commit record VZFIX.REC: a
// new base in which every whole record keeps its number and every other one
// is a placeholder, moved over the damaged one, whose files are kept beside
// it (areas/change_driver.h drives it).
//
// Follows 1-8, except 7 as a kBaseAndCopy kind, as a trim does. Its files
// are VZFIX.DBF with VZFIX.DBT (the new base) and, made to stay, the copies
// of the damaged files MESSAGES.DBn and MESSAGES.DTn and the list of the
// records replaced MESSAGES.LSn (n the lowest of 1 to 9 none of whose three
// names is taken); nothing of this program erases those once the repair is
// committed.
#ifndef VADIZOD_AREAS_REPAIR_COMMIT_H_
#define VADIZOD_AREAS_REPAIR_COMMIT_H_

#include <string>
#include <vector>

#include "areas/change_driver.h"
#include "areas/file_change.h"
#include "tables/table_check.h"

// What a committed repair did.
struct RepairDone {
  std::vector<long> replaced;     // the records replaced by placeholders, in order
  std::vector<long> flag_mended;  // the records kept, their deletion flag made a blank
  std::string kept_dbf;           // the copy of the damaged table file (MESSAGES.DB1)
  std::string kept_dbt;           // of its memo file (MESSAGES.DT1); empty when it had none
  std::string list;               // the list of the records replaced (MESSAGES.LS1)
};

// The kept names of a repair in the area directory ckpath: the lowest n of
// 1 to 9 for which none of MESSAGES.DBn, MESSAGES.DTn and MESSAGES.LSn is
// taken; false when every n is.
bool KeptNames(const std::string& ckpath, RepairDone* names);

// With the base of the area directory ckpath held exclusively and inspected
// by base, the area settled (no record, no file of the repair's names) and
// the kept names in *done from KeptNames:
// writes the new base of count records (tables::TableCheck::WriteRepaired,
// placeholders by placeholder) with the copies and the list (list_head its
// first lines, then the numbers replaced, one a line), and commits them,
// holding the new base exclusively across the moves as a trim holds its copy. base is closed at the
// end, and every slot the repair used is empty. False with *problem, the record and every file the
// repair made gone and nothing moved, when it could not reach its commit point. A move that fails
// after the commit point is logged and left to the next settling, and counts as done.
bool CommitRepair(const std::string& ckpath, tables::TableCheck* base, long count,
                  const tables::TableCheck::Placeholder& placeholder, const std::string& list_head,
                  RepairDone* done, std::string* problem);

// The repair as a kind of change: its record, its names, how it is settled.
const ChangeKind& RepairKind();

#endif  // VADIZOD_AREAS_REPAIR_COMMIT_H_
