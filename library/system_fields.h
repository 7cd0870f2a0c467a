// The fields the program reads of the system's own tables: one list, which
// the run checks at its start before any pass, and which the check and the
// preview report from. A table without a field the program reads would
// otherwise read it blank: a MAXMSGS of 0 trims every base to its first
// record, a PATH of blanks makes every area the current directory.
#ifndef VADIZOD_LIBRARY_SYSTEM_FIELDS_H_
#define VADIZOD_LIBRARY_SYSTEM_FIELDS_H_

#include <string>
#include <vector>

#include "tables/dbf_header.h"

// What the program takes from a field, and so the types that can give it:
// a text from a character field (C), a number from a numeric field (N, or F
// as other dBASE tools write numbers).
enum class FieldUse { kText, kNumber };

struct SystemField {
  const char* table;  // kConfigTable, kAreaTable (library/system_tables.h)
  const char* field;
  FieldUse use;
  // A table may go without it (MAXDAYS): it is then read as tables/FORMAT.md
  // says, and the start does not ask for it.
  bool optional;
  const char* without;  // what a run would do without it, as the check says it
};

// The fault of a field, as the check and the preview name it. The list of
// the fields is file-local (library/system_fields.cpp); the node table's
// fields are none there: only its record 10's lock is used.
enum class FieldFault { kNone, kMissing, kWrongType };

// One fault of a table's fields, for the check and the preview.
struct FieldFinding {
  const SystemField* field;
  FieldFault fault;
  // The fault in words with what a run does about it: "no field MAXMSGS,
  // which the program reads: every run ends at its start ...".
  std::string text;
};
// The faults of the fields of `table` in its layout, in the list's order.
std::vector<FieldFinding> FieldFindings(const char* table, const tables::Layout& layout);

// At the start of a run of jobs: the fields of `table`, which is open in the
// current slot. A field the run needs that the table lacks, or holds of a
// type that cannot give its value, ends the run with the standard error
// report naming the table and the field ("Variable does not exist", "Data
// type error"), before anything is changed.
void CHECK_FIELDS(const char* table);

#endif  // VADIZOD_LIBRARY_SYSTEM_FIELDS_H_
