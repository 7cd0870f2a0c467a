// Writing records: the pending appended record, changed records, record locks.
//
// An append to a shared table is written in one go under the header lock,
// with the record count and the memo file's next free block re-read after
// locking, in this order: the memo blocks, the memo file's next-free number,
// the record with its memo pointers and the closing 1Ah, then the record count
// (with the date). Another node reading at any moment sees either the old
// table or the new one, never a half-filled record, and a kill between two
// writes leaves at most unused memo blocks or a record past the count.
// Records appended together (AppendRecords) first have all their memo
// blocks written, one after another, and the next-free number, then each
// record with the closing 1Ah and its count, in turn.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/end_of_file.h"
#include "platform/locks.h"
#include "platform/program.h"
#include "tables/dbf_header.h"
#include "tables/engine_error.h"
#include "tables/little_endian.h"
#include "tables/lock_layout.h"
#include "tables/memo_file.h"
#include "tables/table_engine.h"
#include "tables/table_state.h"

namespace tables {
namespace {

using platform::Fs;

// The header lock is held only for the moment of one write by every node;
// it is tried again after this pause until granted.
constexpr int kHeaderRetryMillis = 5;

constexpr int64_t kMillisPerMinute = 60 * 1000;

HeaderWaitLine& WaitLine() {
  static HeaderWaitLine line;
  return line;
}

}  // namespace

void LockHeader(Table& t, const char* operation) {
  int64_t started = -1;  // the first refusal's moment
  long minutes = 0;
  for (;;) {
    platform::LockResult r = Fs().Lock(t.dbf, kHeaderLockByte, 1, platform::LockKind::kWrite);
    if (r == platform::LockResult::kGranted) {
      t.header_locked = true;
      return;
    }
    if (r == platform::LockResult::kError) FailLock(operation, t.name);
    const int64_t now = platform::Time().MonotonicMillis();
    if (started < 0) started = now;
    if (now - started >= (minutes + 1) * kMillisPerMinute) {
      ++minutes;
      if (WaitLine()) WaitLine()(minutes, t.name);
    }
    if (platform::StopRequested()) {
      // Nothing is written yet: the run may stop, the record is dropped whole.
      t.append_pending = false;
      t.record_changed = false;
      t.memo_changes.clear();
      platform::StopIfRequested();
    }
    platform::PauseMillis(kHeaderRetryMillis);
  }
}

void UnlockHeader(Table& t) {
  Fs().Unlock(t.dbf, kHeaderLockByte, 1);
  t.header_locked = false;
}

void RequireHeaderLock(const Table& t, const char* operation) {
  if (!t.exclusive && !t.header_locked) FailLockRequired(operation, t.name);
}

namespace {

// Writes the changed memos at the memo file's next free block and puts their
// pointers into the record; then the new next-free number. Every memo is
// placed, and its pointer encoded, before anything is written: a memo that
// cannot be placed below the last block a pointer and the next-free number
// can name ends the run with nothing written.
// The block a new memo starts at: the memo file's next-free number, or its
// end when the number lies below it. A number that cannot be right ends the
// run, nothing written; *beyond_end tells a number past the end.
int64_t NextFreeBlock(Table& t, const char* operation, bool* beyond_end) {
  platform::FileSystem& fs = Fs();
  uint32_t stored_next_free = t.memo_next_free;
  // Read again after the header lock was taken: once per hold, the number
  // this slot's memo writes of the hold left is the file's since.
  const bool known = t.exclusive || (t.header_held && t.memo_blocks_held >= 0);
  if (!known && !ReadNextFree(t.dbt, &stored_next_free)) {
    const int64_t size = fs.Size(t.dbt);
    if (size >= 0 && size < kMemoBlockSize) FailCorrupt(operation, t.memo_name);  // no header
    FailRead(operation, t.memo_name);
  }
  // Block 0 is the memo file's own header.
  int64_t next_free = stored_next_free == 0 ? 1 : stored_next_free;
  // A next-free number below the end of the file (a damaged header, another
  // program's slip) would put the new memo over stored ones: the new blocks
  // never go below the file's end. While the header is held and the number
  // read is the one this slot wrote last, the file's end is the one that
  // write left: nobody else has written since, and its status is not asked.
  int64_t blocks_in_file = t.memo_blocks_held;
  if (!t.header_held || blocks_in_file < 0 || stored_next_free != t.memo_next_free) {
    const int64_t memo_size = fs.Size(t.dbt);
    if (memo_size < 0) FailRead(operation, t.memo_name);
    blocks_in_file = (memo_size + kMemoBlockSize - 1) / kMemoBlockSize;
  }
  t.memo_blocks_held = blocks_in_file;
  *beyond_end = next_free > blocks_in_file;
  if (next_free - blocks_in_file > kLargestGapBlocks) FailCorrupt(operation, t.memo_name);
  return blocks_in_file > next_free ? blocks_in_file : next_free;
}

// Once memos ending at block next_free are written: the new next-free
// number, and the memo file's length in blocks while the header is held.
void NoteMemosWritten(Table& t, int64_t next_free) {
  t.memo_next_free = static_cast<uint32_t>(next_free);
  if (t.header_held && t.memo_blocks_held >= 0) {
    t.memo_blocks_held = std::max(t.memo_blocks_held, next_free);
  } else {
    t.memo_blocks_held = -1;
  }
}

// Places a memo of length bytes (none when 0) of memo field f at *next_free,
// which moves on past it, and puts its pointer into record; a memo past the
// last block a pointer and the next-free number can name, or a pointer the
// field cannot hold, ends the run before anything is written. Returns its
// block, 0 for none.
int64_t PlaceMemo(const Table& t, const Field& f, size_t length, bool beyond_end,
                  int64_t* next_free, std::string* record, const char* operation) {
  int64_t block = 0;
  if (length > 0) {
    block = *next_free;
    *next_free += MemoBlocks(length);
    if (*next_free > kLastMemoBlock) {
      // The number sent the memo past what the file can hold; else the
      // file is full.
      if (beyond_end) FailCorrupt(operation, t.memo_name);
      FailWrite(operation, t.memo_name);
    }
  }
  std::string pointer;
  if (!EncodeMemoPointer(static_cast<uint32_t>(block), f.length, &pointer)) {
    FailDataWidth(operation, t.name);
  }
  record->replace(static_cast<size_t>(f.offset), static_cast<size_t>(f.length), pointer);
  return block;
}

void WriteMemos(Table& t, const char* operation) {
  if (t.memo_changes.empty()) return;
  RequireHeaderLock(t, operation);
  bool beyond_end = false;
  int64_t next_free = NextFreeBlock(t, operation, &beyond_end);

  struct Placed {
    std::string* text;
    int64_t block;
  };
  std::vector<Placed> placed;
  for (auto& [index, text] : t.memo_changes) {
    const Field& f = t.layout.fields[static_cast<size_t>(index)];
    const int64_t block =
        PlaceMemo(t, f, text.size(), beyond_end, &next_free, &t.record, operation);
    if (block != 0) placed.push_back({&text, block});
  }
  for (const Placed& memo : placed) {
    if (!WriteMemoAt(t.dbt, memo.block, memo.text)) FailWrite(operation, t.memo_name);
  }
  if (!WriteNextFree(t.dbt, static_cast<uint32_t>(next_free))) FailWrite(operation, t.memo_name);
  // The memos written end at the new next-free block at most; the file is as
  // long as before when they end inside it.
  NoteMemosWritten(t, next_free);
  t.memo_changes.clear();
}

// The record count read again under the header lock: once per hold, this
// slot's appends of the hold keep it since.
void ReadCountLocked(Table& t, const char* operation) {
  if (t.exclusive || (t.header_held && t.count_held)) return;
  char bytes[4];
  if (Fs().ReadAt(t.dbf, kCountOffset, bytes, sizeof bytes) != sizeof bytes) {
    FailRead(operation, t.name);
  }
  t.count = GetLe32(bytes);
  t.count_held = t.header_held;
}

// Leaves record n locked by this program, as an append leaves its record:
// nobody else can hold a record that did not exist; should one, the record
// is written all the same.
void LockAppended(Table& t, long n) {
  if (t.exclusive) return;
  ReleaseRecordLock(t);
  if (Fs().Lock(t.dbf, kRecordLockBase + n, 1, platform::LockKind::kWrite) ==
      platform::LockResult::kGranted) {
    t.locked_record = n;
  }
}

// Writes record n from bytes, which hold the record and the table's closing
// 1Ah after it, in one write, then the date and the count n; true when both
// are written.
bool WriteRecordAndCount(const Table& t, long n, const char* bytes) {
  const int64_t offset =
      t.layout.header_length + static_cast<int64_t>(n - 1) * t.layout.record_length;
  const std::string date_and_count = EncodeDateAndCount(static_cast<uint32_t>(n));
  return Fs().WriteAt(t.dbf, offset, bytes, static_cast<size_t>(t.layout.record_length) + 1) &&
         Fs().WriteAt(t.dbf, kDateOffset, date_and_count.data(), date_and_count.size());
}

void WriteAppended(Table& t, const char* operation) {
  RequireHeaderLock(t, operation);
  ReadCountLocked(t, operation);
  WriteMemos(t, operation);
  long n = static_cast<long>(t.count) + 1;
  LockAppended(t, n);
  // The mark put after the record where it is held, for that write.
  t.record += platform::kEndOfFile;
  const bool written = WriteRecordAndCount(t, n, t.record.data());
  t.record.pop_back();
  if (!written) FailWrite(operation, t.name);
  t.count = static_cast<uint32_t>(n);
  t.recno = n;
}

void WriteChanged(Table& t, const char* operation) {
  WriteMemos(t, operation);
  int64_t offset =
      t.layout.header_length + static_cast<int64_t>(t.recno - 1) * t.layout.record_length;
  if (!Fs().WriteAt(t.dbf, offset, t.record.data(), t.record.size())) FailWrite(operation, t.name);
}

}  // namespace

void FlushRecord(Table& t, const char* operation) {
  if (!t.append_pending && !t.record_changed) return;
  // A shared table's header (count, memo next-free) changes only under the lock.
  // While the slot holds it across several writes (HoldHeader), it is neither
  // taken nor let go here.
  bool header_lock =
      !t.exclusive && !t.header_held && (t.append_pending || !t.memo_changes.empty());
  const bool append = t.append_pending;
  // Taken as written before the writes: a failing write ends the run, and the
  // end's closing of the tables must not try the same record again (a second
  // error report, or a record written after its run was reported failed).
  t.append_pending = false;
  t.record_changed = false;
  if (header_lock) LockHeader(t, operation);
  if (append) {
    WriteAppended(t, operation);
  } else {
    WriteChanged(t, operation);
  }
  if (header_lock) UnlockHeader(t);
}

void ReleaseRecordLock(Table& t) {
  if (t.locked_record == 0) return;
  Fs().Unlock(t.dbf, kRecordLockBase + t.locked_record, 1);
  t.locked_record = 0;
}

bool LockRecord() {
  Table* t = CurrentTable();
  if (t == nullptr) return false;
  FlushRecord(*t, "RLOCK");
  if (t->exclusive) return true;
  // Past the end the lock is that of the record asked for (or of the record
  // after the last), as every node takes it, though no record is there.
  long n = t->eof && t->wanted_recno > 0 ? t->wanted_recno : t->recno;
  ReleaseRecordLock(*t);
  platform::LockResult r = Fs().Lock(t->dbf, kRecordLockBase + n, 1, platform::LockKind::kWrite);
  // A lock that cannot be asked for at all is no busy record: answering false
  // would have the record lock's wait retry it for ever.
  if (r == platform::LockResult::kError) FailLock("RLOCK", t->name);
  if (r != platform::LockResult::kGranted) return false;
  t->locked_record = n;
  return true;
}

bool LockLoading() {
  Table* t = CurrentTable();
  if (t == nullptr) return false;
  if (t->load_locked) return true;
  platform::LockResult r = Fs().Lock(t->dbf, kLoadLockByte, 1, platform::LockKind::kWrite);
  if (r == platform::LockResult::kError) FailLock("LOAD_LOCK", t->name);
  t->load_locked = r == platform::LockResult::kGranted;
  return t->load_locked;
}

void CheckAppend() {
  Table* t = CurrentTable();
  if (t == nullptr || t->dbt == platform::kNoHandle) return;
  bool beyond_end = false;
  NextFreeBlock(*t, "APPEND", &beyond_end);
}

void AppendBlank() {
  Table* t = CurrentTable();
  if (t == nullptr) return;
  FlushRecord(*t, "APPEND");
  t->record.assign(static_cast<size_t>(t->layout.record_length), ' ');
  t->record[0] = kLiveFlag;
  t->recno = static_cast<long>(t->count) + 1;  // tentative: fixed when written
  t->eof = false;
  t->append_pending = true;
  t->record_changed = true;
}

void SetHeaderWaitLine(HeaderWaitLine line) { WaitLine() = std::move(line); }

void Commit() {
  Table* t = CurrentTable();
  if (t == nullptr) return;
  FlushRecord(*t, "COMMIT");
}

void AppendRecords(const std::vector<std::string>& names,
                   std::vector<std::vector<std::string>>* rows) {
  Table* t = CurrentTable();
  if (t == nullptr || rows->empty()) return;
  FlushRecord(*t, "APPEND");
  std::vector<const Field*> fields;
  for (const std::string& name : names) {
    const int index = t->layout.FieldIndex(name);
    fields.push_back(index < 0 ? nullptr : &t->layout.fields[static_cast<size_t>(index)]);
  }
  const bool header_lock = !t->exclusive && !t->header_held;
  if (header_lock) LockHeader(*t, "APPEND");
  RequireHeaderLock(*t, "APPEND");
  ReadCountLocked(*t, "APPEND");

  // Every record made and every memo placed before anything is written, as
  // for one record: the memos one after another from the next free block,
  // each with its end marks and zeros to its last block's end.
  const auto record_length = static_cast<size_t>(t->layout.record_length);
  std::string records;
  records.reserve(rows->size() * record_length + 1);
  std::vector<std::string_view> memos;
  int64_t first_block = -1, next_free = -1;
  bool beyond_end = false;
  std::string record;
  for (std::vector<std::string>& row : *rows) {
    record.assign(record_length, ' ');
    record[0] = kLiveFlag;
    for (size_t j = 0; j < fields.size() && j < row.size(); ++j) {
      const Field* f = fields[j];
      if (f == nullptr) continue;
      std::string& text = row[j];
      if (f->type != 'M') {
        record.replace(static_cast<size_t>(f->offset), static_cast<size_t>(f->length),
                       StoredFieldBytes(*f, text));
        continue;
      }
      if (!text.empty() && next_free < 0) {
        first_block = next_free = NextFreeBlock(*t, "APPEND", &beyond_end);
      }
      if (PlaceMemo(*t, *f, text.size(), beyond_end, &next_free, &record, "APPEND") != 0) {
        const auto whole = static_cast<size_t>(MemoBlocks(text.size()) * kMemoBlockSize);
        text.append(kMemoEnd);
        text.resize(whole, '\0');
        memos.emplace_back(text);
      }
    }
    records += record;
  }
  records += platform::kEndOfFile;

  platform::FileSystem& fs = Fs();
  if (!memos.empty()) {
    if (!fs.WritePiecesAt(t->dbt, first_block * kMemoBlockSize, memos.data(), memos.size()) ||
        !WriteNextFree(t->dbt, static_cast<uint32_t>(next_free))) {
      FailWrite("APPEND", t->memo_name);
    }
    NoteMemosWritten(*t, next_free);
  }
  // Then each record with the closing 1Ah after it, and its count: a kill
  // between two writes leaves at most one record past the count, as for
  // one record. The mark is put where the next record is held, for that
  // write.
  const long last = static_cast<long>(t->count) + static_cast<long>(rows->size());
  LockAppended(*t, last);
  for (size_t i = 0; i < rows->size(); ++i) {
    const long n = static_cast<long>(t->count) + 1;
    char* const after = records.data() + (i + 1) * record_length;
    const char held = *after;
    *after = platform::kEndOfFile;
    const bool written = WriteRecordAndCount(*t, n, after - record_length);
    *after = held;
    if (!written) FailWrite("APPEND", t->name);
    t->count = static_cast<uint32_t>(n);
  }
  t->recno = last;
  t->eof = false;
  t->record = std::move(record);
  if (header_lock) UnlockHeader(*t);
  rows->clear();
}

void StartFlushToDisk() {
  Table* t = CurrentTable();
  if (t == nullptr) return;
  FlushRecord(*t, "FLUSH");
  if (t->dbt != platform::kNoHandle) Fs().StartWriteback(t->dbt, 0, 0);
  Fs().StartWriteback(t->dbf, 0, 0);
}

void FlushToDisk() {
  Table* t = CurrentTable();
  if (t == nullptr) return;
  FlushRecord(*t, "FLUSH");
  // The memo file first: a record on the disk never points at memo blocks
  // that are not. The names are on the disk already, so the data suffices.
  if (t->dbt != platform::kNoHandle && !Fs().SyncData(t->dbt)) FailWrite("FLUSH", t->memo_name);
  if (!Fs().SyncData(t->dbf)) FailWrite("FLUSH", t->name);
}

}  // namespace tables
