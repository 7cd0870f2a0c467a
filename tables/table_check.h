// A read-only inspection of a table file and its memo file: what the engine
// would meet as damage when it opens, reads or appends to the table, found
// and described instead of ending the run. The files are opened for reading
// only and never written. The table is held as a shared open holds it (a read
// lock on the share byte) and inspected under its header lock, taken as a
// read lock: no other node's append is half done while the table is read, and
// none begins until the inspection is over.
#ifndef VADIZOD_TABLES_TABLE_CHECK_H_
#define VADIZOD_TABLES_TABLE_CHECK_H_

#include <memory>
#include <string>
#include <vector>

#include "tables/dbf_header.h"

namespace tables {

struct Table;

// One thing found wrong with a table or its memo file.
struct TableFault {
  std::string what;      // its kind in one word, as tables/FORMAT.md lists them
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
  // waits.
  CheckOpen Open(const std::string& host_path, int* dos_error);
  // Inspects the open table under its header lock, waiting in short steps
  // while another node holds it (for the moment of an append). With settles,
  // the program's opens of this table settle a torn tail (a message base):
  // a tail that such a settling cuts back is one fault ("torn-tail"), and the
  // records it cuts are not looked at. Without it a count that does not fit
  // the file is damage whatever the cause.
  std::vector<TableFault> Inspect(bool settles);
  // After Inspect: the table's fields (none when its header cannot be read)
  // and the number of records that lie whole in the table file.
  const Layout& layout() const;
  long records() const { return records_; }
  // The bytes of field name of record n (1 to records()) as the file holds
  // them (a memo field: its block number); false when there is no such field
  // or record, or it cannot be read.
  bool FieldBytes(long n, const std::string& name, std::string* bytes) const;
  // Record n (1 to records()) is marked deleted; false when it is not, or
  // cannot be read.
  bool Marked(long n) const;
  // The header's last-update date bytes (year since 1900, month, day); false
  // when they cannot be read.
  bool LastUpdate(int* year_byte, int* month, int* day) const;
  // Closes the files, which releases the locks; nothing happens when none is
  // open.
  void Close();

 private:
  std::unique_ptr<Table> table_;
  long records_ = 0;
};

// The memo file's name for a table file's name, as the engine derives it
// (MESSAGES.DBF: MESSAGES.DBT).
std::string MemoNameOf(const std::string& table_file);

}  // namespace tables

#endif  // VADIZOD_TABLES_TABLE_CHECK_H_
