// The commit of an area's trim by its record (areas/trim_commit.h).
#include "areas/trim_commit.h"

#include <functional>
#include <string_view>

#include "areas/area_files.h"
#include "areas/commit_record.h"
#include "library/system_tables.h"
#include "library/table_open.h"
#include "platform/end_of_file.h"
#include "tables/table_engine.h"

namespace {

// The names of a trim's files: this layout's own, or those of the earlier
// layout, whose records are still settled as they say.
struct TrimFiles {
  const char* dbf;
  const char* dbt;
  const char* user;
  const char* area;
};
constexpr TrimFiles kTrimFiles{kCopyDbf, kCopyDbt, kNewUserLastRead, kNewAreaLastRead};
constexpr TrimFiles kEarlierTrimFiles{kEarlierCopyDbf, kEarlierCopyDbt, kEarlierUserLastRead,
                                      kEarlierAreaLastRead};

// The change of a trim: the copy (with its memo file when the base has one)
// and the last-read files it replaces. The table's move comes first and its
// memo file's at once after it.
FileChange TrimChange(bool memo, const TrimLastRead& last_read, const TrimFiles& files) {
  FileChange change;
  change.made.push_back(files.dbf);
  if (memo) change.made.push_back(files.dbt);
  if (last_read.user) change.made.push_back(files.user);
  if (last_read.area) change.made.push_back(files.area);
  AddMove(&change, files.dbf, kBaseDbf);
  if (memo) AddMove(&change, files.dbt, kBaseDbt);
  if (last_read.user) AddMove(&change, files.user, kUserLastRead);
  if (last_read.area) AddMove(&change, files.area, kAreaLastRead);
  return change;
}

FileChange FullTrimChange(const TrimFiles& files) {
  TrimLastRead both;
  both.user = both.area = true;
  return TrimChange(true, both, files);
}

// The names a trim of the earlier layout made or left aside (TEMP.DBF,
// TEMP.DBT, LASTREAD.QDN, LASTREAD.NEW, MESSAGES.DBF.OLD, ...): without a
// record that names them, another program's files.
std::vector<std::string> EarlierTrimNames() {
  const FileChange change = FullTrimChange(kEarlierTrimFiles);
  std::vector<std::string> names = change.made;
  for (const FileMove& move : change.moves) names.push_back(EarlierAsideName(move.to));
  return names;
}

void CloseCopy() {
  tables::SelectSlot(kCopySlot);
  tables::CloseTable();
  tables::SelectSlot(kBaseSlot);
}

}  // namespace

const ChangeKind& TrimKind() {
  static const ChangeKind kind{
      &kTrimRecord,
      WithEarlierAsides(UnionOf({FullTrimChange(kTrimFiles), FullTrimChange(kEarlierTrimFiles)})),
      MadeAndAsideNames(FullTrimChange(kTrimFiles)),
      EarlierTrimNames(),
      ChangeHold::kBaseAndCopy,
      "SETTLE_TRIM"};
  return kind;
}

bool CommitTrim(const std::string& ckpath, long killno, const TrimLastRead& last_read,
                std::string* why) {
  const std::string copy = ckpath + kCopyTable;
  platform::Handle base_dbf = platform::kNoHandle, base_dbt = platform::kNoHandle;
  tables::CurrentTableFiles(&base_dbf, &base_dbt);
  ChangeSteps steps;
  steps.kind = &TrimKind();
  steps.change = TrimChange(base_dbt != platform::kNoHandle, last_read, kTrimFiles);
  // The copy is taken from the base held in slot 1, without the trimmed
  // records and the marked ones; it is on the disk when CopyTable returns.
  steps.write = [&](std::string* problem) {
    tables::SetHideDeleted(true);
    tables::CopyTable(copy, 2, killno);
    tables::SetHideDeleted(false);
    if (last_read.user) {
      const TextPieces& text = last_read.user_text;
      if (!WriteMadeFile(ckpath + kNewUserLastRead,
                         [&text](const std::function<bool(std::string_view)>& put) {
                           return text(put) && put(std::string_view(&platform::kEndOfFile, 1));
                         })) {
        *problem = std::string(kNewUserLastRead) + " cannot be written and flushed";
        return false;
      }
    }
    if (last_read.area && !WriteMadeFile(ckpath + kNewAreaLastRead, last_read.area_bytes)) {
      *problem = std::string(kNewAreaLastRead) + " cannot be written and flushed";
      return false;
    }
    return true;
  };
  // The copy is held exclusively across the moves: a node that opens the
  // base after them meets the copy's lock and waits; a node that was waiting
  // for the old base finds, once it gets its lock, that the name now names
  // another file and opens again. The old base is let go once moved aside,
  // the copy, by then the base, once the record is erased.
  steps.hold = [&copy] {
    if (!USE_UDF(copy, true, kCopySlot)) DBF_ERR(copy);
    tables::SelectSlot(kBaseSlot);
  };
  steps.let_go = [] { tables::CloseTable(); };
  steps.release = CloseCopy;
  steps.operation = "COMMIT_TRIM";
  steps.what = "Trim";
  return DriveChange(ckpath, steps, why);
}
