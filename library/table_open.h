// Opening the system's shared tables and locking their records: both wait and
// retry once a second, without limit, while another node holds the table or
// record, and write a wait line to the activity log each minute.
#ifndef VADIZOD_LIBRARY_TABLE_OPEN_H_
#define VADIZOD_LIBRARY_TABLE_OPEN_H_

#include <string>

#include "library/system_tables.h"
#include "tables/table_engine.h"

// Selects the slot (kBaseSlot, 1, when none is given) and opens the table there; returns
// true once it is open.
bool USE_UDF(const std::string& name, bool exclusive, int slot = kBaseSlot);
// Opens a message base in slot 1 for a pass as USE_UDF does; a tail that a
// power loss tore off it is settled first (see tables::SetSettleTornTail;
// group, the records of this program's interrupted load group), and one log
// line says so; one log line also names torn records the settling leaves as
// damage (tables::TornTail::Damaged()).
bool USE_BASE(const std::string& name, bool exclusive, const tables::GroupCover& group = {});
// As USE_UDF, for a table that another program may rename away while this one
// waits for it (a settling renames the copy it holds): false, with the slot
// empty, as soon as the table file is not there.
bool UseIfPresent(const std::string& name, bool exclusive, int slot = kBaseSlot);
// Locks the current record of the current slot; returns true once held.
bool RLOK();
// Takes the load lock of the table in the current slot (the base of the area
// whose stored messages are to be loaded), waiting as RLOK does; true once held.
bool LockLoadingArea();
// "Unable to open <name>.dbf", a three-second pause, the log line, the end.
[[noreturn]] void DBF_ERR(const std::string& name);
// The table engine's waits for a header lock write their wait line to the
// activity log each minute, as the waits above do; called once at start-up.
void LogHeaderLockWaits();

#endif  // VADIZOD_LIBRARY_TABLE_OPEN_H_
