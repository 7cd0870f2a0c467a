// The layouts of the system's tables, created empty through the structure
// table "new_stru"; library/system_tables.h names their numbers: 1 events,
// 2 jerks, 3 NETNODE (ten records), 4 messages (with its memo file), 5 Files.
#ifndef VADIZOD_LIBRARY_TABLE_LAYOUTS_H_
#define VADIZOD_LIBRARY_TABLE_LAYOUTS_H_

#include "library/system_tables.h"

bool MAKE_DBF(int table_number);
bool MAKE_ME(int table_number);

#endif  // VADIZOD_LIBRARY_TABLE_LAYOUTS_H_
