// The read-only inspection of a table and its memo file. It follows the
// engine's own rules, and for the torn tail the engine's own decision
// (PlanTornTail), so that what it reports is what an open, a read or an
// append would meet: the header, the field descriptors, the record count
// against the file's size, the closing 1Ah, each record's deletion flag and
// memo pointers, each memo's end, and the memo file's next free block.
#include "tables/table_check.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/end_of_file.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/program.h"
#include "tables/engine_error.h"
#include "tables/held_open.h"
#include "tables/little_endian.h"
#include "tables/lock_layout.h"
#include "tables/memo_file.h"
#include "tables/table_state.h"

namespace tables {
namespace {

using platform::Fs;

// Another node holds the header lock for the moment of one append.
constexpr int kHeaderRetryMillis = 5;
// Records are read in pieces of about this many bytes, and memos in the
// order of their records too.
constexpr int64_t kRecordPiece = 1 << 20;
constexpr int64_t kMemoPiece = 1 << 20;

constexpr char kCorruption[] = "\"Corruption detected\"";

std::string Num(int64_t n) { return std::to_string(n); }

std::string Hex(char c) {
  char text[4];
  std::snprintf(text, sizeof text, "%02Xh", static_cast<unsigned char>(c));
  return text;
}

// A byte as a text line may hold it: itself when printable, else in hex.
std::string ByteText(char c) { return c > ' ' && c < '\x7f' ? std::string(1, c) : Hex(c); }

// The faults of one inspection, the record faults counted beyond the most
// listed.
class Faults {
 public:
  void Add(const char* what, bool in_memo, const std::string& text) {
    list_.push_back({what, in_memo, 0, text});
  }
  // A fault of a record; unless whole, the record cannot be read whole.
  void AddRecord(const char* what, bool in_memo, long record, const std::string& text,
                 bool whole = false) {
    if (!whole) damaged_.insert(record);
    if (listed_ >= kMostRecordFaults) {
      ++more_;
      return;
    }
    ++listed_;
    list_.push_back({what, in_memo, record, "record " + Num(record) + ": " + text});
  }
  std::vector<TableFault> Take() {
    if (more_ > 0) {
      list_.push_back(
          {"more", false, 0, Num(more_) + " more faults of records, not listed one by one"});
    }
    return std::move(list_);
  }
  std::set<long> TakeDamaged() { return std::move(damaged_); }

