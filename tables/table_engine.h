// The table engine: dBASE III tables with memo files, open in numbered slots
// and shared with the other nodes through byte-range locks. Plain procedures
// over the current slot, as the system's programs use them.
//
// Failures that the system does not handle end the run with the standard error
// report (subsystem "DBF"): a failed open other than a refused one (code 1001,
// "Open error", with the DOS error code), a damaged table ("Corruption
// detected"), a write to an unlocked record of a shared table ("Lock
// required"), a failed create or write ("Create error", "Write error").
#ifndef VADIZOD_TABLES_TABLE_ENGINE_H_
#define VADIZOD_TABLES_TABLE_ENGINE_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace tables {

constexpr int kMaxSlot = 10;  // slots 1 to 10 (library/system_tables.h names those in use)

// --- Slots ------------------------------------------------------------------

void SelectSlot(int slot);
int CurrentSlot();
bool SlotInUse();  // the current slot holds a table

// --- Opening and closing ------------------------------------------------------

// Opens the table in the current slot, shared or exclusive; ".dbf" is added to
// a name without extension, the memo file opens with it. The slot's previous
// table is closed first. On success the first record is current. Returns
// false only when the open was refused because another program holds the
// table (OpenFailed() is then true and the slot stays empty); every other
// failure ends the run with the standard error report.
bool OpenTable(const std::string& name, bool exclusive);
// As OpenTable, for a table that another program may rename away: a table
// file that is not there is no failure but false, with OpenFailed() false.
bool OpenTableIfPresent(const std::string& name, bool exclusive);
// True after the last open of the current slot was refused.
bool OpenFailed();
// The records of a load group of this program that a kill or a power loss
// interrupted, as the group's record names them (areas/load_record.h): the
// `records` records after record `count`; flushed when the record says they
// reached the disk. None when there is no such group.
struct GroupCover {
  long count = 0;
  long records = 0;
  bool flushed = false;
  bool Holds(long n) const { return n > count && n - count <= records; }
};
// While on (off at start), opens of the current slot settle a tail that a
// power loss tore off the table: between two flushes the pages of the table
// and memo files reach the disk in any order, so the record count may have
// been written while the last records or their memos were not. Under the
// header lock, a count past the file's last whole record and the bytes past
// it are cut, and so are the last records whose memos did not reach the disk
// (past the memo file's end, or without their end before the next memo) as
// far as one interrupted append reaches: the records of this program's group
// (group) not flushed, and the last record, which another node appends one at
// a time, unless the group's record says it was flushed.
// The closing 1Ah and the memo file's next-free number are written again and
// flushed. Torn records beyond that reach are damage, not a torn tail: they
// are left as they stand, and reported (TornTail::Damaged()). Anything else
// that does not fit is "Corruption detected", as for every open.
void SetSettleTornTail(bool on, const GroupCover& group = {});
// The most a record count may lie past the file's end and still be taken for
// a torn tail.
constexpr long kTornTailReach = 4096;
// While on (off at start), opens of the current slot hold the table without
// using it: the table file is opened with every lock of its open and its
// header read, its count taken as it stands, and the memo file is left
// closed (it may be missing). No record may be read or written through such
// an open; it serves the settling of a change that moves the table's files.
void SetOpenTableFileOnly(bool on);
// What the last open of the current slot settled.
struct TornTail {
  long count_before = 0;  // the record count the table file held
  long count_after = 0;   // the count it holds now
  // The header's date of last update as the open found it, before any
  // settling wrote it: the year byte, the month, the day.
  int year_byte_before = 0, month_before = 0, day_before = 0;
  // The torn records left as they stand, beyond what one interrupted append
  // leaves: damaged_first to damaged_last, none when damaged_first is 0.
  long damaged_first = 0, damaged_last = 0;
  bool Settled() const { return count_after != count_before; }
  bool Damaged() const { return damaged_first > 0; }
};
TornTail SettledTornTail();
// Closes the current slot's table, writing a pending appended record first,
// and releases all its locks. Nothing happens in an empty slot.
void CloseTable();
// The open files of the current slot's table, for reading them beside the
// engine: a table held exclusively cannot be opened a second time where the
// host has share modes. False in an empty slot; *dbt is platform::kNoHandle
// for a table without a memo file.
bool CurrentTableFiles(platform::Handle* dbf, platform::Handle* dbt);
// Closes every slot (the program's end).
void CloseAll();

