// The list of the fields the program reads of the system's tables, and the
// start's check of them.
#include "library/system_fields.h"

#include <string>

#include "library/system_tables.h"
#include "platform/error_codes.h"
#include "platform/error_report.h"
#include "tables/table_engine.h"

namespace {

constexpr SystemField kSystemFields[] = {
    {kConfigTable, "CLOGPATH", FieldUse::kText, false,
     "the activity log is not named, and every log line is lost"},
    {kConfigTable, "CLOGLEVEL", FieldUse::kNumber, false, "the log level is taken as 0"},
    {kAreaTable, "PATH", FieldUse::kText, false, "every area is taken as the current directory"},
    {kAreaTable, "MSGDESC", FieldUse::kText, false,
     "the areas are shown and logged without their names"},
    {kAreaTable, "MAXMSGS", FieldUse::kNumber, false,
     "every area's maximum is taken as 0, so the R pass trims each base to its first record"},
    {kAreaTable, "MAXDAYS", FieldUse::kNumber, true, "nothing is purged by age"},
};

bool Serves(FieldUse use, char type) {
  return use == FieldUse::kText ? type == 'C' : type == 'N' || type == 'F';
}

// The fault of a field whose table has it with type letter `type` (' ' for a
// table without it). An optional field that is missing has none.
FieldFault FieldFaultOf(const SystemField& field, char type) {
  if (type == ' ') return field.optional ? FieldFault::kNone : FieldFault::kMissing;
  return Serves(field.use, type) ? FieldFault::kNone : FieldFault::kWrongType;
}

// A fault (kMissing or kWrongType) in words, with what a run does about it:
// a field the run needs ends every run at its start.
std::string FieldFaultFinding(const SystemField& field, FieldFault fault, char type) {
  const bool missing = fault == FieldFault::kMissing;
  std::string text = missing ? "no field " : "the field ";
  text += field.field;
  if (!missing) {
    text += " is of type ";
    text += type;
    text += field.use == FieldUse::kText ? ", not C" : ", not N or F";
  }
  if (field.optional) {
    text += ": ";
    text += field.without;
    return text;
  }
  text += ", which the program reads: every run ends at its start with the error report (\"";
  text += missing ? "Variable does not exist" : "Data type error";
  text += "\"), nothing changed";
  return text;
}

}  // namespace

std::vector<FieldFinding> FieldFindings(const char* table, const tables::Layout& layout) {
  std::vector<FieldFinding> findings;
  for (const SystemField& field : kSystemFields) {
    if (std::string(field.table) != table) continue;
    const int index = layout.FieldIndex(field.field);
    const char type = index < 0 ? ' ' : layout.fields[static_cast<size_t>(index)].type;
    const FieldFault fault = FieldFaultOf(field, type);
    if (fault != FieldFault::kNone) {
      findings.push_back({&field, fault, FieldFaultFinding(field, fault, type)});
    }
  }
  return findings;
}

void CHECK_FIELDS(const char* table) {
  for (const SystemField& field : kSystemFields) {
    if (std::string(field.table) != table || field.optional) continue;
    const char type = tables::FieldType(field.field);
    const FieldFault fault = FieldFaultOf(field, type);
    if (fault == FieldFault::kNone) continue;
    const bool missing = fault == FieldFault::kMissing;
    platform::ReportError({
        .subsystem = platform::kBaseSubsystem,
        .code = missing ? platform::kBaseNoSuchField : platform::kBaseDataTypeError,
        .description = missing ? "Variable does not exist" : "Data type error",
        .operation = field.field,
        .file = std::string(table) + ".dbf",
    });
  }
}
