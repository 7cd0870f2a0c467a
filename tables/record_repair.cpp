// Checking and mending records in place: what the L pass needs to take up a
// group of records that a power loss left partly on the disk. Records are
// read here as they lie in the file, also past the record count, and a torn
// one is reported, never taken for damage that ends the run; a record is
// mended by writing it anew at its own number, its memos at the memo file's
// end (the torn memo's blocks stay unused until the next compaction).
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
#include "tables/lock_layout.h"
#include "tables/memo_file.h"
#include "tables/table_engine.h"
#include "tables/table_state.h"

namespace tables {
namespace {

using platform::Fs;

// Memos are read through a window this wide; a longer one takes more reads.
constexpr size_t kMemoWindow = 64 * 1024;
// A record lock held by another node is tried again after this pause.
constexpr int kRecordRetryMillis = 5;

// A memo holding a whole block of zeros where its own blocks lie: a block
// that never reached the disk. Stored messages hold at most a closing zero
// byte, never 512 zeros at a block boundary.
bool HoldsZeroBlock(std::string_view memo) {
  static const std::string zeros(static_cast<size_t>(kMemoBlockSize), '\0');
  for (size_t at = 0; at + zeros.size() <= memo.size(); at += zeros.size()) {
    if (memo.compare(at, zeros.size(), zeros) == 0) return true;
  }
  return false;
}

// The memo at block, when it lies whole in the memo file: its 1Ah 1Ah there,
// no block of zeros in it.
bool ReadWholeMemo(Table& t, uint32_t block, std::string* text) {
  const int64_t memo_size = Fs().Size(t.dbt);
  const int64_t start = static_cast<int64_t>(block) * kMemoBlockSize;
  if (memo_size < 0 || start >= memo_size) return false;
  MemoReader reader(t.dbt, kMemoWindow);
  // A read that fails is no damage: the memo may be whole.
  if (!reader.Read(block, text)) {
    if (reader.ReadFailed()) FailRead("GOTO", t.memo_name);
    return false;
  }
  char end[2] = {};
  const int64_t at = start + static_cast<int64_t>(text->size());
  const int64_t got = Fs().ReadAt(t.dbt, at, end, sizeof end);
  if (got < 0) FailRead("GOTO", t.memo_name);
  if (got != sizeof end || end[0] != platform::kEndOfFile || end[1] != platform::kEndOfFile) {
    return false;
  }
  return !HoldsZeroBlock(*text);
}

}  // namespace

long RecordsOnDisk() {
  Table* t = CurrentTable();
  if (t == nullptr) return 0;
  const int64_t size = Fs().Size(t->dbf);
  if (size < t->layout.header_length) FailCorrupt("RECCOUNT", t->name);
  return static_cast<long>((size - t->layout.header_length) / t->layout.record_length);
}

long RecordsInSize(int64_t size) {
  Table* t = CurrentTable();
  if (t == nullptr || size < t->layout.header_length) return 0;
  return static_cast<long>((size - t->layout.header_length) / t->layout.record_length);
}

bool MemoBlockAt(long n, const std::string& name, uint32_t* block) {
  Table* t = CurrentTable();
  if (t == nullptr || n < 1 || n > RecordsOnDisk()) return false;
  const int index = t->layout.FieldIndex(name);
  if (index < 0 || t->layout.fields[static_cast<size_t>(index)].type != 'M') return false;
  const Field& f = t->layout.fields[static_cast<size_t>(index)];
  FlushRecord(*t, "GOTO");
  std::string pointer(static_cast<size_t>(f.length), '\0');
  const int64_t offset =
      t->layout.header_length + static_cast<int64_t>(n - 1) * t->layout.record_length + f.offset;
  if (Fs().ReadAt(t->dbf, offset, pointer.data(), pointer.size()) != f.length) {
    FailRead("GOTO", t->name);
  }
  return pointer.find('\0') == std::string::npos &&
         ParseMemoPointer(pointer.data(), f.length, block) && *block != 0;
}

bool ReadRecordAt(long n, const std::vector<std::string>& names, std::vector<std::string>* values) {
  values->clear();
  Table* t = CurrentTable();
  if (t == nullptr || n < 1 || n > RecordsOnDisk()) return false;
  FlushRecord(*t, "GOTO");
  std::string record(static_cast<size_t>(t->layout.record_length), '\0');
  const int64_t offset =
      t->layout.header_length + static_cast<int64_t>(n - 1) * t->layout.record_length;
  if (Fs().ReadAt(t->dbf, offset, record.data(), record.size()) != t->layout.record_length) {
    FailRead("GOTO", t->name);
  }
  if (record[0] != kLiveFlag && record[0] != kDeletedFlag) return false;
  for (const std::string& name : names) {
    const int index = t->layout.FieldIndex(name);
    if (index < 0) {
      values->emplace_back();
      continue;
    }
    const Field& f = t->layout.fields[static_cast<size_t>(index)];
    if (f.type != 'M') {
      values->push_back(
          record.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.length)));
      continue;
    }
    // Zeros read as an empty memo elsewhere (other writers leave them); in
    // a record looked at for tears they are a sector that never arrived.
    const std::string_view pointer(record.data() + f.offset, static_cast<size_t>(f.length));
    uint32_t block = 0;
    if (pointer.find('\0') != std::string_view::npos ||
        !ParseMemoPointer(pointer.data(), f.length, &block)) {
      return false;
    }
    std::string text;
    if (block != 0 && !ReadWholeMemo(*t, block, &text)) return false;
    values->push_back(std::move(text));
  }
  return true;
}

