// Settling a table's tail torn by a power loss. Between two flushes the
// pages of the table file and of the memo file reach the disk in any order,
// so after a power loss the record count may have been written while the last
// records were not (the file is shorter than the count says, or holds zeros
// where they should be), or a last record while its memo blocks were not (a
// memo past the memo file's end, or one without its end before the next
// memo). Such records were written after the last flush, and an append
// writes its memos before its records and its records before the count, so
// they are the last ones. The count is cut back to the last record whose memo
// is whole (and whose flag is, for a record without a memo), as far back as
// one interrupted append reaches (table_engine.h, SetSettleTornTail); the
// closing 1Ah and the memo file's next-free number are written again, and
// both files flushed, all under the header lock. Torn records further back
// are no tail a power loss tears: they are damage, left for the repair.
#include <algorithm>
#include <climits>
#include <functional>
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

// Walks back from the last record on the disk over the torn records, to the
// last whole one: its deletion flag is a blank or "*", and each memo it
// points at lies in the memo file and ends there before the next memo of the
// records after it starts. may_cut says which records one interrupted
// append can have left torn.
struct TailWalk {
  enum class End { kWhole, kDamaged, kUnread };
  // kDamaged: a record that no tear makes (another flag, a memo pointer that
  // is no number): damage, which the reads report. kUnread: the table file
  // or the memo file cannot be read.
  End end = End::kWhole;
  long whole = 0;         // the last whole record (0: none)
  long torn_first = 0;    // the lowest torn record walked over (0: none)
  bool beyond = false;    // a torn record walked over that may not be cut
  int64_t top_block = 0;  // past the highest block a torn record's memo starts at
};

TailWalk WalkTail(const Table& t, long last, int64_t memo_size,
                  const std::function<bool(long)>& may_cut) {
  constexpr long kPiece = 256;  // records read at a time
  TailWalk walk;
  std::vector<int> memo_fields;
  for (size_t i = 0; i < t.layout.fields.size(); ++i) {
    if (t.layout.fields[i].type == 'M') memo_fields.push_back(static_cast<int>(i));
  }
  std::set<uint32_t> later_starts;  // memo blocks of the records after the one looked at
  std::string bytes;
  // Torn records beyond the reach are damage whatever lies below them: the
  // walk looks no further than kTornTailReach records for where they begin.
  const long floor = std::max(0L, last - kTornTailReach);
  for (long n = last; n > floor;) {
    const long first = std::max(floor + 1, n - kPiece + 1);
    bytes.resize(static_cast<size_t>((n - first + 1) * t.layout.record_length));
    const int64_t offset =
        t.layout.header_length + static_cast<int64_t>(first - 1) * t.layout.record_length;
    if (Fs().ReadAt(t.dbf, offset, bytes.data(), bytes.size()) !=
        static_cast<int64_t>(bytes.size())) {
      walk.end = TailWalk::End::kUnread;
      return walk;
    }
    for (; n >= first; --n) {
      const char* record = bytes.data() + (n - first) * t.layout.record_length;
      // Zeros (a page that never reached the disk) or the closing 1Ah where
      // the record should begin are a torn record; any other flag is damage.
      const char flag = record[0];
      // Below torn records beyond the reach, damage ends the walk as a whole
      // record does: nothing is cut, and those records are reported.
      if (flag != kLiveFlag && flag != kDeletedFlag && flag != '\0' &&
          flag != platform::kEndOfFile) {
        if (!walk.beyond) walk.end = TailWalk::End::kDamaged;
        walk.whole = n;
        return walk;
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
          if (!walk.beyond) walk.end = TailWalk::End::kDamaged;
          walk.whole = n;
          return walk;
        }
        if (block == 0) continue;
        blocks.push_back(block);
        auto next = later_starts.upper_bound(block);
        const int64_t limit =
            next == later_starts.end() ? memo_size : static_cast<int64_t>(*next) * kMemoBlockSize;
        bool unread = false;
        memos_whole = memos_whole && MemoEndsBefore(t, block, std::min(limit, memo_size), &unread);
        // A memo that cannot be read may be whole: nothing is cut for it.
        if (unread) {
          walk.end = TailWalk::End::kUnread;
          return walk;
        }
      }
      if (memos_whole && (flag_whole || !blocks.empty())) {
        walk.whole = n;
        return walk;
      }
      walk.torn_first = n;
      walk.beyond = walk.beyond || !may_cut(n);
      for (uint32_t block : blocks) {
        walk.top_block = std::max<int64_t>(walk.top_block, static_cast<int64_t>(block) + 1);
      }
      later_starts.insert(blocks.begin(), blocks.end());
    }
  }
  walk.whole = floor;
  walk.beyond = walk.beyond || floor > 0;
  return walk;
}

}  // namespace

