// Moving in the current slot's table and reading and replacing its fields.
// A shared table re-reads its record count before it takes a record number as
// past the end; an exclusive one keeps its count.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "tables/engine_error.h"
#include "tables/memo_file.h"
#include "tables/number_text.h"
#include "tables/table_engine.h"
#include "tables/table_state.h"

namespace tables {
namespace {

// Memos are read through a window this wide; a longer one takes more reads.
constexpr size_t kMemoWindow = 64 * 1024;
// The deletion flags of many records are counted from reads this large.
constexpr int64_t kMarkedPiece = 1 << 20;

// One switch for all slots. Skip passes over marked records while it is set; GoTo and RecCount
// take no notice of it.
bool hide_deleted = false;

// The kept count is tried first, so the file is asked only when n lies beyond it. With a kept
// count of 10 in a shared table, record 11 is found if the fresh count has reached 11. A pending
// append is not counted.
bool RecordExists(Table& t, long n, const char* operation) {
  if (n < 1) return false;
  if (n <= static_cast<long>(t.count)) return true;
  if (t.exclusive) return false;
  RefreshCount(t, operation);
  return n <= static_cast<long>(t.count);
}

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// A text too wide becomes asterisks rather than losing digits: in width 3, "7" gives "  7" and
// "1234" gives "***".
std::string RightAligned(const std::string& text, int width) {
  if (static_cast<int>(text.size()) > width) return std::string(static_cast<size_t>(width), '*');
  return std::string(static_cast<size_t>(width) - text.size(), ' ') + text;
}

// The table and field index a replace may write to; nullptr when there is
// nothing to write (empty slot, no such field, past the end).
Table* Writable(const std::string& name, int* index, const char* operation) {
  Table* t = CurrentTable();
  if (t == nullptr) return nullptr;
  *index = t->layout.FieldIndex(name);
  // A pending append can be written to even while eof is set, which is why eof alone does not
  // refuse.
  if (*index < 0 || (t->eof && !t->append_pending)) return nullptr;
  // In a shared table an existing record may be changed only while this slot holds the lock on
  // that very record. A pending append is not in the file yet and needs none.
  if (!t->exclusive && !t->append_pending && t->locked_record != t->recno) {
    FailLockRequired(operation, t->name);
  }
  return t;
}

// The bytes must be at least as wide as the field. Fewer would shorten the record and shift every
// field behind this one; extra ones are dropped.
void Put(Table& t, const Field& f, const std::string& bytes) {
  t.record.replace(static_cast<size_t>(f.offset), static_cast<size_t>(f.length), bytes, 0,
                   static_cast<size_t>(f.length));
  t.record_changed = true;
}

}  // namespace

std::string StoredFieldBytes(const Field& f, const std::string& bytes) {
  std::string value;
  switch (f.type) {
    case 'N':
      value = RightAligned(Trimmed(bytes), f.length);
      break;
    case 'L':
      value = bytes.empty() ? " " : bytes.substr(0, 1);
      break;
    default:
      value = bytes;
      break;
  }
  // Cuts or pads in one step. A numeric value already has the exact width, so only the other types
  // change here: "ABCDE" in width 3 becomes "ABC".
  value.resize(static_cast<size_t>(f.length), ' ');
  return value;
}

void GoTo(long n) {
  Table* t = CurrentTable();
  if (t == nullptr) return;
  // Changes still held in memory belong to the record being left, so they are written before
  // another one takes its place in the buffer.
  FlushRecord(*t, "GOTO");
  if (RecordExists(*t, n, "GOTO")) {
    LoadRecord(*t, n, "GOTO");
  } else {
    LoadPastEnd(*t);
    // Set after the move, since any other move leaves it 0. With 5 records, GoTo(10) gives recno 6
    // and wanted_recno 10, while GoTo(-3) gives recno 6 and 0.
    t->wanted_recno = n > 0 ? n : 0;
  }
}

long RecNo() {
  Table* t = CurrentTable();
  return t == nullptr ? 0 : t->recno;
}

bool Eof() {
  Table* t = CurrentTable();
  return t == nullptr || t->eof;
}

long RecCount() {
  Table* t = CurrentTable();
  if (t == nullptr) return 0;
  if (!t->exclusive) RefreshCount(*t, "RECCOUNT");
  // The kept count leaves out a pending append, so it is added here: 7 records in the file and one
  // pending give 8.
  return static_cast<long>(t->count) + (t->append_pending ? 1 : 0);
}

// Read from the file at each call, not from the layout in memory. The year is handed over as its
// raw byte, and an empty slot leaves all three outputs untouched.
bool LastUpdate(int* year_byte, int* month, int* day) {
  Table* t = CurrentTable();
  if (t == nullptr) return false;
  unsigned char bytes[3];
  if (platform::Fs().ReadAt(t->dbf, kDateOffset, bytes, sizeof bytes) != sizeof bytes) {
    FailRead("LUPDATE", t->name);
  }
  *year_byte = bytes[0];
  *month = bytes[1];
  *day = bytes[2];
  return true;
}

void Skip(long n) {
  Table* t = CurrentTable();
  if (t == nullptr) return;
  FlushRecord(*t, "SKIP");
  // Skip(0) reads the current record again, which in a shared table brings in what others have
  // written to it. Past the end there is nothing to read.
  if (n == 0) {
    if (!t->eof) LoadRecord(*t, t->recno, "SKIP");
    return;
  }
  long step = n > 0 ? 1 : -1;
  long left = n > 0 ? n : -n;
  while (left > 0) {
    // Past the end recno is count+1, so stepping back needs no special case: with 5 records,
    // Skip(-1) goes from 6 to 5.
    long next = t->recno + step;
    // Record 1 is loaded whether marked or not. In an empty table nothing is loaded and the
    // position stays past the end.
    if (next < 1) {  // before the first record: stays at the top
      if (RecordExists(*t, 1, "SKIP")) LoadRecord(*t, 1, "SKIP");
      return;
    }
    if (!RecordExists(*t, next, "SKIP")) {
      LoadPastEnd(*t);
      return;
    }
    LoadRecord(*t, next, "SKIP");
    // A hidden record uses up no step: with 2 and 3 marked, Skip(1) from record 1 lands on 4.
    if (hide_deleted && t->record[0] == kDeletedFlag) continue;
    --left;
  }
}

void SetHideDeleted(bool on) { hide_deleted = on; }
bool HideDeleted() { return hide_deleted; }

void RequireMemoWidths(const char* operation) {
  Table* t = CurrentTable();
  if (t == nullptr) return;
  for (const Field& f : t->layout.fields) {
    if (f.type == 'M' && f.length < kMemoFieldWidth) FailDataWidth(operation, t->name);
  }
}

bool HasField(const std::string& name) {
  Table* t = CurrentTable();
  return t != nullptr && t->layout.FieldIndex(name) >= 0;
}

char FieldType(const std::string& name) {
  Table* t = CurrentTable();
  // An index of -1 stands for both an empty slot and an unknown field, so the two give the same
  // answer.
  int index = t == nullptr ? -1 : t->layout.FieldIndex(name);
  return index < 0 ? ' ' : t->layout.fields[static_cast<size_t>(index)].type;
}

int FieldWidth(const std::string& name) {
  Table* t = CurrentTable();
  int index = t == nullptr ? -1 : t->layout.FieldIndex(name);
  return index < 0 ? 0 : t->layout.fields[static_cast<size_t>(index)].length;
}

std::string FieldText(const std::string& name) {
  Table* t = CurrentTable();
  if (t == nullptr) return "";
  int index = t->layout.FieldIndex(name);
  if (index < 0) return "";
  const Field& f = t->layout.fields[static_cast<size_t>(index)];
  if (f.type != 'M') {
    std::string bytes =
        t->record.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.length));
    return f.type == 'N' ? Trimmed(bytes) : bytes;
  }
  // A replaced memo not yet written is found only here, as the record still holds the old pointer.
  // This comes before the eof test so that a pending append's memo can be read back.
  auto changed = t->memo_changes.find(index);
  if (changed != t->memo_changes.end()) return changed->second;
  if (t->eof) return "";
  uint32_t block = 0;
  if (!ParseMemoPointer(t->record.data() + f.offset, f.length, &block))
    FailCorrupt("MEMO", t->name);
  std::string text;
  // Block 0 means the field has no memo, which is an empty text and not damage.
  if (block == 0) return text;
  MemoReader reader(t->dbt, kMemoWindow);
  if (!reader.Read(block, &text)) {
    // A failed read is told apart from a memo that was read but is not well formed, as only the
    // second is corruption.
    if (reader.ReadFailed()) FailRead("MEMO", t->memo_name);
    FailCorrupt("MEMO", t->memo_name);
  }
  return text;
}

