// The commit of an area's trim and the settling of an interrupted one.
//
// A trim changes three things that must move together: the message base
// (MESSAGES.DBF with MESSAGES.DBT), the user last-read file and the area
// last-read file. Each new file is first written complete under a temporary
// name and flushed; the rename of TEMP.DBF over MESSAGES.DBF is the one step
// that decides. Before it, the area holds the old base with the old pointers
// (and TEMP.DBF); after it, the new base, with the remaining renames to be
// finished by whoever comes next: this commit itself or the settling.
#include "areas/trim_commit.h"

#include "library/system_tables.h"
#include "library/table_open.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "tables/table_engine.h"

namespace {

constexpr char kEndOfFile = '\x1A';

bool Exists(const std::string& ckpath, const char* name) {
  return platform::FileExists(ckpath + name);
}

// Creates (or truncates) the file, writes the bytes and flushes them.
bool WriteDurable(const std::string& dos_name, const std::string& bytes) {
  platform::Handle h = platform::kNoHandle;
  if (platform::Fs().Create(platform::HostPathForCreate(dos_name), &h) != platform::kDosOk) {
    return false;
  }
  bool ok = bytes.empty() || platform::Fs().WriteAt(h, 0, bytes.data(), bytes.size());
  ok = ok && platform::Fs().Sync(h);
  platform::Fs().Close(h);
  return ok;
}

void SyncDirectory(const std::string& ckpath) {
  // A failed flush of the directory leaves the run going: the renames are
  // done, only their survival of a power loss is less certain.
  platform::Fs().SyncDirectory(platform::HostPath(ckpath));
}

// Before the commit point: every temporary file goes, TEMP.DBF last, so that
// a kill in the middle still leaves TEMP.DBF beside MESSAGES.DBF, which reads
// "not committed" again. Failed erases are left for the next settling.
void RemoveTemporaries(const std::string& ckpath) {
  bool any = false;
  for (const char* name : {kCopyDbt, kNewUserLastRead, kNewAreaLastRead}) {
    if (Exists(ckpath, name)) {
      platform::EraseFile(ckpath + name);
      any = true;
    }
  }
  if (any) SyncDirectory(ckpath);
  if (Exists(ckpath, kCopyDbf)) {
    platform::EraseFile(ckpath + kCopyDbf);
    SyncDirectory(ckpath);
  }
}

// The commit point and the memo file's rename right after it, the two calls
// back to back with their names looked up before: between them the area holds
// the new table with the old memo file, which a program that does not settle
// would open as a base. A copy without a memo file has only the first.
bool RenameCopyOverBase(const std::string& ckpath) {
  const std::string copy_dbf = platform::HostPath(ckpath + kCopyDbf);
  const std::string base_dbf = platform::HostPathForCreate(ckpath + kBaseDbf);
  const bool memo = Exists(ckpath, kCopyDbt);
  const std::string copy_dbt = memo ? platform::HostPath(ckpath + kCopyDbt) : "";
  const std::string base_dbt = memo ? platform::HostPathForCreate(ckpath + kBaseDbt) : "";
  if (!platform::Fs().Rename(copy_dbf, base_dbf)) return false;
  if (memo) platform::Fs().Rename(copy_dbt, base_dbt);
  return true;
}

// After the commit point: the memo file and the last-read files take their
// places. Each rename is done only while its temporary file is there, so
// finishing twice is harmless.
void FinishRenames(const std::string& ckpath) {
  struct Move {
    const char* from;
    const char* to;
  };
  static constexpr Move kMoves[] = {
      {kCopyDbt, kBaseDbt}, {kNewUserLastRead, kUserLastRead}, {kNewAreaLastRead, kAreaLastRead}};
  bool any = false;
  for (const Move& move : kMoves) {
    if (Exists(ckpath, move.from)) {
      platform::RenameFile(ckpath + move.from, ckpath + move.to);
      any = true;
    }
  }
  if (any) SyncDirectory(ckpath);
}

// Settles with what a trim holds held by this program, so that no trim is
// under way: TEMP.DBF beside MESSAGES.DBF is a trim that never reached its
// commit point, anything else one whose renames are to be finished.
void SettleHeld(const std::string& ckpath) {
  const bool copy_dbf = Exists(ckpath, kCopyDbf);
  if (copy_dbf && Exists(ckpath, kBaseDbf)) {
    RemoveTemporaries(ckpath);
    return;
  }
  if (copy_dbf) RenameCopyOverBase(ckpath);
  FinishRenames(ckpath);
  SyncDirectory(ckpath);
}

}  // namespace

