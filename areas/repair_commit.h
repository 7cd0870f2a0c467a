// The commit of a message base's repair, by its commit record VZFIX.REC
// (areas/commit_record.h, areas/file_change.h), and the settling of an
// interrupted one.
//
// A repair replaces a damaged base (MESSAGES.DBF with MESSAGES.DBT) by a new
// one in which every whole record keeps its number and every other one is a
// placeholder, and keeps the damaged files beside it. Holding the base
// exclusively, and only when none of the names it will use stands in the
// area directory, it
//   1. writes the record BEGUN, naming every file it makes: the new base
//      VZFIX.DBF with VZFIX.DBT, the copies of the damaged files
//      MESSAGES.DBn and MESSAGES.DTn and the list of the records replaced,
//      MESSAGES.LSn (n the lowest of 1 to 9 none of whose three names is
//      taken), and the moves VZFIX.DBF over MESSAGES.DBF and VZFIX.DBT over
//      MESSAGES.DBT with the aside name each may leave;
//   2. creates those files new, writes and flushes them and the directory;
//   3. writes the record COMMITTED with each file's identity: the commit
//      point;
//   4. holding the new base exclusively, makes the moves, flushes the
//      directory, lets the old base go and erases the aside names;
//   5. erases the record.
// The copies and the list have no move: they stay, and nothing of this
// program erases them once the repair is committed. Whoever takes the area
// up after a kill or a power loss settles the record as a trim's is settled
// (areas/trim_commit.h): BEGUN undone (the files it names go, the damaged
// base stands as it was), COMMITTED finished.
#ifndef VADIZOD_AREAS_REPAIR_COMMIT_H_
#define VADIZOD_AREAS_REPAIR_COMMIT_H_

#include <string>
#include <vector>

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
// first lines, then the numbers replaced, one a line), and commits them as
// above. base is closed at the end, and every slot the repair used is
// empty. False with *problem, the record and every file the repair made gone
// and nothing moved, when it could not reach its commit point. A move that
// fails after the commit point is logged and left to the next settling, and
// counts as done.
bool CommitRepair(const std::string& ckpath, tables::TableCheck* base, long count,
                  const tables::TableCheck::Placeholder& placeholder, const std::string& list_head,
                  RepairDone* done, std::string* problem);

// Every name of the area directory that a repair makes and moves, or may
// leave: the new base's and the aside names of its moves. Any of them
// without a repair record is another program's, or a leftover.
std::vector<std::string> RepairNames();

// Every name a repair's record may name (areas/file_change.h NamesOnly):
// the new base, its moves and aside names, and each n's copies and list.
FileChange RepairOwnNames();

// Settles the repair record of ckpath, if there is one (or its temporary
// file), as a trim's record is settled (SettleCopyRecord). True when none is
// left; false with *problem otherwise.
bool SettleRepairRecord(const std::string& ckpath, std::string* problem);

#endif  // VADIZOD_AREAS_REPAIR_COMMIT_H_
