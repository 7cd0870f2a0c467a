// The layouts of the system's tables, made through the structure table
// "new_stru" in the current directory, which exists only while one table is
// being created.
#include "library/table_layouts.h"

#include <string>
#include <vector>

#include "library/system_tables.h"
#include "library/table_open.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "tables/table_engine.h"
#include "tables/writing_name.h"

namespace {

struct FieldLayout {
  const char* name;
  char type;
  int width;
};

struct TableLayout {
  int number;  // as MAKE_DBF is called with it
  const char* table_name;
  std::vector<FieldLayout> fields;
};

const std::vector<TableLayout>& Layouts() {
  static const std::vector<TableLayout> layouts = {
      {kEventsLayout, "events", {{"EVTSTART", 'C', 8}, {"EVTSTOP", 'C', 8}}},
      {kJerksLayout, "jerks", {{"FNAME", 'C', 20}, {"LNAME", 'C', 20}}},
      {kNodeLayout,
       kNodeTable,
       {{"NETNAME", 'C', 40},
        {"ONOROFF", 'L', 1},
        {"CHAT", 'L', 1},
        {"IWROTE", 'L', 1},
        {"NETTIME", 'C', 8}}},
      {kMessagesLayout, kTemplateTable, {{"HEADER", 'C', 190}, {"BODY", 'M', 10}}},
      {kFilesLayout,
       "Files",
       {{"NAME", 'C', 12}, {"DESC", 'C', 60}, {"FILESIZE", 'C', 11}, {"FILEDATE", 'D', 8}}},
  };
  return layouts;
}

constexpr const char* kStructureTable = "new_stru";
constexpr int kNodeRecords = 10;

}  // namespace

bool MAKE_DBF(int table_number) {
  // Only the five layouts exist; any other number makes nothing and says so.
  const TableLayout* found = nullptr;
  for (const TableLayout& layout : Layouts()) {
    if (layout.number == table_number) found = &layout;
  }
  if (found == nullptr) return false;
  const TableLayout& layout = *found;

  platform::EraseFile("new_stru.dbf");  // a leftover of an interrupted run; may be missing
  // Made and erased here: a run that fails before the erase leaves none.
  const std::string structure_file = platform::HostPathForCreate("new_stru.dbf");
  tables::HoldScratchFile(structure_file);
  tables::CreateStructureTable(kStructureTable);
  if (!USE_UDF(kStructureTable, true)) DBF_ERR("NEW_STRU");
  for (const FieldLayout& field : layout.fields) {
    tables::AppendBlank();
    tables::ReplaceText("FIELD_NAME", field.name);
    tables::ReplaceText("FIELD_TYPE", std::string(1, field.type));
    tables::ReplaceNumber("FIELD_LEN", field.width);
    tables::ReplaceNumber("FIELD_DEC", 0);
  }
  tables::CloseTable();
  tables::CreateFromStructure(layout.table_name, kStructureTable);

  if (table_number == kNodeLayout) {
    if (!USE_UDF(kNodeTable, true)) DBF_ERR(kNodeTable);
    for (int i = 0; i < kNodeRecords; ++i) {
      tables::AppendBlank();
      tables::ReplaceText("NETNAME", std::string(40, ' '));
      tables::ReplaceLogical("ONOROFF", false);
      tables::ReplaceLogical("CHAT", false);
      tables::ReplaceLogical("IWROTE", false);
    }
    tables::Commit();
  }
  platform::EraseFile("new_stru.dbf");  // may already be gone
  tables::LetGoOfScratchFile(structure_file);
  return true;
}

bool MAKE_ME(int table_number) {
  if (!MAKE_DBF(table_number)) {
    platform::ScreenLine("Oops didn't make dbf!");
    platform::EndProgram(platform::kExitFatalTable);
  }
  return true;
}