 private:
  std::vector<TableFault> list_;
  std::set<long> damaged_;
  int listed_ = 0;
  long more_ = 0;
};

// Takes the header lock as a read lock, waiting in short steps; false when
// the lock cannot be asked for at all.
bool LockHeaderShared(const Table& t) {
  for (;;) {
    const platform::LockResult r = Fs().Lock(t.dbf, kHeaderLockByte, 1, platform::LockKind::kRead);
    if (r == platform::LockResult::kGranted) return true;
    if (r == platform::LockResult::kError) return false;
    platform::StopIfRequested();
    platform::PauseMillis(kHeaderRetryMillis);
  }
}

// A read of the table's files: a read that fails is no finding of them (the
// inspection cannot say what they hold), and ends the run with the report;
// one that stops short at the end of the file is the file's to answer for.
int64_t ReadOrFail(platform::Handle h, const std::string& file, int64_t at, void* buf, size_t n) {
  const int64_t got = Fs().ReadAt(h, at, buf, n);
  if (got < 0) FailRead("CHECK", file);
  return got;
}

// The header and the field descriptors; false when there is no header the
// engine would read (the layout is then empty).
bool InspectHeader(Table& t, int64_t size, Faults* faults) {
  char prefix[kPrefixSize];
  if (size < kPrefixSize || ReadOrFail(t.dbf, t.name, 0, prefix, sizeof prefix) != kPrefixSize) {
    faults->Add("header", false,
                "shorter than a table header (" + Num(std::max<int64_t>(size, 0)) +
                    " bytes): every open ends with " + kCorruption);
    return false;
  }
  const int64_t header_length = HeaderLengthOf(prefix);
  std::string header(static_cast<size_t>(std::max<int64_t>(header_length, 0)), '\0');
  uint32_t count = 0;
  if (header_length < kPrefixSize + 1 || header_length > size ||
      ReadOrFail(t.dbf, t.name, 0, header.data(), header.size()) != header_length ||
      !ParseHeader(header, &t.layout, &count)) {
    t.layout = Layout();
    faults->Add("header", false,
                "no table header that adds up (header length " + Num(header_length) +
                    ", record length " + Num(GetLe16(prefix + kRecordLengthOffset)) +
                    "): every open ends with " + kCorruption);
    return false;
  }
  t.count = count;
  int64_t field_bytes = 1;
  for (const Field& f : t.layout.fields) {
    field_bytes += f.length;
    const std::string field = "field " + f.name + ": ";
    switch (f.type) {
      case 'C':
      case 'N':
        if (f.length == 0) faults->Add("field", false, field + "width 0");
        break;
      case 'L':
        if (f.length != 1)
          faults->Add("field", false, field + "a logical field " + Num(f.length) + " wide, not 1");
        break;
      case 'D':
        if (f.length != 8)
          faults->Add("field", false, field + "a date field " + Num(f.length) + " wide, not 8");
        break;
      case 'M':
        if (f.length < kMemoFieldWidth) {
          faults->Add("field", false,
                      field + "a memo field " + Num(f.length) +
                          " wide cannot hold every block number: nothing is written to the "
                          "table (\"Data width error\")");
        }
        break;
      default:
        faults->Add("field", false,
                    field + "type " + ByteText(f.type) + " is none of C, N, L, D, M");
        break;
    }
  }
  if (field_bytes != t.layout.record_length) {
    faults->Add("record-length", false,
                "the record length " + Num(t.layout.record_length) +
                    " is not that of the fields (" + Num(field_bytes) + ")");
  }
  return true;
}

// Opens and looks over the memo file: false when its memos cannot be
// looked at. *memo_size and *next_free are its size and next free block.
bool InspectMemoFile(Table& t, Faults* faults, int64_t* memo_size, uint32_t* next_free) {
  const int error = Fs().Open(MemoHostPath(t.host_path), platform::OpenMode::kRead, &t.dbt);
  if (error == platform::kDosFileNotFound || error == platform::kDosPathNotFound) {
    faults->Add("memo-missing", true, "missing: every open of the table ends with \"Open error\"");
    return false;
  }
  if (error != platform::kDosOk) {
    faults->Add("memo-unreadable", true,
                "cannot be opened (DOS error " + Num(error) +
                    "): every open of the table ends with \"Open error\"");
    return false;
  }
  *memo_size = Fs().Size(t.dbt);
  // A read that fails is no finding of the file (the memo file holds its
  // first block): the inspection cannot say what it holds.
  if (*memo_size >= kMemoBlockSize && !ReadNextFree(t.dbt, next_free)) {
    FailRead("CHECK", t.memo_name);
  }
  if (*memo_size < kMemoBlockSize) {
    faults->Add("memo-header", true,
                "shorter than its first block (" + Num(std::max<int64_t>(*memo_size, 0)) +
                    " bytes), which holds the next free block: " + kCorruption);
    return false;
  }
  const int64_t blocks = (*memo_size + kMemoBlockSize - 1) / kMemoBlockSize;
  if (static_cast<int64_t>(*next_free) - blocks > kLargestGapBlocks) {
    faults->Add("next-free", true,
                "the next free block " + Num(*next_free) + " lies more than " +
                    Num(kLargestGapBlocks) + " blocks beyond the end of the file (" + Num(blocks) +
                    " blocks): the next append ends with " + kCorruption);
  }
  return true;
}

// Torn records beyond what one interrupted append leaves, which the passes
// leave as they stand.
std::string DamagedTailText(long first, long last) {
  return (first == last ? "record " + Num(first) + " has lost its memo"
                        : "records " + Num(first) + " to " + Num(last) + " have lost their memos") +
         ", more than one interrupted append leaves torn: the passes leave them as they stand "
         "and the R pass does not trim the base while they stand; vadizod --repair AREA keeps "
         "the damaged files and puts placeholders that keep their headers in their place";
}

// The record count against the file's size, and for a table whose opens
// settle a torn tail, that settling's decision. Returns the number of
// records to look at.
long InspectCount(const Table& t, bool settles, const GroupCover& group, bool memo_ok, int64_t size,
                  int64_t memo_size, Faults* faults) {
  const int64_t on_disk = (size - t.layout.header_length) / t.layout.record_length;
  const int64_t count = t.count;
  const std::string does_not_fit = "the record count " + Num(count) +
                                   " does not fit the file, which holds " + Num(on_disk) +
                                   " records: every open ends with " + kCorruption;
  if (settles && memo_ok) {
    const TailPlan plan =
        PlanTornTail(t, t.count, size, t.dbt == platform::kNoHandle ? 0 : memo_size, group);
    switch (plan.verdict) {
      case TailPlan::Verdict::kSound:
        if (plan.whole != plan.count) {
          faults->Add("torn-tail", false,
                      "a tail torn by a power loss: the next L or R pass cuts the record count "
                      "back from " +
                          Num(plan.count) + " to " + Num(plan.whole));
        }
        if (plan.damaged_first > 0) {
          faults->Add("damaged-tail", false,
                      DamagedTailText(plan.damaged_first, plan.damaged_last));
        }
        return plan.whole;
      case TailPlan::Verdict::kUnread:
        FailRead("CHECK", t.name);  // a failed read is no finding
      case TailPlan::Verdict::kCorruptTable:
      case TailPlan::Verdict::kCorruptMemo:
        break;
    }
  }
  if (count > on_disk) {
    faults->Add("count", false, does_not_fit);
    return static_cast<long>(on_disk);
  }
  return static_cast<long>(count);
}

// What follows the last record: exactly one 1Ah.
void InspectEnd(const Table& t, int64_t size, Faults* faults) {
  const int64_t end =
      t.layout.header_length + static_cast<int64_t>(t.count) * t.layout.record_length;
  if (size == end) {
    faults->Add("end", false, "no 1Ah after the last record");
    return;
  }
  char after = '\0';
  if (ReadOrFail(t.dbf, t.name, end, &after, 1) != 1 || after != platform::kEndOfFile ||
      size > end + 1) {
    faults->Add("end", false,
                Num(size - end) + (size - end == 1 ? " byte" : " bytes") +
                    " after the last record, where only the closing 1Ah belongs (an "
                    "append cut short: the next append writes over them)");
  }
}

// A memo a record points at; a record number fits the header's 32-bit count.
struct MemoStart {
  uint32_t block;
  uint32_t record;
};

// The records of a table file from the first on, read in pieces of about
// kRecordPiece bytes with reads that give all they ask for or stop at the end
// of the file, so that a piece that comes back short is the file's end, never
// a read cut short. (Reads into one buffer cost less here than a mapping of
// the file, whose pages each fault in.)
class RecordPieces {
 public:
  explicit RecordPieces(const Table& t) : t_(t) {}
  // The bytes of records first to at most last, from first: *whole is the
  // number of them that lie whole in the file (fewer at its end).
  const char* Get(long first, long last, long* whole) {
    const int64_t length = t_.layout.record_length;
    const int64_t at = t_.layout.header_length + static_cast<int64_t>(first - 1) * length;
    const long count =
        std::min(last - first + 1, std::max(1L, static_cast<long>(kRecordPiece / length)));
    bytes_.resize(static_cast<size_t>(count * length));
    const int64_t got = ReadOrFail(t_.dbf, t_.name, at, bytes_.data(), bytes_.size());
    *whole = static_cast<long>(got / length);
    return bytes_.data();
  }

