// The open of a table that the check and the preview read: shared, read
// only, waiting while another program holds the table exclusively.
#ifndef VADIZOD_RUN_READ_ONLY_OPEN_H_
#define VADIZOD_RUN_READ_ONLY_OPEN_H_

#include <string>

#include "tables/table_check.h"

// Opens the table dos_name for reading, a try each second while another
// program holds it exclusively (a trim), with a line on the standard error
// stream each minute; the run may stop inside the wait. Answers kOpen,
// kMissing or kFailed (the DOS error in *error), never kRefused.
tables::CheckOpen OpenForReading(tables::TableCheck* table, const std::string& dos_name,
                                 int* error);

#endif  // VADIZOD_RUN_READ_ONLY_OPEN_H_
