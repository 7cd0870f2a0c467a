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

// Flushes a file that is already written (and closed) to the disk.
bool SyncFile(const std::string& dos_name) {
  platform::Handle h = platform::kNoHandle;
  if (platform::Fs().Open(platform::HostPath(dos_name), platform::OpenMode::kRead, &h) !=
      platform::kDosOk) {
    return false;
  }
  bool ok = platform::Fs().Sync(h);
  platform::Fs().Close(h);
  return ok;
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

}  // namespace

bool CommitTrim(const std::string& ckpath, long killno, const TrimLastRead& last_read) {
  platform::OperationScope scope("COMMIT_TRIM");
  const std::string copy = ckpath + kCopyTable;

  // The copy is taken from the base held in slot 1, without the trimmed
  // records and the marked ones. TEMP.DBF is made first, empty, so that no other temporary file
  // can ever stand in the directory without it.
  if (!WriteDurable(ckpath + kCopyDbf, "")) {
    RemoveTemporaries(ckpath);
    return false;
  }
  tables::SetHideDeleted(true);
  tables::CopyTable(copy, 2, killno);
  tables::SetHideDeleted(false);

  bool ok = SyncFile(ckpath + kCopyDbf) && SyncFile(ckpath + kCopyDbt);
  if (ok && last_read.user) {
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
  if (!platform::RenameFile(ckpath + kCopyDbf, ckpath + kBaseDbf)) {
    tables::CloseTable();
    tables::SelectSlot(kBaseSlot);
    RemoveTemporaries(ckpath);
    return false;
  }
  // Committed.
  FinishRenames(ckpath);

  tables::SelectSlot(kCopySlot);
  tables::CloseTable();
  tables::SelectSlot(kBaseSlot);
  tables::CloseTable();
  return true;
}

void SettleInterruptedTrim(const std::string& ckpath) {
  platform::OperationScope scope("SETTLE_TRIM");
  const bool copy_dbf = Exists(ckpath, kCopyDbf);
  if (copy_dbf && Exists(ckpath, kBaseDbf)) {
    RemoveTemporaries(ckpath);  // the commit point was not reached
    return;
  }
  if (copy_dbf) {
    platform::RenameFile(ckpath + kCopyDbf, ckpath + kBaseDbf);
    SyncDirectory(ckpath);
  }
  FinishRenames(ckpath);
}