 private:
  const Table& t_;
  std::string bytes_;
};

// Each record's deletion flag and memo pointers; the memos found go to
// *starts, the numbers of the records marked deleted to *marked (when
// given). Returns the number of records looked at (fewer than records when
// the file ends before them).
long InspectRecords(const Table& t, long records, bool memo_ok, int64_t memo_size, Faults* faults,
                    std::vector<MemoStart>* starts, std::vector<long>* marked = nullptr) {
  std::vector<const Field*> memo_fields;
  for (const Field& f : t.layout.fields) {
    if (f.type == 'M') memo_fields.push_back(&f);
  }
  RecordPieces pieces(t);
  if (memo_ok) starts->reserve(static_cast<size_t>(records) * memo_fields.size());
  for (long first = 1; first <= records;) {
    long whole = 0;
    const char* bytes = pieces.Get(first, records, &whole);
    if (whole == 0) {
      faults->Add("unreadable", false, "cannot be read from record " + Num(first) + " on");
      return first - 1;
    }
    const long last = first + whole - 1;
    for (long n = first; n <= last; ++n) {
      const char* record = bytes + (n - first) * t.layout.record_length;
      if (marked != nullptr && record[0] == kDeletedFlag) marked->push_back(n);
      // A flag of another byte is read as a blank (as dBASE and its readers
      // read it): the record's fields are whole, and a repair keeps them.
      if (record[0] != kLiveFlag && record[0] != kDeletedFlag) {
        faults->AddRecord("flag", false, n,
                          "deletion flag " + Hex(record[0]) + ", neither a blank nor *", true);
      }
      if (!memo_ok) continue;
      for (const Field* f : memo_fields) {
        uint32_t block = 0;
        if (!ParseMemoPointer(record + f->offset, f->length, &block)) {
          faults->AddRecord("memo-pointer", false, n,
                            "the memo field " + f->name +
                                " holds no block number: reading it ends with " + kCorruption);
          continue;
        }
        if (block == 0) continue;
        if (static_cast<int64_t>(block) * kMemoBlockSize >= memo_size) {
          faults->AddRecord("memo-past-end", true, n,
                            "the memo of " + f->name + " at block " + Num(block) +
                                " lies past the end of the memo file (" +
                                Num((memo_size + kMemoBlockSize - 1) / kMemoBlockSize) +
                                " blocks): reading it ends with " + kCorruption);
          continue;
        }
        starts->push_back({block, static_cast<uint32_t>(n)});
      }
    }
    first = last + 1;
  }
  return records;
}

// Whether bytes, a memo's blocks up to the next memo, hold a memo's end
// (1Ah 1Ah) anywhere. A whole memo's end lies in its last block: the last
// block and a byte are looked at first, the rest only when they do not hold
// it.
bool HoldsMemoEnd(std::string_view bytes) {
  constexpr size_t kTail = static_cast<size_t>(kMemoBlockSize) + 1;
  const size_t tail = bytes.size() > kTail ? bytes.size() - kTail : 0;
  if (bytes.substr(tail).find(kMemoEnd) != std::string_view::npos) return true;
  // The two overlap by a byte, so that an end across them is found.
  return tail > 0 && bytes.substr(0, tail + 1).find(kMemoEnd) != std::string_view::npos;
}

// The memo file read in pieces of about kMemoPiece bytes, front to back,
// with reads that give all they ask for or stop at the end of the file.
class MemoPieces {
 public:
  MemoPieces(const Table& t, int64_t memo_size) : t_(t), memo_size_(memo_size) {}
  // Bytes start to limit (start < limit <= the memo file's size when
  // inspected), as much of them as the file holds; false when they are more
  // than one piece.
  bool Get(int64_t start, int64_t limit, std::string_view* bytes) {
    if (limit - start > kMemoPiece) return false;
    if (start < at_ || limit > at_ + static_cast<int64_t>(got_)) {
      piece_.resize(static_cast<size_t>(std::min(kMemoPiece, memo_size_ - start)));
      const int64_t got = Fs().ReadAt(t_.dbt, start, piece_.data(), piece_.size());
      // A read that fails is no finding of the files.
      if (got < 0) FailRead("CHECK", t_.memo_name);
      at_ = start;
      got_ = static_cast<size_t>(got);
    }
    const size_t from = static_cast<size_t>(start - at_);
    *bytes =
        std::string_view(piece_.data() + std::min(from, got_),
                         std::min(got_ - std::min(from, got_), static_cast<size_t>(limit - start)));
    return true;
  }

