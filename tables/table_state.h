// The state of one open table and the slots that hold them: the engine's
// inner header, shared by its files and by nothing else.
#ifndef VADIZOD_TABLES_TABLE_STATE_H_
#define VADIZOD_TABLES_TABLE_STATE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/files.h"
#include "tables/dbf_header.h"

namespace tables {

struct Table {
  ~Table();          // closes the files still open (a run ended by an error report)
  std::string name;  // the table file's name as opened, ".dbf" added
  std::string memo_name;
  std::string host_path;  // the table file on the host
  platform::Handle dbf = platform::kNoHandle;
  platform::Handle dbt = platform::kNoHandle;
  bool exclusive = false;
  Layout layout;

  // The record count as last read (an exclusive open keeps it; a shared open
  // re-reads it), without a pending appended record.
  uint32_t count = 0;
  uint32_t memo_next_free = 1;  // kept only by an exclusive open

  long recno = 1;
  bool eof = true;
  // The record number asked for by a GoTo past the end: its lock byte is the
  // one a record lock there takes (the activity log's record 10 in a node
  // table holding fewer records), 0 after any other move.
  long wanted_recno = 0;
  std::string record;  // the current record's bytes; blank past the end

  // A record appended but not yet written, and changes to the current record
  // not yet written (memo texts by field index).
  bool append_pending = false;
  bool record_changed = false;
  std::map<int, std::string> memo_changes;

  long locked_record = 0;      // shared: the record this slot holds locked
  bool load_locked = false;    // the load lock is held (LockLoading)
  bool header_held = false;    // shared: the header lock is held across writes (HoldHeader)
  bool header_locked = false;  // shared: the header lock is held now (LockHeader)
  // While the header is held: the memo file's length in blocks as this slot's
  // last memo write left it, and nobody else can have changed it since; -1
  // when unknown (the file's status is asked).
  int64_t memo_blocks_held = -1;
  // While the header is held: the record count was read under this hold and
  // is kept by this slot's appends since, and nobody else can have changed
  // it: an append does not read it again.
  bool count_held = false;
};

// The table of the current slot, nullptr when it is empty.
Table* CurrentTable();
// The slot's own place (slot 1..kMaxSlot).
std::unique_ptr<Table>& SlotPlace(int slot);

// The table file's name for a DOS-style name: ".dbf" added when the last
// component has no extension.
std::string TableFileName(const std::string& name);
// The memo file's name: the table's with its extension replaced by "dbt" in
// the letter case of the extension's first letter.
std::string MemoFileName(const std::string& table_file);

// The memo file on the host beside the table file host_table: its extension
// in the letter case of the table's, an existing file matched in any case.
std::string MemoHostPath(const std::string& host_table);

// The bytes a replace stores for text in the character, numeric, logical or
// date field f (not a memo): cut or blank-padded to its width, a number
// right-aligned.
std::string StoredFieldBytes(const Field& f, const std::string& bytes);
// Re-reads the record count of a shared table, checked against the file's
// size ("Corruption detected" when it does not fit).
void RefreshCount(Table& t, const char* operation);
// Reads record n (1..count) into t.record; t.eof false.
void LoadRecord(Table& t, long n, const char* operation);
// Past the end: recno count+1, fields blank.
void LoadPastEnd(Table& t);
// Writes the pending appended record or the changed current record.
void FlushRecord(Table& t, const char* operation);
// Takes the header lock, retrying in short steps until granted; nothing
// else is done meanwhile (a stop request drops a pending record whole).
void LockHeader(Table& t, const char* operation);
void UnlockHeader(Table& t);
// The preconditions of the calls that need them, checked in every build and
// failing with the standard error report: a change of the record count or
// of the memo file's next-free number wants the table held exclusively or
// its header lock held ("Lock required"); a count of what the table holds
// that trusts its kept count wants it held exclusively ("Exclusive
// required").
void RequireHeaderLock(const Table& t, const char* operation);
void RequireExclusive(const Table& t, const char* operation);
// Settles a tail torn by a power loss of the table just opened (see
// SetSettleTornTail), group the records of this program's interrupted load
// group; the counts go to *torn.
struct TornTail;
struct GroupCover;
void SettleTornTail(Table& t, const GroupCover& group, TornTail* torn);
// What that settling decides for the table t, open with its header lock
// held, from its record count as the file holds it and the sizes of its two
// files (memo_size 0 without a memo file); reads, never writes. kSound: the
// count may be cut back from count to whole (whole == count: nothing to
// settle, though records may still be damaged), and the records
// damaged_first to damaged_last (none when 0) are torn beyond the reach of
// one interrupted append: damage, left as they stand, their memos pointing
// below block damaged_blocks at most; kCorruptTable and kCorruptMemo:
// "Corruption detected" of that file; kUnread: the table file could not be
// read.
struct TailPlan {
  enum class Verdict { kSound, kCorruptTable, kCorruptMemo, kUnread };
  Verdict verdict = Verdict::kSound;
  long count = 0;
  long whole = 0;
  long damaged_first = 0, damaged_last = 0;
  int64_t damaged_blocks = 0;
};
TailPlan PlanTornTail(const Table& t, uint32_t raw_count, int64_t size, int64_t memo_size,
                      const GroupCover& group);
// True when the memo starting at block ends (1Ah 1Ah) before the byte limit
// of t's memo file. False also when a read of the memo file failed, which
// sets *unread: a failed read is no missing end.
bool MemoEndsBefore(const Table& t, uint32_t block, int64_t limit, bool* unread);
// The records among first to last of t's file marked deleted, their flags
// read in pieces of a megabyte; a failed read ends the run with the read
// error's report, a file shorter than the records with "Corruption
// detected" (operation names the step in both).
long MarkedInFile(const Table& t, long first, long last, const char* operation);
// Releases the slot's record lock (shared).
void ReleaseRecordLock(Table& t);
// Closes the table's files (its locks go with them) without writing.
void CloseFiles(Table& t);

}  // namespace tables

#endif  // VADIZOD_TABLES_TABLE_STATE_H_
