// The repair of a damaged table held by a TableCheck (tables/table_check.h):
// the damaged files copied byte for byte, and a new table in which every
// whole record keeps its number and every other one is replaced by a
// placeholder record, so that no record number changes.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tables/engine_error.h"
#include "tables/memo_file.h"
#include "tables/table_check.h"
#include "tables/table_state.h"
#include "tables/table_writer.h"

namespace tables {
namespace {

using platform::Fs;

// Files are copied, records read, in pieces of about this size.
constexpr int64_t kPiece = 4 << 20;
constexpr size_t kMemoWindow = 1 << 20;

// Copies the whole file from into the file at the host path to, made new
// before, and flushes it.
bool CopyFile(platform::Handle from, const std::string& to, std::string* problem) {
  platform::FileSystem& fs = Fs();
  platform::Handle h = platform::kNoHandle;
  if (fs.Open(to, platform::OpenMode::kReadWrite, &h) != platform::kDosOk) {
    *problem = to + " cannot be opened";
    return false;
  }
  const int64_t size = fs.Size(from);
  std::string piece;
  bool ok = size >= 0;
  for (int64_t at = 0; ok && at < size; at += kPiece) {
    piece.resize(static_cast<size_t>(std::min(kPiece, size - at)));
    ok = fs.ReadAt(from, at, piece.data(), piece.size()) == static_cast<int64_t>(piece.size()) &&
         fs.WriteAt(h, at, piece.data(), piece.size());
  }
  ok = ok && fs.Sync(h);
  fs.Close(h);
  if (!ok) *problem = to + " cannot be written and flushed";
  return ok;
}

}  // namespace

bool TableCheck::KeepCopies(const std::string& dbf_host, const std::string& dbt_host,
                            std::string* problem) const {
  if (table_ == nullptr) return false;
  if (!CopyFile(table_->dbf, dbf_host, problem)) return false;
  return table_->dbt == platform::kNoHandle || CopyFile(table_->dbt, dbt_host, problem);
}

bool TableCheck::WriteRepaired(const std::string& to_table, long count,
                               const Placeholder& placeholder, std::vector<long>* replaced,
                               std::vector<long>* flag_mended, std::string* problem) const {
  if (table_ == nullptr) return false;
  const Table& t = *table_;
  const Layout& layout = t.layout;
  const size_t record_length = static_cast<size_t>(layout.record_length);
  std::vector<const Field*> memo_fields;
  for (const Field& f : layout.fields) {
    if (f.type == 'M') memo_fields.push_back(&f);
  }
  TableWriter writer(TableFileName(to_table), layout, "REPAIR", Placement::kInPlace);
  MemoReader memos(t.dbt, memo_fields.empty() || t.dbt == platform::kNoHandle ? 0 : kMemoWindow);
  std::string record;
  std::vector<std::string> texts(memo_fields.size());
  std::vector<uint32_t> blocks(memo_fields.size());
  std::string pointer;
  for (long n = 1; n <= count; ++n) {
    // Whole: among the records the inspection looked at and found no fault
    // in, read again here, and every memo read to its end.
    bool whole = n <= records_ && damaged_.count(n) == 0;
    if (whole) {
      // A failed read is no damage: it ends the run with the report.
      const char* bytes = RecordAt(n, "REPAIR");
      whole = bytes != nullptr;
      if (whole) record.assign(bytes, record_length);
    }
    for (size_t i = 0; whole && i < memo_fields.size(); ++i) {
      const Field& f = *memo_fields[i];
      texts[i].clear();
      whole = ParseMemoPointer(record.data() + f.offset, f.length, &blocks[i]);
      if (whole && blocks[i] != 0) {
        whole = t.dbt != platform::kNoHandle && memos.Read(blocks[i], &texts[i]);
        // A memo that cannot be read may be whole: no placeholder for it.
        if (memos.ReadFailed()) FailRead("REPAIR", t.memo_name);
      }
    }
    if (whole) {
      for (size_t i = 0; i < memo_fields.size(); ++i) {
        const Field& f = *memo_fields[i];
        const uint32_t block = blocks[i] == 0 ? 0 : writer.AddMemo(texts[i]);
        if (!EncodeMemoPointer(block, f.length, &pointer)) {
          *problem = "the memo field " + f.name + " cannot hold block " + std::to_string(block);
          return false;
        }
        pointer.copy(record.data() + f.offset, static_cast<size_t>(f.length));
      }
      if (record[0] != kLiveFlag && record[0] != kDeletedFlag) {
        record[0] = kLiveFlag;  // as every reader takes it
        flag_mended->push_back(n);
      }
      writer.AddRecord(record.data());
      continue;
    }
    replaced->push_back(n);
    record.assign(record_length, ' ');
    for (const auto& [name, text] : placeholder(n)) {
      const int index = layout.FieldIndex(name);
      if (index < 0) continue;
      const Field& f = layout.fields[static_cast<size_t>(index)];
      if (f.type == 'M') {
        const uint32_t block = text.empty() ? 0 : writer.AddMemo(text);
        if (!EncodeMemoPointer(block, f.length, &pointer)) {
          *problem = "the memo field " + f.name + " cannot hold block " + std::to_string(block);
          return false;
        }
        pointer.copy(record.data() + f.offset, static_cast<size_t>(f.length));
      } else {
        std::string field = text.substr(0, static_cast<size_t>(f.length));
        field.resize(static_cast<size_t>(f.length), ' ');
        field.copy(record.data() + f.offset, field.size());
      }
    }
    writer.AddRecord(record.data());
  }
  // The new table becomes the base at a rename: it must be on the disk by
  // then.
  writer.Finish(true);
  return true;
}

}  // namespace tables
