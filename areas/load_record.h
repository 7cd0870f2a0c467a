// The load group's record: what the L pass writes into the area directory
// before a group of stored messages is appended to the message base, so that
// the run after a kill or a power loss knows exactly which records the group
// appended and which stored messages they came from. Its lines (COUNT, one
// MESSAGE a stored message) are given in areas/RECORDS.md.
//
// Follows 1, 3, 5 and 8 of the protocol (areas/change_driver.h), with erases
// of stored messages in place of moves: BEGUN is written and flushed before
// the first append, while the group's stored messages are all still there;
// COMMITTED once the group's records are flushed to the disk, then the stored
// messages are erased, the directory flushed, and the record erased. Its
// settling is the L pass's (transfer/load_recovery.h).
//
// A record's identity is taken over the HEADER field's bytes as the table
// stores them (blank-filled to the field's width) followed by the BODY text,
// so it names the record and its memo without the memo's block number, which
// is known only once the record is appended. The HEADER's own CRC-32 tells
// the group's record whose memo blocks another program wrote over from
// another node's record.
#ifndef VADIZOD_AREAS_LOAD_RECORD_H_
#define VADIZOD_AREAS_LOAD_RECORD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "areas/commit_record.h"
#include "library/file_identity.h"
#include "tables/table_engine.h"

struct GroupMessage {
  std::string name;         // the stored message's name in the area directory
  int64_t file_size = 0;    // its size as read whole
  FileIdentity record;      // the record it writes
  uint32_t header_crc = 0;  // the CRC-32 of its HEADER field's bytes
};

struct LoadGroup {
  long count = 0;  // the base's record count before the group's first record
  std::vector<GroupMessage> messages;
};

// The identity of a record holding header_field (the HEADER field's bytes as
// stored) and body (the BODY text); HeaderCrc is the header's part of it,
// which the record's sum goes on from.
uint32_t HeaderCrc(const std::string& header_field);
FileIdentity RecordIdentity(const std::string& header_field, const std::string& body);
FileIdentity RecordIdentity(uint32_t header_crc, const std::string& header_field,
                            const std::string& body);

// The record's own lines for group, and the group back from them (false for
// lines that are no load group). The lines are the COUNT line and then one
// line per message, each of them also made alone: a group that grows keeps
// its lines, made once. Lines naming anything but plain stored-message names
// in the area directory ("17.MSG") are no load group.
std::vector<std::string> LoadGroupLines(const LoadGroup& group);
std::string LoadGroupCountLine(long count);
std::string LoadGroupMessageLine(const GroupMessage& message);
bool ParseLoadGroup(const std::vector<std::string>& lines, LoadGroup* group);

// Writes the group's record in the area directory ckpath in the state given
// and makes it last (areas/commit_record.h); a failure ends the run with the
// standard error report before anything else is done.
void WriteLoadGroup(const std::string& ckpath, const LoadGroup& group, RecordState state);
// The same for a record whose lines are a group's, as LoadGroupLines makes them.
void WriteLoadGroupRecord(const std::string& ckpath, const CommitRecord& record);
// Once the group's stored messages are erased: flushes the directory, so that
// no erase lands after the record's, erases the record put in place by
// WriteLoadGroup and flushes the directory again. A failure ends the run with
// the standard error report.
void EndLoadGroup(const std::string& ckpath);

// The records of the area's interrupted load group as its whole record
// names them, for the torn-tail settling of the base
// (tables::SetSettleTornTail): flushed for a COMMITTED record. None when
// there is no whole record.
tables::GroupCover LoadGroupCover(const std::string& ckpath);

// A load group's record that is no whole record (cut, altered by hand, or
// naming a file that is no stored message) or cannot be read leaves every L
// pass alone in its area: the repair sets it aside under the kept name VZLOAD.n (n the lowest
// of 1 to 9 not taken), renamed, the directory flushed, so that the next L
// pass loads the area's stored messages (any that its group had loaded among
// them, which are then in the base twice). *kept gets the kept name; empty
// when there is no such record. False with *problem when it stays: every
// kept name taken, or the rename or flush failed.
bool SetAsideTornLoadRecord(const std::string& ckpath, std::string* kept, std::string* problem);

#endif  // VADIZOD_AREAS_LOAD_RECORD_H_
