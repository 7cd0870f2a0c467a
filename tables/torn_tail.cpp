// Settling a table's tail torn by a power loss. Between two flushes the
// pages of the table file and of the memo file reach the disk in any order,
// so after a power loss the record count may have been written while the last
// records were not (the file is shorter than the count says, or holds zeros
// where they should be), or a last record while its memo blocks were not (a
// memo past the memo file's end, or one without its end before the next
// memo). Such records were written after the last flush. The count is cut
// back to the last record whose memo is whole (and whose flag is, for a
// record without a memo); the closing 1Ah and the memo file's next-free
// number are written again, and both files flushed, all under the header
// lock.
#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/end_of_file.h"
#include "platform/files.h"
#include "tables/dbf_header.h"
#include "tables/engine_error.h"
#include "tables/little_endian.h"
#include "tables/memo_file.h"
#include "tables/table_engine.h"
#include "tables/table_state.h"

namespace tables {
namespace {

using platform::Fs;

constexpr int64_t kMemoPiece = 8 << 10;

}  // namespace

bool MemoEndsBefore(const Table& t, uint32_t block, int64_t limit, bool* unread) {
  *unread = false;
  int64_t at = static_cast<int64_t>(block) * kMemoBlockSize;
  std::string piece;
  char last = '\0';
  while (at < limit) {
    piece.resize(static_cast<size_t>(std::min(kMemoPiece, limit - at)));
    const int64_t got = Fs().ReadAt(t.dbt, at, piece.data(), piece.size());
    if (got < 0) *unread = true;
    if (got <= 0) return false;
    if (last == platform::kEndOfFile && piece[0] == platform::kEndOfFile) return true;
    const std::string_view seen(piece.data(), static_cast<size_t>(got));
    if (seen.find(kMemoEnd) != std::string_view::npos) return true;
    last = seen.back();
    at += got;
  }
  return false;
}

namespace {

// Walks back from the last record on the disk to the last whole one: its
// deletion flag is a blank or "*", and each memo it points at lies in the
// memo file and ends there before the next memo of the records after it
// starts. Returns that record's number, floor when none above it is whole,
// kDamaged at a record that no tear makes (another flag, a memo pointer
// that is no number): damage, which the reads report; kUnread when the
// table file or the memo file cannot be read.
constexpr long kDamaged = -1;
constexpr long kUnread = -2;

long LastWhole(const Table& t, long last, long floor, int64_t memo_size) {
  constexpr long kPiece = 256;  // records read at a time
  std::vector<int> memo_fields;
  for (size_t i = 0; i < t.layout.fields.size(); ++i) {
    if (t.layout.fields[i].type == 'M') memo_fields.push_back(static_cast<int>(i));
  }
  std::set<uint32_t> later_starts;  // memo blocks of the records after the one looked at
  std::string bytes;
  for (long n = last; n > floor;) {
    const long first = std::max(floor + 1, n - kPiece + 1);
    bytes.resize(static_cast<size_t>((n - first + 1) * t.layout.record_length));
    const int64_t offset =
        t.layout.header_length + static_cast<int64_t>(first - 1) * t.layout.record_length;
    if (Fs().ReadAt(t.dbf, offset, bytes.data(), bytes.size()) !=
        static_cast<int64_t>(bytes.size())) {
      return kUnread;
    }
    for (; n >= first; --n) {
      const char* record = bytes.data() + (n - first) * t.layout.record_length;
      // Zeros (a page that never reached the disk) or the closing 1Ah where
      // the record should begin are a torn record; any other flag is damage.
      const char flag = record[0];
      if (flag != kLiveFlag && flag != kDeletedFlag && flag != '\0' &&
          flag != platform::kEndOfFile) {
        return kDamaged;
      }
      // A record whose memos lie whole in the memo file is never cut, even
      // when its flag did not reach the disk: its message may no longer be
      // anywhere else. The L pass mends such a record of its own group in
      // place; another node's is left to the reads.
      const bool flag_whole = flag == kLiveFlag || flag == kDeletedFlag;
      bool memos_whole = true;
      std::vector<uint32_t> blocks;
      for (int index : memo_fields) {
        const Field& f = t.layout.fields[static_cast<size_t>(index)];
        uint32_t block = 0;
        if (!ParseMemoPointer(record + f.offset, f.length, &block)) {
          if (flag == '\0' || flag == platform::kEndOfFile) continue;  // torn already
          return kDamaged;
        }
        if (block == 0) continue;
        blocks.push_back(block);
        auto next = later_starts.upper_bound(block);
        const int64_t limit =
            next == later_starts.end() ? memo_size : static_cast<int64_t>(*next) * kMemoBlockSize;
        bool unread = false;
        memos_whole = memos_whole && MemoEndsBefore(t, block, std::min(limit, memo_size), &unread);
        // A memo that cannot be read may be whole: nothing is cut for it.
        if (unread) return kUnread;
      }
      if (memos_whole && (flag_whole || !blocks.empty())) return n;
      later_starts.insert(blocks.begin(), blocks.end());
    }
  }
  return floor;
}

}  // namespace

TailPlan PlanTornTail(const Table& t, uint32_t raw_count, int64_t size, int64_t memo_size) {
  TailPlan plan;
  plan.count = static_cast<long>(std::min<uint64_t>(raw_count, static_cast<uint64_t>(LONG_MAX)));
  plan.whole = plan.count;
  if (size < t.layout.header_length || memo_size < 0) {
    plan.verdict = TailPlan::Verdict::kCorruptTable;
    return plan;
  }
  // A memo file without its own header is no torn tail.
  if (t.dbt != platform::kNoHandle && memo_size < kMemoBlockSize) {
    plan.verdict = TailPlan::Verdict::kCorruptMemo;
    return plan;
  }
  const long on_disk = static_cast<long>((size - t.layout.header_length) / t.layout.record_length);
  // More missing than a power loss can tear is no torn tail; asked before
  // the count is taken as a record number, which is 32 bits wide on Windows.
  if (raw_count > static_cast<uint64_t>(on_disk) + kTornTailReach) {
    plan.verdict = TailPlan::Verdict::kCorruptTable;
    return plan;
  }
  const long count = static_cast<long>(raw_count);
  long whole = std::min(count, on_disk);
  // More missing than a power loss can tear is no torn tail, nor is a table
  // whose record length is not that of its fields (a damaged header).
  int64_t field_bytes = 1;
  for (const Field& f : t.layout.fields) field_bytes += f.length;
  if (count > on_disk &&
      (count - whole > kTornTailReach || field_bytes != t.layout.record_length)) {
    plan.verdict = TailPlan::Verdict::kCorruptTable;
    return plan;
  }
  if (whole > 0) {
    const long floor = std::max(0L, whole - kTornTailReach);
    const long last_whole = LastWhole(t, whole, floor, memo_size);
    if (last_whole == kUnread) {
      plan.verdict = TailPlan::Verdict::kUnread;
      return plan;
    }
    // Damage, or more torn than a power loss tears, is no torn tail: a
    // count that does not fit is "Corruption detected" as ever, anything
    // else is left to the reads.
    if (last_whole == kDamaged || (last_whole == floor && floor > 0)) {
      if (count > on_disk) {
        plan.verdict = TailPlan::Verdict::kCorruptTable;
        return plan;
      }
    } else {
      whole = last_whole;
    }
  }
  plan.whole = whole;
  return plan;
}

void SettleTornTail(Table& t, TornTail* torn) {
  platform::FileSystem& fs = Fs();
  if (!t.exclusive) LockHeader(t, "OPEN");
  char count_bytes[4];
  if (fs.ReadAt(t.dbf, kCountOffset, count_bytes, sizeof count_bytes) != sizeof count_bytes) {
    FailRead("OPEN", t.name);
  }
  const int64_t size = fs.Size(t.dbf);
  const int64_t memo_size = t.dbt == platform::kNoHandle ? 0 : fs.Size(t.dbt);
  const TailPlan plan = PlanTornTail(t, GetLe32(count_bytes), size, memo_size);
  switch (plan.verdict) {
    case TailPlan::Verdict::kSound:
      break;
    case TailPlan::Verdict::kCorruptTable:
      FailCorrupt("OPEN", t.name);
    case TailPlan::Verdict::kCorruptMemo:
      FailCorrupt("OPEN", t.memo_name);
    case TailPlan::Verdict::kUnread:
      FailRead("OPEN", t.name);
  }
  const long count = plan.count;
  const long whole = plan.whole;
  torn->count_before = count;
  torn->count_after = whole;
  if (whole != count) {
    // The count, the closing 1Ah right after the last whole record, the
    // memo file's next-free number at its end; the memo file first.
    if (t.dbt != platform::kNoHandle) {
      const uint32_t blocks =
          static_cast<uint32_t>((memo_size + kMemoBlockSize - 1) / kMemoBlockSize);
      if (!fs.Truncate(t.dbt, static_cast<int64_t>(blocks) * kMemoBlockSize) ||
          !WriteNextFree(t.dbt, blocks) || !fs.SyncData(t.dbt)) {
        FailWrite("OPEN", t.memo_name);
      }
      t.memo_next_free = blocks;
    }
    const int64_t end =
        t.layout.header_length + static_cast<int64_t>(whole) * t.layout.record_length;
    const std::string date_and_count = EncodeDateAndCount(static_cast<uint32_t>(whole));
    if (!fs.WriteAt(t.dbf, end, &platform::kEndOfFile, 1) || !fs.Truncate(t.dbf, end + 1) ||
        !fs.WriteAt(t.dbf, kDateOffset, date_and_count.data(), date_and_count.size()) ||
        !fs.SyncData(t.dbf)) {
      FailWrite("OPEN", t.name);
    }
    t.count = static_cast<uint32_t>(whole);
  }
  if (!t.exclusive) UnlockHeader(t);
}

}  // namespace tables
