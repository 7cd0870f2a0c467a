// Front-to-back writing of a new table pair.
#include "tables/table_writer.h"

#include "platform/end_of_file.h"
#include "tables/engine_error.h"
#include "tables/memo_file.h"
#include "tables/table_state.h"
#include "tables/writing_name.h"

namespace tables {
namespace {

using platform::Fs;

// Buffers are written out once they hold this much: few, large writes.
constexpr size_t kFlushSize = 4 << 20;
// A run of stored memos at least this long is copied from its file inside the
// kernel (shorter runs join the buffer); a run is copied once it is as long
// as kLongestRun, so that the disk writes while the copy goes on.
constexpr size_t kShortestKernelCopy = 256 << 10;
constexpr size_t kLongestRun = 32 << 20;

}  // namespace

TableWriter::TableWriter(const std::string& table_file, const Layout& layout, const char* operation,
                         Placement placement)
    : table_file_(table_file), placement_(placement), operation_(operation), layout_(layout) {
  layout_.header_length =
      kPrefixSize + kDescriptorSize * static_cast<int64_t>(layout_.fields.size()) + 1;
  host_table_ = platform::HostPathForCreate(table_file_);
  const bool installed = placement_ == Placement::kInstalled;
  write_table_ = installed ? WritingName(host_table_) : host_table_;
  if (installed) HoldScratchFile(write_table_);
  int error = Fs().Create(write_table_, &dbf_);
  if (error != platform::kDosOk) FailCreate(operation_, table_file_, error, host_table_);
  if (layout_.HasMemo()) {
    memo_file_ = MemoFileName(table_file_);
    // Named exactly as the table's extension has it, never after a stale file
    // found in another letter case.
    host_memo_ = MemoFileName(host_table_);
    write_memo_ = installed ? WritingName(host_memo_) : host_memo_;
    if (installed) HoldScratchFile(write_memo_);
    error = Fs().Create(write_memo_, &dbt_);
    if (error != platform::kDosOk) {
      Fs().Close(dbf_);
      dbf_ = platform::kNoHandle;
      FailCreate(operation_, memo_file_, error, host_memo_);
    }
    memo_buffer_ = NewMemoFileHeader();
    // Written in place, the files are made files of the area's change:
    // their other letter cases are those its listing holds.
    if (!installed) platform::EraseHeldOtherLetterCases(host_memo_);
  }
  table_buffer_ = EncodeHeader(layout_, 0);
  table_buffer_.reserve(kFlushSize + static_cast<size_t>(layout_.record_length));
}

TableWriter::~TableWriter() {
  if (dbt_ != platform::kNoHandle) Fs().Close(dbt_);
  if (dbf_ != platform::kNoHandle) Fs().Close(dbf_);
  // A writer given up before its renames (a fault confined to an area
  // unwound it) leaves no file under its writing names.
  if (placement_ == Placement::kInstalled) {
    for (const std::string& name : {write_table_, write_memo_}) {
      if (name.empty()) continue;
      if (!done_) Fs().Erase(name);
      LetGoOfScratchFile(name);
    }
  }
}

uint32_t TableWriter::AddMemo(std::string_view text) {
  if (text.empty()) return 0;
  EndRun();
  uint32_t block = next_free_;
  size_t start = memo_buffer_.size();
  memo_buffer_.append(text);
  memo_buffer_.append(kMemoEnd);
  uint32_t blocks = MemoBlocks(text.size());
  memo_buffer_.resize(start + static_cast<size_t>(blocks) * kMemoBlockSize, '\0');
  if (static_cast<int64_t>(next_free_) + blocks > kLastMemoBlock) FailWrite(operation_, memo_file_);
  next_free_ += blocks;
  if (memo_buffer_.size() >= kFlushSize) FlushMemo();
  return block;
}

uint32_t TableWriter::AddStoredMemo(std::string_view stored, platform::Handle source,
                                    int64_t source_offset) {
  if (stored.empty()) return 0;
  bool follows = source == run_source_ &&
                 source_offset == run_offset_ + static_cast<int64_t>(run_.size()) &&
                 stored.data() == run_.data() + run_.size();
  if (!follows) {
    EndRun();
    run_ = stored.substr(0, 0);
    run_source_ = source;
    run_offset_ = source_offset;
  }
  run_ = std::string_view(run_.data(), run_.size() + stored.size());
  uint32_t block = next_free_;
  const int64_t blocks = static_cast<int64_t>(stored.size()) / kMemoBlockSize;
  if (next_free_ + blocks > kLastMemoBlock) FailWrite(operation_, memo_file_);
  next_free_ += static_cast<uint32_t>(blocks);
  if (run_.size() >= kLongestRun) EndRun();
  return block;
}

void TableWriter::EndRun() {
  if (run_.empty()) return;
  if (run_.size() < kShortestKernelCopy) {
    memo_buffer_.append(run_);
    if (memo_buffer_.size() >= kFlushSize) FlushMemo();
  } else {
    if (!memo_buffer_.empty()) FlushMemo();
    if (!Fs().CopyRange(run_source_, run_offset_, dbt_, memo_offset_,
                        static_cast<int64_t>(run_.size()))) {
      FailWrite(operation_, memo_file_);
    }
    Fs().StartWriteback(dbt_, memo_offset_, static_cast<int64_t>(run_.size()));
    memo_offset_ += static_cast<int64_t>(run_.size());
  }
  run_ = std::string_view();
  run_source_ = platform::kNoHandle;
}

void TableWriter::AddRecord(const char* record) {
  table_buffer_.append(record, static_cast<size_t>(layout_.record_length));
  ++count_;
  if (table_buffer_.size() >= kFlushSize) FlushTable();
}

void TableWriter::WriteOut(platform::Handle h, const std::string& file, std::string* buffer,
                           int64_t* offset) {
  if (!Fs().WriteAt(h, *offset, buffer->data(), buffer->size())) FailWrite(operation_, file);
  Fs().StartWriteback(h, *offset, static_cast<int64_t>(buffer->size()));
  *offset += static_cast<int64_t>(buffer->size());
  buffer->clear();
}

void TableWriter::FlushTable() { WriteOut(dbf_, table_file_, &table_buffer_, &table_offset_); }
void TableWriter::FlushMemo() { WriteOut(dbt_, memo_file_, &memo_buffer_, &memo_offset_); }

void TableWriter::Finish(bool sync) {
  platform::FileSystem& fs = Fs();
  // The memo file first, then the records, then the count that makes them
  // part of the table.
  if (dbt_ != platform::kNoHandle) {
    EndRun();
    FlushMemo();
    if (!WriteNextFree(dbt_, next_free_)) FailWrite(operation_, memo_file_);
    if (sync && !fs.Sync(dbt_)) FailWrite(operation_, memo_file_);
  }
  table_buffer_ += platform::kEndOfFile;
  FlushTable();
  std::string date_and_count = EncodeDateAndCount(count_);
  if (!fs.WriteAt(dbf_, kDateOffset, date_and_count.data(), date_and_count.size())) {
    FailWrite(operation_, table_file_);
  }
  if (sync && !fs.Sync(dbf_)) FailWrite(operation_, table_file_);
  const bool has_memo = dbt_ != platform::kNoHandle;
  if (has_memo) fs.Close(dbt_);
  fs.Close(dbf_);
  dbt_ = platform::kNoHandle;
  dbf_ = platform::kNoHandle;
  if (placement_ != Placement::kInstalled) return;
  // The memo file first: the table file's name is the sign that a table is
  // there. Its name is on the disk before the table file's is given: names
  // not yet flushed may reach the disk in any order.
  if (has_memo && !fs.Rename(write_memo_, host_memo_)) {
    FailCreate(operation_, memo_file_, platform::kDosAccessDenied);
  }
  if (has_memo && sync && !fs.SyncDirectory(DirectoryOf(host_table_))) {
    FailWrite(operation_, memo_file_);
  }
  if (!fs.Rename(write_table_, host_table_)) {
    FailCreate(operation_, table_file_, platform::kDosAccessDenied);
  }
  done_ = true;  // nothing is left under the writing names
  LetGoOfScratchFile(write_table_);
  LetGoOfScratchFile(write_memo_);
  if (has_memo) platform::EraseOtherLetterCases(host_memo_);
  // The new names last only once their directory is on the disk: a message
  // loaded into the new table and then erased must not outlive its name.
  if (sync && !fs.SyncDirectory(DirectoryOf(host_table_))) FailWrite(operation_, table_file_);
}

}  // namespace tables