bool CommitTrim(const std::string& ckpath, long killno, const TrimLastRead& last_read) {
  platform::OperationScope scope("COMMIT_TRIM");
  const std::string copy = ckpath + kCopyTable;

  // The copy is taken from the base held in slot 1, without the trimmed
  // records and the marked ones. TEMP.DBF is made first, empty, so that no
  // other temporary file can ever stand in the directory without it.
  if (!WriteDurable(ckpath + kCopyDbf, "")) {
    RemoveTemporaries(ckpath);
    return false;
  }
  // The copy is on the disk, both files or the table file alone, when
  // CopyTable returns.
  tables::SetHideDeleted(true);
  tables::CopyTable(copy, 2, killno);
  tables::SetHideDeleted(false);

  bool ok = true;
  if (last_read.user) {
    ok = WriteDurable(ckpath + kNewUserLastRead, last_read.user_text + kEndOfFile);
  }
  if (ok && last_read.area) {
    ok = WriteDurable(ckpath + kNewAreaLastRead, last_read.area_bytes);
  }
  if (!ok) {
    RemoveTemporaries(ckpath);
    return false;
  }
  SyncDirectory(ckpath);

  // The copy is held exclusively across the renames: a node that opens the
  // base after the commit point meets the copy's lock and waits; a node that
  // was waiting for the old base finds, once it gets its lock, that the name
  // now names another file and opens again.
  if (!USE_UDF(copy, true, kCopySlot)) DBF_ERR(copy);
  if (!RenameCopyOverBase(ckpath)) {
    tables::CloseTable();
    tables::SelectSlot(kBaseSlot);
    RemoveTemporaries(ckpath);
    return false;
  }
  // Committed.
  FinishRenames(ckpath);
  SyncDirectory(ckpath);

  tables::SelectSlot(kCopySlot);
  tables::CloseTable();
  tables::SelectSlot(kBaseSlot);
  tables::CloseTable();
  return true;
}

bool TrimLeftovers(const std::string& ckpath) {
  for (const char* name : {kCopyDbf, kCopyDbt, kNewUserLastRead, kNewAreaLastRead}) {
    if (Exists(ckpath, name)) return true;
  }
  return false;
}

void SettleInterruptedTrim(const std::string& ckpath) {
  platform::OperationScope scope("SETTLE_TRIM");
  // Past the commit point with the base's memo file gone and the copy's
  // there: a rename over the base made of two moves (a platform that cannot
  // replace a file held open) was cut between them. The base cannot be
  // opened without its memo file, so the renames are finished first.
  if (!Exists(ckpath, kCopyDbf) && Exists(ckpath, kCopyDbt) && Exists(ckpath, kBaseDbf) &&
      !Exists(ckpath, kBaseDbt)) {
    FinishRenames(ckpath);
  }
  while (TrimLeftovers(ckpath)) {
    // What a trim holds: the base from before its commit point until it is
    // done; a settling of a trim past its commit point that found no base
    // holds the copy until it is the base.
    const char* held = Exists(ckpath, kBaseDbf)   ? kBaseTable
                       : Exists(ckpath, kCopyDbf) ? kCopyTable
                                                  : nullptr;
    if (held == nullptr) {
      // Neither table file: no trim, and no settling, can be under way.
      FinishRenames(ckpath);
      return;
    }
    // Gone while waiting (another program settled it): look again.
    if (!UseIfPresent(ckpath + held, true)) continue;
    SettleHeld(ckpath);
    tables::CloseTable();
    return;
  }
}
