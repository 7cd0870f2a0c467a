// Writes a whole new table pair (.dbf and, with a memo field, .dbt) front to
// back through large buffers: the copy of a compaction, a copied structure, a
// table created from a structure table. Any files of the same names are
// replaced.
#ifndef VADIZOD_TABLES_TABLE_WRITER_H_
#define VADIZOD_TABLES_TABLE_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "tables/dbf_header.h"

namespace tables {

// How the new files take their names.
enum class Placement {
  // Written under their own names (the compacted copy, whose names the
  // trim's commit looks after).
  kInPlace,
  // Written complete under temporary names and then renamed into place, the
  // memo file first: a kill at any moment leaves no part of a table under
  // its name, so a table that is there is whole (a new message base, the
  // template, the structure table).
  kInstalled,
};

class TableWriter {
 public:
  // Creates the files (ends the run with "Create error" when it cannot).
  TableWriter(const std::string& table_file, const Layout& layout, const char* operation,
              Placement placement);
  ~TableWriter();
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  // Writes a memo at the memo file's next block; returns that block number.
  uint32_t AddMemo(std::string_view text);
  // As AddMemo, for a memo given as the blocks that another memo file holds
  // at source_offset of source, exactly as AddMemo would write them (see
  // MemoReader::View); stored must stay valid until Finish. Memos that lie
  // one after another there are copied together, a long run of them inside
  // the kernel.
  uint32_t AddStoredMemo(std::string_view stored, platform::Handle source, int64_t source_offset);
  // Adds one record of the layout's record length.
  void AddRecord(const char* record);
  // Writes what is buffered, the closing 1Ah, the count and the next-free
  // number, flushes the files to the disk when sync is asked, and closes them;
  // a table renamed into place then has its directory flushed too.
  void Finish(bool sync);

 private:
  // Writes a file's buffer at its offset, which moves on past it, and
  // starts the buffer's writeback; FlushTable and FlushMemo for the two files.
  void WriteOut(platform::Handle h, const std::string& file, std::string* buffer, int64_t* offset);
  void FlushTable();
  void FlushMemo();
  // Writes the run of stored memos not yet written: a short one through the
  // memo buffer, a long one copied from its file.
  void EndRun();

  std::string table_file_;
  std::string memo_file_;
  Placement placement_;
  // The host names the files get, and (kInstalled) the ones they are written under.
  std::string host_table_;
  std::string host_memo_;
  std::string write_table_;
  std::string write_memo_;
  bool done_ = false;  // (kInstalled) renamed into place
  const char* operation_;
  Layout layout_;
  platform::Handle dbf_ = platform::kNoHandle;
  platform::Handle dbt_ = platform::kNoHandle;
  std::string table_buffer_;
  std::string memo_buffer_;
  int64_t table_offset_ = 0;  // where table_buffer_ goes
  int64_t memo_offset_ = 0;
  uint32_t count_ = 0;
  uint32_t next_free_ = 1;
  // The run of stored memos that follows what memo_buffer_ holds.
  std::string_view run_;
  platform::Handle run_source_ = platform::kNoHandle;
  int64_t run_offset_ = 0;
};

}  // namespace tables

#endif  // VADIZOD_TABLES_TABLE_WRITER_H_