// Blank fields and fields full of asterisks both give 0, and text after the leading number is
// ignored.
double FieldNumber(const std::string& name) {
  std::string text = Trimmed(FieldText(name));
  return text.empty() ? 0 : std::strtod(text.c_str(), nullptr);
}

bool FieldLogical(const std::string& name) {
  std::string text = FieldText(name);
  return !text.empty() && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
}

void ReplaceText(const std::string& name, const std::string& bytes) {
  int index = 0;
  Table* t = Writable(name, &index, "REPLACE");
  if (t == nullptr) return;
  const Field& f = t->layout.fields[static_cast<size_t>(index)];
  if (f.type == 'M') {
    // Only the text is kept here; the pointer in the record's bytes stays as it was until the
    // record is flushed.
    t->memo_changes[index] = bytes;
    t->record_changed = true;
    return;
  }
  Put(*t, f, StoredFieldBytes(f, bytes));
}

// Spares a copy of a long memo text. Other field types, unknown names and an empty slot go through
// the copying overload.
void ReplaceText(const std::string& name, std::string&& bytes) {
  Table* t = CurrentTable();
  const int index = t == nullptr ? -1 : t->layout.FieldIndex(name);
  if (index < 0 || t->layout.fields[static_cast<size_t>(index)].type != 'M') {
    ReplaceText(name, static_cast<const std::string&>(bytes));
    return;
  }
  int writable = 0;
  if (Writable(name, &writable, "REPLACE") == nullptr) return;
  // Moved only once Writable has agreed, so a replace that finds nothing to write leaves the
  // caller's text whole.
  t->memo_changes[index] = std::move(bytes);
  t->record_changed = true;
}