void RewriteRecordAt(long n, const std::vector<std::pair<std::string, std::string>>& values) {
  Table* t = CurrentTable();
  if (t == nullptr) return;
  FlushRecord(*t, "REPAIR");
  if (!t->exclusive && t->locked_record != n) {
    ReleaseRecordLock(*t);
    for (;;) {
      const platform::LockResult r =
          Fs().Lock(t->dbf, kRecordLockBase + n, 1, platform::LockKind::kWrite);
      if (r == platform::LockResult::kGranted) break;
      if (r == platform::LockResult::kError) FailLock("REPAIR", t->name);
      platform::StopIfRequested();
      platform::PauseMillis(kRecordRetryMillis);
    }
    t->locked_record = n;
  }
  t->record.assign(static_cast<size_t>(t->layout.record_length), ' ');
  t->record[0] = kLiveFlag;
  t->memo_changes.clear();
  for (const auto& [name, bytes] : values) {
    const int index = t->layout.FieldIndex(name);
    if (index < 0) continue;
    const Field& f = t->layout.fields[static_cast<size_t>(index)];
    if (f.type == 'M') {
      t->memo_changes[index] = bytes;
    } else {
      t->record.replace(static_cast<size_t>(f.offset), static_cast<size_t>(f.length),
                        bytes.substr(0, static_cast<size_t>(f.length)) +
                            std::string(bytes.size() < static_cast<size_t>(f.length)
                                            ? static_cast<size_t>(f.length) - bytes.size()
                                            : 0,
                                        ' '));
    }
  }
  t->recno = n;
  t->eof = false;
  t->wanted_recno = 0;
  t->record_changed = true;
  FlushRecord(*t, "REPAIR");
}

void SetRecordCount(long n) {
  Table* t = CurrentTable();
  if (t == nullptr) return;
  FlushRecord(*t, "REPAIR");
  platform::FileSystem& fs = Fs();
  const int64_t end = t->layout.header_length + static_cast<int64_t>(n) * t->layout.record_length;
  const std::string date_and_count = EncodeDateAndCount(static_cast<uint32_t>(n));
  if (!fs.WriteAt(t->dbf, end, &platform::kEndOfFile, 1) || !fs.Truncate(t->dbf, end + 1) ||
      !fs.WriteAt(t->dbf, kDateOffset, date_and_count.data(), date_and_count.size())) {
    FailWrite("REPAIR", t->name);
  }
  t->count = static_cast<uint32_t>(n);
  LoadPastEnd(*t);
}

}  // namespace tables
