// Copies and creation: the compacted copy of a table, an empty copy of its
// structure, the structure table and a table made from one.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/ascii_case.h"
#include "platform/files.h"
#include "tables/engine_error.h"
#include "tables/memo_file.h"
#include "tables/table_engine.h"
#include "tables/table_state.h"
#include "tables/table_writer.h"

namespace tables {
namespace {

using platform::Fs;

// The source is read in pieces of about this size, its memos through a
// window of this size.
constexpr int64_t kReadPiece = 4 << 20;
constexpr size_t kMemoWindow = 1 << 20;

Layout StructureLayout() {
  Layout layout;
  BuildLayout({{"FIELD_NAME", 'C', 10, 0, 0},
               {"FIELD_TYPE", 'C', 1, 0, 0},
               {"FIELD_LEN", 'N', 3, 0, 0},
               {"FIELD_DEC", 'N', 3, 0, 0}},
              &layout);
  return layout;
}

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void OpenCreated(const std::string& name) {
  if (!OpenTable(name, true))
    FailCreate("CREATE", TableFileName(name), platform::kDosSharingViolation);
}

// The fields that the records of a structure table describe.
std::vector<Field> ReadStructure(const std::string& structure) {
  std::string file = TableFileName(structure);
  platform::Handle h = platform::kNoHandle;
  int error = Fs().Open(platform::HostPath(file), platform::OpenMode::kRead, &h);
  if (error != platform::kDosOk) FailOpen("CREATE", file, error);
  int64_t size = Fs().Size(h);
  std::string bytes(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  bool read = Fs().ReadAt(h, 0, bytes.data(), bytes.size()) == size;
  Fs().Close(h);
  Layout layout;
  uint32_t count = 0;
  if (!read || size < kPrefixSize || HeaderLengthOf(bytes.data()) > size ||
      !ParseHeader(bytes.substr(0, static_cast<size_t>(HeaderLengthOf(bytes.data()))), &layout,
                   &count) ||
      layout.header_length + static_cast<int64_t>(count) * layout.record_length > size) {
    FailCorrupt("CREATE", file);
  }
  int name_at = layout.FieldIndex("FIELD_NAME"), type_at = layout.FieldIndex("FIELD_TYPE");
  int len_at = layout.FieldIndex("FIELD_LEN"), dec_at = layout.FieldIndex("FIELD_DEC");
  if (name_at < 0 || type_at < 0 || len_at < 0) FailCorrupt("CREATE", file);
  auto text = [&](const char* record, int index) {
    const Field& f = layout.fields[static_cast<size_t>(index)];
    return Trimmed(std::string(record + f.offset, static_cast<size_t>(f.length)));
  };
  std::vector<Field> fields;
  for (uint32_t i = 0; i < count; ++i) {
    const char* record =
        bytes.data() + layout.header_length + static_cast<int64_t>(i) * layout.record_length;
    if (record[0] == kDeletedFlag) continue;
    Field f;
    f.name = text(record, name_at);
    std::string type = text(record, type_at);
    f.type = type.empty() ? ' ' : platform::AsciiUpper(type[0]);
    f.length = std::atoi(text(record, len_at).c_str());
    f.decimals = dec_at < 0 ? 0 : std::atoi(text(record, dec_at).c_str());
    fields.push_back(f);
  }
  return fields;
}

}  // namespace

void CopyTable(const std::string& to, long leave_out_first, long leave_out_last) {
  Table* t = CurrentTable();
  if (t == nullptr) return;
  FlushRecord(*t, "COPY");
  if (!t->exclusive) RefreshCount(*t, "COPY");
  const Layout& layout = t->layout;
  TableWriter writer(TableFileName(to), layout, "COPY", Placement::kInPlace);
  std::vector<int> memo_fields;
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    if (layout.fields[i].type == 'M') memo_fields.push_back(static_cast<int>(i));
  }
  // A memo field too narrow for a block number would lose or garble the
  // copy's pointers: the copy is refused before its files are made.
  RequireMemoWidths("COPY");
  MemoReader memos(t->dbt, memo_fields.empty() ? 0 : kMemoWindow);
  // The memos are found in place in the mapped memo file, and those stored
  // as the copy would write them are copied as they are: memos that follow
  // one another there, as they do in a base written by appends, are copied
  // together inside the kernel, and only their pointers change.
  if (!memo_fields.empty()) memos.MapFile(Fs().Size(t->dbt));
  std::string_view stored;
  int64_t per_piece = std::max<int64_t>(1, kReadPiece / layout.record_length);
  std::string piece;
  std::string scratch;
  std::string_view text;
  std::string pointer;
  for (int64_t first = 0; first < t->count; first += per_piece) {
    int64_t records = std::min<int64_t>(per_piece, t->count - first);
    piece.resize(static_cast<size_t>(records * layout.record_length));
    int64_t offset = layout.header_length + first * layout.record_length;
    // A read that fails says nothing of the table; records missing from
    // the file where its count puts them do.
    const int64_t got = Fs().ReadAt(t->dbf, offset, piece.data(), piece.size());
    if (got < 0) FailRead("COPY", t->name);
    if (got != static_cast<int64_t>(piece.size())) FailCorrupt("COPY", t->name);
    for (int64_t r = 0; r < records; ++r) {
      char* record = piece.data() + r * layout.record_length;
      const int64_t number = first + r + 1;
      if (number >= leave_out_first && number <= leave_out_last) continue;
      if (HideDeleted() && record[0] == kDeletedFlag) continue;
      for (int index : memo_fields) {
        const Field& f = layout.fields[static_cast<size_t>(index)];
        uint32_t block = 0;
        if (!ParseMemoPointer(record + f.offset, f.length, &block)) FailCorrupt("COPY", t->name);
        if (block != 0) {
          if (!memos.View(block, &text, &scratch, &stored)) {
            if (memos.ReadFailed()) FailRead("COPY", t->memo_name);
            FailCorrupt("COPY", t->memo_name);
          }
          int64_t at = static_cast<int64_t>(block) * kMemoBlockSize;
          block = stored.empty() || text.empty() ? writer.AddMemo(text)
                                                 : writer.AddStoredMemo(stored, t->dbt, at);
        }
        if (!EncodeMemoPointer(block, f.length, &pointer)) FailDataWidth("COPY", t->name);
        pointer.copy(record + f.offset, static_cast<size_t>(f.length));
      }
      writer.AddRecord(record);
    }
  }
  // The copy becomes the base at a rename: it must be on the disk by then.
  writer.Finish(true);
}

void CopyStructure(const std::string& to, bool installed) {
  Table* t = CurrentTable();
  if (t == nullptr) return;
  TableWriter writer(TableFileName(to), t->layout, "COPY",
                     installed ? Placement::kInstalled : Placement::kInPlace);
  writer.Finish(true);
}

void CreateStructureTable(const std::string& name) {
  CloseTable();
  TableWriter writer(TableFileName(name), StructureLayout(), "CREATE", Placement::kInstalled);
  writer.Finish(true);
  OpenCreated(name);
}

void CreateFromStructure(const std::string& name, const std::string& structure) {
  CloseTable();
  Layout layout;
  if (!BuildLayout(ReadStructure(structure), &layout)) {
    FailCreate("CREATE", TableFileName(name), platform::kDosGeneralFailure);
  }
  TableWriter writer(TableFileName(name), layout, "CREATE", Placement::kInstalled);
  writer.Finish(true);
  OpenCreated(name);
}

}  // namespace tables