// --- Position ---------------------------------------------------------------

// Goes to record n; outside 1..count the table is past its end and fields read
// blank. A shared table re-reads its record count before taking n as past it.
void GoTo(long n);
long RecNo();
bool Eof();
// The number of records, marked ones included (a shared table re-reads it).
long RecCount();
// The date of last update in the current table's header, read from the file
// as it stands: the year byte as stored (years since 1900), the month and the
// day. False for an empty slot.
bool LastUpdate(int* year_byte, int* month, int* day);
// Moves n records (n may be negative), passing over marked records while the
// hide-deleted setting is on.
void Skip(long n = 1);
void SetHideDeleted(bool on);
bool HideDeleted();

// Ends the run with "Data width error" when a memo field of the current table
// is too narrow to hold every block number of its memo file: a pass asks
// before it changes anything that pointers would then be written for.
void RequireMemoWidths(const char* operation);

// --- Fields -----------------------------------------------------------------

bool HasField(const std::string& name);  // by name, any letter case
// The field's type letter (C, N, L, D, M) and width; ' ' and 0 for none.
char FieldType(const std::string& name);
int FieldWidth(const std::string& name);
// The field's bytes: a character field as stored (blanks kept, zero bytes
// kept), a memo field's text, a numeric or date field's digits, a logical
// field's letter. Blank past the end of the table.
std::string FieldText(const std::string& name);
double FieldNumber(const std::string& name);  // blank gives 0
bool FieldLogical(const std::string& name);   // T, t, Y, y
// Replaces a field. A character field is cut or blank-padded to its width and
// keeps any bytes; a memo field stores the text whole. Writing to a shared
// table needs the current record locked (or just appended), else "Lock required".
void ReplaceText(const std::string& name, const std::string& bytes);
// As above; a memo field takes the text over without a copy.
void ReplaceText(const std::string& name, std::string&& bytes);
void ReplaceNumber(const std::string& name, double value);
void ReplaceLogical(const std::string& name, bool value);
bool Deleted();  // the current record is marked
// The records among first to last (within the count) marked deleted, their
// flags read from the table file in large pieces, not a read per record; a
// pending appended record is written first. The current record stays. The
// table must be held exclusively: a shared one ends the run with "Exclusive
// required".
long MarkedCount(long first, long last);
void DeleteRecord();  // marks the current record

// --- Locks and appends --------------------------------------------------------

// Shared: releases the slot's record lock and tries once to lock the current
// record; true when granted. Exclusive: true.
bool LockRecord();
// Tries once to take the load lock of the current table (a write lock on a
// byte of its own, apart from the records and the share byte); true when
// granted. Held until the table is closed.
bool LockLoading();
// Appends a blank record, which becomes current. Shared: the record is kept in
// memory until it is complete and then written under the header lock, and it
// is left locked by this program. It is written by Commit or by the next move,
// lock, append or close.
void AppendBlank();
// Appends one record for each of *rows, rows[i][j] the text of the field
// names[j] (a name the table lacks is passed over), as AppendBlank, the
// replaces and Commit would append them one by one, but written
// together: all their memo blocks in one write, the memo file's next-free
// number, then each record with the closing 1Ah and the record count after
// it, as an append writes them, so that a kill leaves at most one record
// past the count.
// Shared: under the header lock, held already (HoldHeader) or taken for the
// moment; the last record is left locked by this program and becomes
// current. The rows' texts are used up.
void AppendRecords(const std::vector<std::string>& names,
                   std::vector<std::vector<std::string>>* rows);