 private:
  const Table& t_;
  const int64_t memo_size_;
  std::string piece_;
  int64_t at_ = 0;
  size_t got_ = 0;
};

// Each memo ends (1Ah 1Ah) before the next memo begins, or before the end of
// the file; none lies at or past the next free block, where the next append
// of another program writes.
void InspectMemos(const Table& t, std::vector<MemoStart> starts, int64_t memo_size,
                  uint32_t next_free, Faults* faults) {
  // The memos of a base lie in the order of their records, as appends and
  // compactions write them: the next memo of each is then the next one
  // listed. Otherwise the blocks are sorted and each next one looked up.
  bool in_order = true;
  for (size_t i = 1; in_order && i < starts.size(); ++i) {
    in_order = starts[i - 1].block < starts[i].block;
  }
  std::vector<uint32_t> blocks;
  if (!in_order) {
    blocks.reserve(starts.size());
    for (const MemoStart& s : starts) blocks.push_back(s.block);
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  }
  bool past_next_free = false;
  // Memos in order are looked at through pieces read front to back; others
  // in the memo file mapped whole where the host can. Either way each
  // memo's end is found in memory, without reads of its own (a memo longer
  // than a piece, or a mapping that cannot be had, leaves the reads).
  MemoPieces pieces(t, memo_size);
  const std::unique_ptr<platform::ReadMapping> mapped =
      in_order || memo_size <= 0 ? nullptr : Fs().MapForReading(t.dbt, memo_size);
  for (size_t i = 0; i < starts.size(); ++i) {
    const MemoStart& s = starts[i];
    // The next memo's block; 0 when this one is the last.
    uint32_t next = 0;
    if (in_order) {
      next = i + 1 < starts.size() ? starts[i + 1].block : 0;
    } else {
      const auto after = std::upper_bound(blocks.begin(), blocks.end(), s.block);
      next = after == blocks.end() ? 0 : *after;
    }
    const int64_t limit =
        next == 0 ? memo_size : std::min(memo_size, static_cast<int64_t>(next) * kMemoBlockSize);
    bool unread = false;
    bool ends = false;
    const int64_t start = static_cast<int64_t>(s.block) * kMemoBlockSize;
    std::string_view memo;
    if (mapped != nullptr && mapped->size() >= limit) {
      memo = std::string_view(mapped->data() + start, static_cast<size_t>(limit - start));
    }
    if (memo.data() != nullptr || (in_order && pieces.Get(start, limit, &memo))) {
      ends = HoldsMemoEnd(memo);
    } else {
      ends = MemoEndsBefore(t, s.block, limit, &unread);
    }
    // A read that fails is no finding of the files: the check cannot say
    // what they hold.
    if (unread) FailRead("CHECK", t.memo_name);
    if (!ends) {
      faults->AddRecord("memo-end", true, s.record,
                        "the memo at block " + Num(s.block) + " has no end (1Ah 1Ah) before " +
                            (next == 0 ? std::string("the end of the memo file")
                                       : "the next memo, at block " + Num(next)));
    }
    if (!past_next_free && s.block >= std::max<uint32_t>(next_free, 1)) {
      past_next_free = true;
      faults->AddRecord("next-free", true, s.record,
                        "its memo at block " + Num(s.block) +
                            " lies at or past the next free block " + Num(next_free) +
                            ": another program's append would write over it",
                        true);
    }
  }
}

}  // namespace

TableCheck::TableCheck() = default;
TableCheck::~TableCheck() = default;

CheckOpen TableCheck::Open(const std::string& host_path, int* dos_error, bool exclusive) {
  Close();
  auto t = std::make_unique<Table>();
  t->host_path = host_path;
  std::string path;
  int error = 0;
  switch (OpenHeld([&host_path] { return host_path; },
                   exclusive ? platform::OpenMode::kExclusive : platform::OpenMode::kRead,
                   exclusive, &t->dbf, &path, &error)) {
    case HeldOpen::kHeld:
      table_ = std::move(t);
      exclusive_ = exclusive;
      return CheckOpen::kOpen;
    case HeldOpen::kRefused:
      return CheckOpen::kRefused;
    case HeldOpen::kFailed:
      if (error == platform::kDosFileNotFound || error == platform::kDosPathNotFound) {
        return CheckOpen::kMissing;
      }
      *dos_error = error;
      return CheckOpen::kFailed;
    case HeldOpen::kLockFailed:
      *dos_error = platform::kDosLockViolation;
      return CheckOpen::kFailed;
  }
  return CheckOpen::kFailed;
}

std::vector<TableFault> TableCheck::Inspect(bool settles, const GroupCover& group) {
  Faults faults;
  records_ = 0;
  damaged_.clear();
  marked_.clear();
  flags_read_ = 0;
  piece_first_ = piece_whole_ = 0;
  if (table_ == nullptr) return faults.Take();
  Table& t = *table_;
  t.layout = Layout();
  t.count = 0;
  // Held exclusively, the header lock is this program's already.
  const bool locked = !exclusive_ && LockHeaderShared(t);
  if (!locked && !exclusive_) {
    faults.Add("lock", false,
               "its header lock cannot be taken (no byte-range locks on this file system)");
  }
  const int64_t size = Fs().Size(t.dbf);
  if (InspectHeader(t, size, &faults)) {
    int64_t memo_size = 0;
    uint32_t next_free = 0;
    const bool memo_ok = !t.layout.HasMemo() || InspectMemoFile(t, &faults, &memo_size, &next_free);
    const long records = InspectCount(t, settles, group, memo_ok, size, memo_size, &faults);
    // A count that fits and is not cut back: what follows its last record.
    if (records == static_cast<long>(t.count)) InspectEnd(t, size, &faults);
    std::vector<MemoStart> starts;
    flags_read_ = InspectRecords(t, records, memo_ok && t.layout.HasMemo(), memo_size, &faults,
                                 &starts, &marked_);
    if (!starts.empty()) InspectMemos(t, std::move(starts), memo_size, next_free, &faults);
    records_ = records;
  }
  if (locked) Fs().Unlock(t.dbf, kHeaderLockByte, 1);
  damaged_ = faults.TakeDamaged();
  return faults.Take();
}

const Layout& TableCheck::layout() const {
  static const Layout kNone;
  return table_ == nullptr ? kNone : table_->layout;
}

const char* TableCheck::RecordAt(long n, const char* operation) const {
  const Table& t = *table_;
  if (n < piece_first_ || n >= piece_first_ + piece_whole_) {
    // Pieces lie at fixed places, so that records asked for in either
    // direction are read once.
    const int64_t length = t.layout.record_length;
    const long per_piece = std::max(1L, static_cast<long>(kRecordPiece / length));
    piece_first_ = (n - 1) / per_piece * per_piece + 1;
    const long count = std::min(per_piece, records_ - piece_first_ + 1);
    piece_.resize(static_cast<size_t>(count * length));
    const int64_t got = Fs().ReadAt(t.dbf, t.layout.header_length + (piece_first_ - 1) * length,
                                    piece_.data(), piece_.size());
    if (got < 0) {
      piece_whole_ = 0;
      FailRead(operation, t.name);
    }
    piece_whole_ = static_cast<long>(got / length);
  }
  if (n >= piece_first_ + piece_whole_) return nullptr;
  return piece_.data() + (n - piece_first_) * t.layout.record_length;
}

bool TableCheck::FieldBytes(long n, const std::string& name, std::string* bytes) const {
  if (table_ == nullptr || n < 1 || n > records_) return false;
  const Table& t = *table_;
  const int index = t.layout.FieldIndex(name);
  if (index < 0) return false;
  const Field& f = t.layout.fields[static_cast<size_t>(index)];
  const char* record = RecordAt(n, "CHECK");
  if (record == nullptr) return false;
  bytes->assign(record + f.offset, static_cast<size_t>(f.length));
  return true;
}

bool TableCheck::Marked(long n) const {
  if (table_ == nullptr || n < 1 || n > records_) return false;
  if (n <= flags_read_) return std::binary_search(marked_.begin(), marked_.end(), n);
  const char* record = RecordAt(n, "CHECK");
  return record != nullptr && record[0] == kDeletedFlag;
}

long TableCheck::MarkedCount(long first, long last) const {
  if (table_ == nullptr) return 0;
  last = std::min(last, records_);
  first = std::max(first, 1L);
  if (first > last) return 0;
  // The flags the inspection read answer for the records it looked at.
  if (last <= flags_read_) {
    return static_cast<long>(std::upper_bound(marked_.begin(), marked_.end(), last) -
                             std::lower_bound(marked_.begin(), marked_.end(), first));
  }
  return MarkedInFile(*table_, first, last, "CHECK");
}

bool TableCheck::LastUpdate(int* year_byte, int* month, int* day) const {
  if (table_ == nullptr) return false;
  unsigned char date[3] = {0, 0, 0};
  if (ReadOrFail(table_->dbf, table_->name, kDateOffset, date, sizeof date) !=
      static_cast<int>(sizeof date)) {
    return false;
  }
  *year_byte = date[0];
  *month = date[1];
  *day = date[2];
  return true;
}

std::string MemoNameOf(const std::string& table_file) { return MemoFileName(table_file); }

bool TableCheck::HasMemoFile() const {
  return table_ != nullptr && table_->dbt != platform::kNoHandle;
}

void TableCheck::Close() {
  table_.reset();
  records_ = 0;
  exclusive_ = false;
  damaged_.clear();
  marked_.clear();
  flags_read_ = 0;
  piece_first_ = piece_whole_ = 0;
  piece_.clear();
}

std::set<long> DamagedRecordsOfCurrentTable() {
  const Table* t = CurrentTable();
  if (t == nullptr || !t->layout.HasMemo() || t->dbt == platform::kNoHandle) return {};
  Faults faults;
  const int64_t memo_size = Fs().Size(t->dbt);
  if (memo_size < 0) FailRead("CHECK", t->memo_name);
  uint32_t next_free = 0;
  if (memo_size >= kMemoBlockSize && !ReadNextFree(t->dbt, &next_free)) {
    FailRead("CHECK", t->memo_name);
  }
  std::vector<MemoStart> starts;
  InspectRecords(*t, static_cast<long>(t->count), true, memo_size, &faults, &starts);
  if (!starts.empty()) InspectMemos(*t, std::move(starts), memo_size, next_free, &faults);
  return faults.TakeDamaged();
}

long RecordsAsTheyStand(const std::string& host_path) {
  platform::FileSystem& fs = Fs();
  platform::Handle h = platform::kNoHandle;
  if (fs.Open(host_path, platform::OpenMode::kRead, &h) != platform::kDosOk) return 0;
  char prefix[kRecordLengthOffset + 2] = {};
  const int64_t size = fs.Size(h);
  const bool read = fs.ReadAt(h, 0, prefix, sizeof prefix) == sizeof prefix;
  fs.Close(h);
  const int64_t header_length = GetLe16(prefix + kHeaderLengthOffset);
  const int64_t record_length = GetLe16(prefix + kRecordLengthOffset);
  if (!read || record_length == 0 || size < header_length) return 0;
  const int64_t whole = (size - header_length) / record_length;
  return static_cast<long>(std::min<int64_t>(GetLe32(prefix + kCountOffset), whole));
}

}  // namespace tables
