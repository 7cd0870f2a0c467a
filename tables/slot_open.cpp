// Slots, and opening and closing tables in them under the share-mode locks:
// a shared open read-locks the share byte, an exclusive open write-locks it
// and every record byte. A refused lock is a refused open.
#include <algorithm>
#include <array>

#include "platform/files.h"
#include "tables/engine_error.h"
#include "tables/held_open.h"
#include "tables/little_endian.h"
#include "tables/lock_layout.h"
#include "tables/memo_file.h"
#include "tables/table_engine.h"
#include "tables/table_state.h"

namespace tables {
namespace {

using platform::Fs;

// Keeps one place per numbered slot for an open table, with the settings that the slot's next open
// obeys and the results it leaves. Calls that name no slot act on the current one, so a caller
// selects the slot and makes its settings before opening. An open first empties the slot, then
// builds the new table apart from it and moves it in once its files are read. The settings outlast
// a close and hold until they are changed.
struct Slots {
  std::array<std::unique_ptr<Table>, kMaxSlot + 1> tables;
  std::array<bool, kMaxSlot + 1> open_failed = {};
  std::array<bool, kMaxSlot + 1> settle_torn_tail = {};
  std::array<GroupCover, kMaxSlot + 1> settle_group = {};
  std::array<bool, kMaxSlot + 1> table_file_only = {};
  std::array<TornTail, kMaxSlot + 1> torn_tail = {};
  int current = 1;
};

Slots& TheSlots() {
  static Slots slots;
  return slots;
}

// With torn, a count that does not fit the file is left to the settling.
void ReadLayout(Table& t, bool torn) {
  platform::FileSystem& fs = Fs();
  char prefix[kPrefixSize];
  // A read that fails says nothing of the table: it is a read error, and
  // only what a read gives can be damage.
  const int64_t got = fs.ReadAt(t.dbf, 0, prefix, sizeof prefix);
  if (got < 0) FailRead("OPEN", t.name);
  if (got != kPrefixSize) FailCorrupt("OPEN", t.name);
  int64_t header_length = HeaderLengthOf(prefix);
  // The length is clamped at 0 because the buffer is made before the length is checked; a negative
  // one would turn into a huge size_t.
  std::string header(static_cast<size_t>(std::max<int64_t>(header_length, 0)), '\0');
  if (header_length < kPrefixSize + 1) FailCorrupt("OPEN", t.name);
  const int64_t got_header = fs.ReadAt(t.dbf, 0, header.data(), header.size());
  if (got_header < 0) FailRead("OPEN", t.name);
  if (got_header != header_length || !ParseHeader(header, &t.layout, &t.count)) {
    FailCorrupt("OPEN", t.name);
  }
  // The size is taken after the count: another node appending writes its
  // record before the count, so a count read first always fits the file.
  int64_t size = fs.Size(t.dbf);
  // The sum is taken in 64 bits, so a damaged count cannot wrap round and seem to fit. A header of
  // 130 bytes and 10 records of 50 need 630 bytes: a file of 629 is refused, a longer one passes.
  if (!torn &&
      t.layout.header_length + static_cast<int64_t>(t.count) * t.layout.record_length > size) {
    FailCorrupt("OPEN", t.name);
  }
}

void OpenMemo(Table& t) {
  if (!t.layout.HasMemo()) return;
  t.memo_name = MemoFileName(t.name);
  int error = Fs().Open(MemoHostPath(t.host_path), platform::OpenMode::kReadWrite, &t.dbt);
  if (error != platform::kDosOk) {
    CloseFiles(t);
    FailOpen("OPEN", t.memo_name, error, MemoHostPath(t.host_path));
  }
  // Read under an exclusive open, when no other node can append a memo and make the number kept
  // here stale. A shared open leaves memo_next_free as it was.
  if (t.exclusive && !ReadNextFree(t.dbt, &t.memo_next_free)) {
    CloseFiles(t);
    FailCorrupt("OPEN", t.memo_name);
  }
}

}  // namespace

std::unique_ptr<Table>& SlotPlace(int slot) { return TheSlots().tables[slot]; }

Table* CurrentTable() { return TheSlots().tables[TheSlots().current].get(); }

void SelectSlot(int slot) {
  // A number out of range is ignored and the old slot stays current, which keeps current a valid
  // index for the accessors here.
  if (slot >= 1 && slot <= kMaxSlot) TheSlots().current = slot;
}
int CurrentSlot() { return TheSlots().current; }
bool SlotInUse() { return CurrentTable() != nullptr; }
bool CurrentTableFiles(platform::Handle* dbf, platform::Handle* dbt) {
  const Table* t = CurrentTable();
  if (t == nullptr) return false;
  *dbf = t->dbf;
  *dbt = t->dbt;
  return true;
}
bool OpenFailed() { return TheSlots().open_failed[TheSlots().current]; }
void SetSettleTornTail(bool on, const GroupCover& group) {
  TheSlots().settle_torn_tail[TheSlots().current] = on;
  // Switching the settling off also drops the group, so none is left over from an earlier call.
  TheSlots().settle_group[TheSlots().current] = on ? group : GroupCover{};
}
void SetOpenTableFileOnly(bool on) { TheSlots().table_file_only[TheSlots().current] = on; }
TornTail SettledTornTail() { return TheSlots().torn_tail[TheSlots().current]; }

std::string TableFileName(const std::string& name) {
  size_t last = name.find_last_of("\\/:");
  // The search starts after the last separator, so a dot in a directory does not count as an
  // extension: C:\DATA.V2\CUST becomes C:\DATA.V2\CUST.dbf, while CUST.OLD stays as it is.
  size_t dot = name.find('.', last == std::string::npos ? 0 : last + 1);
  if (dot == std::string::npos) return name + ".dbf";
  return name;
}

std::string MemoFileName(const std::string& table_file) {
  size_t last = table_file.find_last_of("\\/:");
  size_t dot = table_file.rfind('.');
  if (dot == std::string::npos || (last != std::string::npos && dot < last))
    return table_file + ".dbt";
  // The first letter of the table's extension sets the case of the whole memo extension: CUST.DBF
  // gives CUST.DBT, cust.dbf gives cust.dbt, and Cust.Dbf gives Cust.DBT.
  bool upper =
      dot + 1 < table_file.size() && table_file[dot + 1] >= 'A' && table_file[dot + 1] <= 'Z';
  return table_file.substr(0, dot + 1) + (upper ? "DBT" : "dbt");
}

std::string MemoHostPath(const std::string& host_table) {
  return platform::HostPath(MemoFileName(host_table));
}

namespace {

enum class WhenMissing { kFails, kAnswersFalse };

bool Open(const std::string& name, bool exclusive, WhenMissing missing) {
  // The slot's former table is written out and closed before the new one is tried, so an open that
  // fails leaves the slot empty.
  CloseTable();
  Slots& slots = TheSlots();
  slots.open_failed[slots.current] = false;
  auto t = std::make_unique<Table>();
  t->name = TableFileName(name);
  t->exclusive = exclusive;
  platform::FileSystem& fs = Fs();
  std::string path;
  int error = 0;
  switch (OpenHeld([&t] { return platform::HostPath(t->name); },
                   exclusive ? platform::OpenMode::kExclusive : platform::OpenMode::kReadWrite,
                   exclusive, &t->dbf, &path, &error)) {
    case HeldOpen::kHeld:
      break;
    case HeldOpen::kRefused:
      slots.open_failed[slots.current] = true;
      return false;
    case HeldOpen::kFailed:
      // open_failed stays false here, so after a false answer OpenFailed tells a refused lock from
      // a missing file.
      if (error == platform::kDosFileNotFound && missing == WhenMissing::kAnswersFalse)
        return false;
      // There is no break: the switch relies on FailOpen not returning.
      FailOpen("OPEN", t->name, error, path);
    case HeldOpen::kLockFailed:
      FailOpen("OPEN", t->name, platform::kDosLockViolation);
  }
  t->host_path = path;
  const bool settle = slots.settle_torn_tail[slots.current];
  const bool file_only = slots.table_file_only[slots.current];
  ReadLayout(*t, settle || file_only);
  if (file_only) {
    // Held only: no record is read, the count is taken as it stands.
    slots.tables[slots.current] = std::move(t);
    return true;
  }
  OpenMemo(*t);
  TornTail& torn = slots.torn_tail[slots.current];
  // Both counts start out equal, and the date is read from the file before SettleTornTail runs, so
  // torn holds the state from before the settling even when there is nothing to settle.
  torn = TornTail{static_cast<long>(t->count), static_cast<long>(t->count)};
  unsigned char date[3] = {};
  if (fs.ReadAt(t->dbf, kDateOffset, date, sizeof date) != sizeof date) FailRead("OPEN", t->name);
  torn.year_byte_before = date[0];
  torn.month_before = date[1];
  torn.day_before = date[2];
  if (settle) SettleTornTail(*t, slots.settle_group[slots.current], &torn);
  // The table must be in its slot before GoTo, Eof, Deleted and Skip, which are given no table and
  // work on the current one.
  slots.tables[slots.current] = std::move(t);
  GoTo(1);
  if (HideDeleted() && !Eof() && Deleted()) Skip(1);
  return true;
}

}  // namespace

bool OpenTable(const std::string& name, bool exclusive) {
  return Open(name, exclusive, WhenMissing::kFails);
}

bool OpenTableIfPresent(const std::string& name, bool exclusive) {
  return Open(name, exclusive, WhenMissing::kAnswersFalse);
}

// Closes the files without writing the record held in memory; that is left to CloseTable, which
// flushes first.
Table::~Table() { CloseFiles(*this); }

void CloseFiles(Table& t) {
  platform::FileSystem& fs = Fs();
  if (t.dbt != platform::kNoHandle) fs.Close(t.dbt);
  if (t.dbf != platform::kNoHandle) fs.Close(t.dbf);
  // Clearing the handles makes a second call harmless: CloseTable closes the files, and the
  // destructor then comes through here again.
  t.dbt = platform::kNoHandle;
  t.dbf = platform::kNoHandle;
}

void CloseTable() {
  std::unique_ptr<Table>& place = SlotPlace(CurrentSlot());
  if (!place) return;
  // Taken out of the slot first: a failing write ends the run, and the end's
  // CloseAll must not write the same record again.
  std::unique_ptr<Table> t = std::move(place);
  FlushRecord(*t, "CLOSE");
  CloseFiles(*t);
}

void CloseAll() {
  // CloseTable works on the current slot, so each slot is selected in turn and the caller's choice
  // is put back at the end.
  int current = CurrentSlot();
  for (int slot = 1; slot <= kMaxSlot; ++slot) {
    SelectSlot(slot);
    CloseTable();
  }
  SelectSlot(current);
}

void RefreshCount(Table& t, const char* operation) {
  platform::FileSystem& fs = Fs();
  char bytes[4];
  if (fs.ReadAt(t.dbf, kCountOffset, bytes, sizeof bytes) != sizeof bytes)
    FailRead(operation, t.name);
  uint32_t count = GetLe32(bytes);
  // The size is asked for only when the count has changed, and after the count was read, for the
  // reason given in ReadLayout. A count that does not fit fails before t.count is touched.
  if (count != t.count) {
    int64_t size = fs.Size(t.dbf);
    if (t.layout.header_length + static_cast<int64_t>(count) * t.layout.record_length > size) {
      FailCorrupt(operation, t.name);
    }
    t.count = count;
  }
}

void LoadRecord(Table& t, long n, const char* operation) {
  t.record.resize(static_cast<size_t>(t.layout.record_length));
  // Records are numbered from 1: with a header of 130 bytes and records of 50, record 3 starts at
  // 230. The caller must keep n between 1 and the count, since n is not compared with it here.
  int64_t offset = t.layout.header_length + static_cast<int64_t>(n - 1) * t.layout.record_length;
  const int64_t got = Fs().ReadAt(t.dbf, offset, t.record.data(), t.record.size());
  if (got < 0) FailRead(operation, t.name);
  if (got != t.layout.record_length) FailCorrupt(operation, t.name);
  t.recno = n;
  t.eof = false;
}

void LoadPastEnd(Table& t) {
  // Stands a blank record in for the one after the last, so fields read there give spaces. An
  // empty table gets recno 1 with eof set.
  t.record.assign(static_cast<size_t>(t.layout.record_length), ' ');
  t.recno = static_cast<long>(t.count) + 1;
  t.eof = true;
  t.wanted_recno = 0;
}

}  // namespace tables