// Ends the run as an append to the current table would, before anything is
// written, when its memo file's next-free number cannot be right: asked
// before a change that writes a record of its own first.
void CheckAppend();
// Writes a pending appended record and any changed record to the table files.
void Commit();
// Another node holds a table's header lock only for the moment of its own
// append, so a write that needs it retries every few milliseconds, without
// limit. Once such a wait has lasted a minute, and at each further minute,
// it hands the minutes waited (1, 2, ...) and the table's file name to the
// function set here; none is set at first.
using HeaderWaitLine = std::function<void(long minutes, const std::string& table)>;
void SetHeaderWaitLine(HeaderWaitLine line);
// Commits, then flushes the memo file and then the table file to the disk:
// what has been written survives a power loss once this returns. A failed
// flush ends the run with "Write error".
void FlushToDisk();
// Commits, then starts writing the two files to the disk without waiting for
// them, so that the next FlushToDisk has less left to wait for.
void StartFlushToDisk();

// --- Holding the header ------------------------------------------------------

// Shared: takes the header lock (waiting as an append does) and holds it
// until ReleaseHeader, so that no other node appends meanwhile and the
// slot's own appends are written one after another from the count read
// here. Exclusive: nothing to take. ReleaseHeader writes a pending record
// first.
void HoldHeader();
void ReleaseHeader();

// --- Checking and mending records in place ------------------------------------

// The whole records the table file holds by its size, which a power loss may
// leave above or below the record count.
long RecordsOnDisk();
// The whole records a file of the current table's layout holds at size.
long RecordsInSize(int64_t size);
// Reads the fields `names` of record n (1 to RecordsOnDisk(), also past the
// count) into *values, in that order: a character field's bytes as stored, a
// memo field's text. Never ends the run at damage: false when the record is
// torn, its deletion flag no blank or "*" (zeros of a page that never reached
// the disk, the old closing 1Ah), a memo pointer that is no number or holds
// a zero byte, or a memo
// that lies outside the memo file, has no end there or holds a whole block of
// zeros.
bool ReadRecordAt(long n, const std::vector<std::string>& names, std::vector<std::string>* values);
// The block the memo field `name` of record n (1 to RecordsOnDisk()) points
// at, as the table file holds it; false when the record has no such field,
// an empty memo, or a pointer that is no number.
bool MemoBlockAt(long n, const std::string& name, uint32_t* block);
// With the header held: makes record n (at most RecordsOnDisk() + 1) a
// live record holding `values` (field name, bytes) and blanks elsewhere, its
// memos written anew at the memo file's end, under record n's lock (waited
// for). The count is left as it is.
void RewriteRecordAt(long n, const std::vector<std::pair<std::string, std::string>>& values);
// With the header held: sets the record count to n (at most RecordsOnDisk()),
// with the closing 1Ah right after record n and the file ending there.
void SetRecordCount(long n);

// --- Copies and creation --------------------------------------------------------

// Copies the current table to a new table (".dbf", ".dbt") of the same
// structure, every record not hidden, in order, leaving out the records
// leave_out_first to leave_out_last (none by default); the source stays
// current and keeps its position, and is not changed.
void CopyTable(const std::string& to, long leave_out_first = 0, long leave_out_last = -1);
// Creates a new empty table of the current table's structure. Installed, it
// is written under temporary names and renamed into place, so that a table
// under its name is whole; otherwise it is written under its own names
// (files already there of this program's own are replaced), flushed and
// closed, for a caller that moves it into place itself.
void CopyStructure(const std::string& to, bool installed = true);
// Creates the empty structure table: FIELD_NAME C(10), FIELD_TYPE C(1),
// FIELD_LEN N(3), FIELD_DEC N(3). The new table is left open in the current
// slot (exclusively).
void CreateStructureTable(const std::string& name);
// Creates a table whose fields are the records of the structure table, in
// record order, replacing any files of the same names; left open in the
// current slot (exclusively).
void CreateFromStructure(const std::string& name, const std::string& structure);

}  // namespace tables

#endif  // VADIZOD_TABLES_TABLE_ENGINE_H_