void ReplaceNumber(const std::string& name, double value) {
  int index = 0;
  Table* t = Writable(name, &index, "REPLACE");
  if (t == nullptr) return;
  const Field& f = t->layout.fields[static_cast<size_t>(index)];
  // Memo and logical fields are left unchanged without a report.
  if (f.type == 'M' || f.type == 'L') return;
  Put(*t, f, NumberText(value, f.length, f.decimals));
}

void ReplaceLogical(const std::string& name, bool value) {
  int index = 0;
  Table* t = Writable(name, &index, "REPLACE");
  if (t == nullptr) return;
  const Field& f = t->layout.fields[static_cast<size_t>(index)];
  if (f.type != 'L') return;
  Put(*t, f, value ? "T" : "F");
}

bool Deleted() {
  Table* t = CurrentTable();
  return t != nullptr && !t->eof && t->record[0] == kDeletedFlag;
}

long MarkedInFile(const Table& t, long first, long last, const char* operation) {
  // At least one record per piece, even if a record is longer than the piece. Records of 200 bytes
  // give 5242 per piece, so 6000 records take reads of 5242 and 758.
  const long per_piece = std::max(1L, static_cast<long>(kMarkedPiece / t.layout.record_length));
  std::string bytes;
  long marked = 0;
  for (long n = std::max(first, 1L); n <= last; n += per_piece) {
    const long records = std::min(per_piece, last - n + 1);
    bytes.resize(static_cast<size_t>(records * t.layout.record_length));
    const int64_t at =
        t.layout.header_length + static_cast<int64_t>(n - 1) * t.layout.record_length;
    const int64_t got = platform::Fs().ReadAt(t.dbf, at, bytes.data(), bytes.size());
    if (got < 0) FailRead(operation, t.name);
    if (got != static_cast<int64_t>(bytes.size())) FailCorrupt(operation, t.name);
    for (long i = 0; i < records; ++i) {
      if (bytes[static_cast<size_t>(i * t.layout.record_length)] == kDeletedFlag) ++marked;
    }
  }
  return marked;
}

void RequireExclusive(const Table& t, const char* operation) {
  if (!t.exclusive) FailExclusiveRequired(operation, t.name);
}

long MarkedCount(long first, long last) {
  Table* t = CurrentTable();
  if (t == nullptr) return 0;
  // Within the count the slot keeps, with no other node marking meanwhile.
  RequireExclusive(*t, "GOTO");
  // The flags are counted from the file, so a mark still held in memory must be written first or
  // it would be missed.
  FlushRecord(*t, "GOTO");
  return MarkedInFile(*t, first, std::min(last, static_cast<long>(t->count)), "GOTO");
}

void DeleteRecord() {
  Table* t = CurrentTable();
  if (t == nullptr || (t->eof && !t->append_pending)) return;
  if (!t->exclusive && !t->append_pending && t->locked_record != t->recno) {
    FailLockRequired("DELETE", t->name);
  }
  // Only the flag in the buffer changes; the record keeps its number and contents, and the mark
  // reaches the file at the next flush.
  t->record[0] = kDeletedFlag;
  t->record_changed = true;
}

}  // namespace tables
