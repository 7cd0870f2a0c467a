// A read-only inspection of a table file and its memo file: what the engine
// would meet as damage when it opens, reads or appends to the table, found
// and described instead of ending the run. The two files are opened for
// reading only and never written (the repair writes new files of its own,
// tables/table_repair.cpp). The table is held as a shared open holds it (a
// read lock on the share byte) and inspected under its header lock, taken
// as a read lock, so that no other node's append is half done while the
// table is read and none begins until the inspection is over; or, for a
// repair, held as an exclusive open holds it, which needs no header lock.
#ifndef VADIZOD_TABLES_TABLE_CHECK_H_
#define VADIZOD_TABLES_TABLE_CHECK_H_

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tables/dbf_header.h"
#include "tables/table_engine.h"

namespace tables {

struct Table;

// One thing found wrong with a table or its memo file.
struct TableFault {
  std::string what;      // its kind in one word, as the manual lists them (--check)
  bool in_memo = false;  // about the memo file rather than the table file
  long record = 0;       // the record it concerns; 0 for the file as a whole
  std::string text;      // what was found, and what the program does with it
};

enum class CheckOpen {
  kOpen,     // open for reading, the share byte read-locked
  kMissing,  // there is no table file of that name
  kRefused,  // another program holds the table exclusively: try again later
  kFailed,   // it cannot be opened; the DOS error in *dos_error
};

// The most faults of single records one inspection lists; the records beyond
// them are counted in one more fault ("more").
constexpr int kMostRecordFaults = 20;

class TableCheck {
 public:
  TableCheck();
  ~TableCheck();
  TableCheck(const TableCheck&) = delete;
  TableCheck& operator=(const TableCheck&) = delete;

  // Opens the table file at host_path (a host path, as platform::HostPath
  // gives it) for reading and read-locks its share byte, tried once; never
  // waits. With exclusive, the table is held as an exclusive open holds it
  // (its share byte, header and every record byte write-locked), so that no
  // other program reads or appends until Close; Inspect then needs no
  // header lock of its own.
  CheckOpen Open(const std::string& host_path, int* dos_error, bool exclusive = false);
  // Inspects the open table under its header lock, waiting in short steps
  // while another node holds it (for the moment of an append). With settles,
  // the program's opens of this table settle a torn tail (a message base),
  // group the records of this program's interrupted load group as the open
  // is given them (tables::SetSettleTornTail): a tail that such a settling
  // cuts back is one fault ("torn-tail"), and the records it cuts are not
  // looked at; torn records beyond its reach, which it leaves as they stand,
  // are one fault more ("damaged-tail") beside their own. Without settles a
  // count that does not fit the file is damage whatever the cause.
  std::vector<TableFault> Inspect(bool settles, const GroupCover& group = {});
  // After Inspect: the table's fields (none when its header cannot be read)
  // and the number of records that lie whole in the table file.
  const Layout& layout() const;
  long records() const { return records_; }
  // After Inspect: every record of 1 to records() that cannot be read whole
  // (a memo pointer that is no number, a memo past the memo file's end or
  // without its end), listed or not among the faults. A deletion flag that
  // is neither a blank nor "*" leaves the record whole (it reads as a
  // blank), and a memo that merely lies past the memo file's next free block
  // is whole.
  const std::set<long>& damaged() const { return damaged_; }
  // After Inspect: true when the memo file was opened (it may still be short
  // of its first block).
  bool HasMemoFile() const;
  // The bytes of field name of record n (1 to records()) as the file holds
  // them (a memo field: its block number); false when there is no such field
  // or record, or it cannot be read.
  bool FieldBytes(long n, const std::string& name, std::string* bytes) const;
  // Record n (1 to records()) is marked deleted; false when it is not, or
  // cannot be read. The deletion flags are those Inspect read.
  bool Marked(long n) const;
  // The records among first to last (within 1 to records()) marked
  // deleted, as Inspect read their flags.
  long MarkedCount(long first, long last) const;
  // The header's last-update date bytes (year since 1900, month, day); false
  // when they cannot be read.
  bool LastUpdate(int* year_byte, int* month, int* day) const;
  // Closes the files, which releases the locks; nothing happens when none is
  // open.
  void Close();

  // The repair of a table held exclusively and inspected
  // (tables/table_repair.cpp). KeepCopies copies the table file and, when
  // there is one, its memo file byte for byte into the files at the host
  // paths given (made new before, by the caller), and flushes them; false
  // with *problem when a read, a write or a flush failed.
  bool KeepCopies(const std::string& dbf_host, const std::string& dbt_host,
                  std::string* problem) const;
  // The field texts of the record that takes the place of record n, which
  // cannot be read whole: by field name, each character field's bytes, each
  // memo field's text; the fields not given are blank.
  using Placeholder = std::function<std::map<std::string, std::string>(long n)>;
  // Writes the table to_table (a DOS name, its files made new before, by the
  // caller) with the layout of this one and count records: each record that
  // lies whole here as it is, deletion flag and memos with it, under its own
  // number, a deletion flag that is neither a blank nor "*" made a blank;
  // each other one, and each past records(), replaced by its placeholder.
  // The new files are on the disk when it returns. The numbers of the
  // records replaced go to *replaced, those whose flag became a blank to
  // *flag_mended. False with *problem when a placeholder cannot be stored
  // (its memo field too narrow).
  bool WriteRepaired(const std::string& to_table, long count, const Placeholder& placeholder,
                     std::vector<long>* replaced, std::vector<long>* flag_mended,
                     std::string* problem) const;

 private:
  std::unique_ptr<Table> table_;
  long records_ = 0;
  bool exclusive_ = false;
  std::set<long> damaged_;
  // The bytes of record n (1 to records()), read with the records around it
  // in one piece and kept for the next ones asked for; nullptr when the file
  // ends before it. A read that fails ends the run with the report, of
  // operation.
  const char* RecordAt(long n, const char* operation) const;

  // The piece of records RecordAt read last: from piece_first_, piece_whole_
  // of them whole.
  mutable std::string piece_;
  mutable long piece_first_ = 0;
  mutable long piece_whole_ = 0;
  // The records Inspect read the deletion flags of (1 to flags_read_), and
  // those among them marked deleted, in order.
  long flags_read_ = 0;
  std::vector<long> marked_;
};

// The records of the table file at host_path (a host path) as it stands,
// read without opening it as a table and without a lock: the header's count,
// at most the whole records the file holds; 0 when there is no such file or
// its header cannot be read. For a count of a table that is left alone.
long RecordsAsTheyStand(const std::string& host_path);

// The records of the table open in the current slot that cannot be read
// whole, found as TableCheck::damaged() finds them (a memo pointer that is no
// number, a memo past the memo file's end or without its end), its files
// read beside the engine and never written; none for a table without memos.
// For a pass about to drop or copy records.
std::set<long> DamagedRecordsOfCurrentTable();

// The memo file's name for a table file's name, as the engine derives it
// (MESSAGES.DBF: MESSAGES.DBT).
std::string MemoNameOf(const std::string& table_file);

}  // namespace tables

#endif  // VADIZOD_TABLES_TABLE_CHECK_H_