TailPlan PlanTornTail(const Table& t, uint32_t raw_count, int64_t size, int64_t memo_size,
                      const GroupCover& group) {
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
  // A count past the file's last record is cut back to it: nothing of the
  // records it names is there. Not so for a table whose record length is not
  // that of its fields (a damaged header).
  const long last = std::min(count, on_disk);
  int64_t field_bytes = 1;
  for (const Field& f : t.layout.fields) field_bytes += f.length;
  if (count > on_disk && field_bytes != t.layout.record_length) {
    plan.verdict = TailPlan::Verdict::kCorruptTable;
    return plan;
  }
  plan.whole = last;
  if (last == 0) return plan;
  // Between two flushes the count and the records may reach the disk before
  // the memo blocks, so what one interrupted append leaves torn is always at
  // the end: the records of this program's group, appended after its record
  // was written and not yet flushed, or the one record another node appends
  // at a time. A record that the group's record says was flushed is never
  // cut.
  const TailWalk walk = WalkTail(
      t, last, memo_size, [&](long n) { return group.Holds(n) ? !group.flushed : n == last; });
  switch (walk.end) {
    case TailWalk::End::kUnread:
      plan.verdict = TailPlan::Verdict::kUnread;
      return plan;
    case TailWalk::End::kDamaged:
      // Damage is no torn tail: a count that does not fit is "Corruption
      // detected" as ever, anything else is left to the reads.
      if (count > on_disk) plan.verdict = TailPlan::Verdict::kCorruptTable;
      return plan;
    case TailWalk::End::kWhole:
      break;
  }
  if (walk.beyond) {
    // More torn than one append leaves: damage, left as it stands.
    plan.damaged_first = walk.torn_first;
    plan.damaged_last = last;
    plan.damaged_blocks = walk.top_block;
    return plan;
  }
  plan.whole = walk.whole;
  return plan;
}

void SettleTornTail(Table& t, const GroupCover& group, TornTail* torn) {
  platform::FileSystem& fs = Fs();
  if (!t.exclusive) LockHeader(t, "OPEN");
  char count_bytes[4];
  if (fs.ReadAt(t.dbf, kCountOffset, count_bytes, sizeof count_bytes) != sizeof count_bytes) {
    FailRead("OPEN", t.name);
  }
  const int64_t size = fs.Size(t.dbf);
  const int64_t memo_size = t.dbt == platform::kNoHandle ? 0 : fs.Size(t.dbt);
  const TailPlan plan = PlanTornTail(t, GetLe32(count_bytes), size, memo_size, group);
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
  torn->damaged_first = plan.damaged_first;
  torn->damaged_last = plan.damaged_last;
  // The memo file's next-free number never lies below a block that a
  // damaged record's memo starts at: a memo appended there would be read as
  // that record's.
  uint32_t next_free = 0;
  if (t.dbt != platform::kNoHandle && plan.damaged_blocks > 0 && !ReadNextFree(t.dbt, &next_free)) {
    FailRead("OPEN", t.memo_name);
  }
  const bool raise = static_cast<int64_t>(next_free) < plan.damaged_blocks &&
                     plan.damaged_blocks * kMemoBlockSize > memo_size;
  if (t.dbt != platform::kNoHandle && (whole != count || raise)) {
    // The memo file first: its next-free number at its end (past the
    // damaged records' memos), the file ending at a block boundary.
    const int64_t blocks_in_file = (memo_size + kMemoBlockSize - 1) / kMemoBlockSize;
    const uint32_t blocks =
        static_cast<uint32_t>(std::max<int64_t>(blocks_in_file, plan.damaged_blocks));
    if ((whole != count && !fs.Truncate(t.dbt, blocks_in_file * kMemoBlockSize)) ||
        !WriteNextFree(t.dbt, blocks) || !fs.SyncData(t.dbt)) {
      FailWrite("OPEN", t.memo_name);
    }
    t.memo_next_free = blocks;
  }
  if (whole != count) {
    // The count, the closing 1Ah right after the last whole record.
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
