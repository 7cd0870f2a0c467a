// The repair of a damaged table held by a TableCheck (tables/table_check.h):
// the damaged files copied byte for byte, and a new table in which every
// whole record keeps its number and every other one is replaced by a
// placeholder record, so that no record number changes.
#include <algorithm>
#include <string>
#include <string_view>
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
  // Copied inside the kernel where the host can, as a compaction's runs of
  // memos are.
  bool ok = size >= 0 && (size == 0 || fs.CopyRange(from, 0, h, 0, size));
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
  const bool memos_read = !memo_fields.empty() && t.dbt != platform::kNoHandle;
  MemoReader memos(t.dbt, memos_read ? kMemoWindow : 0);
  // As in a compaction, the memos are found in place in the mapped memo
  // file (held exclusively, it cannot shrink), and those stored as the new
  // file would hold them are copied as they are, runs of them inside the
  // kernel.
  if (memos_read) memos.MapFile(Fs().Size(t.dbt));
  TableWriter writer(TableFileName(to_table), layout, "REPAIR", Placement::kInPlace);
  std::string record;
  // Each memo field's memo: its text (when it is not taken as stored), its
  // blocks as stored, and where they lie.
  std::vector<std::string> texts(memo_fields.size());
  std::vector<std::string> scratch(memo_fields.size());
  std::vector<std::string_view> stored(memo_fields.size());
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
      stored[i] = std::string_view();
      whole = ParseMemoPointer(record.data() + f.offset, f.length, &blocks[i]);
      if (whole && blocks[i] != 0) {
        std::string_view text;
        whole =
            t.dbt != platform::kNoHandle && memos.View(blocks[i], &text, &scratch[i], &stored[i]);
        // A memo that cannot be read may be whole: no placeholder for it.
        if (memos.ReadFailed()) FailRead("REPAIR", t.memo_name);
        // The view lasts only until the next one, the stored blocks as long
        // as the mapping.
        if (stored[i].empty() || text.empty()) {
          texts[i].assign(text);
          stored[i] = std::string_view();
        }
      }
    }
    if (whole) {
      for (size_t i = 0; i < memo_fields.size(); ++i) {
        const Field& f = *memo_fields[i];
        const uint32_t block =
            blocks[i] == 0 ? 0
            : stored[i].empty()
                ? writer.AddMemo(texts[i])
                : writer.AddStoredMemo(stored[i], t.dbt,
                                       static_cast<int64_t>(blocks[i]) * kMemoBlockSize);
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
