// Taking up an interrupted load group. Only the records the group record
// names are looked at, at the numbers it gives them, and only the stored
// messages it names (the same name, size and record) are erased: a record or
// a message that merely looks like one of the group's is never taken for it.
#include "transfer/load_recovery.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "areas/commit_record.h"
#include "areas/load_record.h"
#include "library/activity_log.h"
#include "library/number_text.h"
#include "platform/files.h"
#include "tables/engine_error.h"
#include "tables/table_engine.h"
#include "transfer/stored_message.h"

namespace {

// A stored message named by the group record, read again.
struct Reread {
  StoredMessageFile file;
  MessageRecord record;
};

std::string HeaderField(std::string header) {
  header.resize(static_cast<size_t>(tables::FieldWidth("HEADER")), ' ');
  return header;
}

// The stored message m of the group when it is still there as the group took
// it: the same name, size and record.
std::optional<Reread> Find(const std::map<std::string, StoredMessageFile>& files,
                           const GroupMessage& m, bool keep_seenby) {
  auto at = files.find(m.name);
  if (at == files.end()) return std::nullopt;
  std::string bytes;
  if (ReadStoredMessage(at->second, &bytes) != platform::ReadResult::kRead) return std::nullopt;
  if (static_cast<int64_t>(bytes.size()) != m.file_size) return std::nullopt;
  MessageRecord record = TransformStoredMessage(std::move(bytes), keep_seenby);
  if (record.skipped || RecordIdentity(HeaderField(record.header), record.body) != m.record) {
    return std::nullopt;
  }
  return Reread{at->second, std::move(record)};
}

std::map<std::string, StoredMessageFile> StoredByName(const std::string& ckpath) {
  std::map<std::string, StoredMessageFile> files;
  for (StoredMessageFile& file : ListStoredMessages(ckpath)) files.emplace(file.name, file);
  return files;
}

// The messages of a committed group whose records stand in the base past
// its count, by the record's identity, each record standing for one message:
// only their stored messages may go. A record naming a message the base
// does not hold erases nothing. (The group's records follow its count in
// order, but a group taken up after a crash keeps only some of them.)
LoadGroup InBase(const LoadGroup& group) {
  const std::vector<std::string> names = {"HEADER", "BODY"};
  std::multiset<std::pair<int64_t, uint32_t>> records;
  tables::HoldHeader();
  const long count = tables::RecCount();
  for (long n = group.count + 1; n <= count; ++n) {
    std::vector<std::string> values;
    if (!tables::ReadRecordAt(n, names, &values)) continue;
    const FileIdentity identity = RecordIdentity(values[0], values[1]);
    records.emplace(identity.size, identity.crc);
  }
  tables::ReleaseHeader();
  LoadGroup in_base;
  in_base.count = group.count;
  for (const GroupMessage& m : group.messages) {
    const auto at = records.find({m.record.size, m.record.crc});
    if (at == records.end()) continue;
    records.erase(at);
    in_base.messages.push_back(m);
  }
  return in_base;
}

// Erases the stored messages of group that are still there as the group
// took them (Find); group holds only messages whose records are in the base.
void EraseNamed(const std::string& ckpath, const LoadGroup& group, bool keep_seenby) {
  const std::map<std::string, StoredMessageFile> files = StoredByName(ckpath);
  for (const GroupMessage& m : group.messages) {
    std::optional<Reread> found = Find(files, m, keep_seenby);
    if (found) EraseStoredMessage(found->file);
  }
}

enum class Fate {
  kKept,    // whole at its number
  kMended,  // torn at its number, written anew there
  kLeft,    // torn at its number, its stored message gone: left as it is
  kAgain,   // not in the base: its stored message is loaded again
};

// Record n's memo lies at or past the start of a later record's memo: a
// later append wrote its memo over it. Appends take the memo blocks in the
// order of the records, so a record's own memo lies before every later
// one's.
bool MemoWrittenOver(long n, long on_disk) {
  uint32_t block = 0;
  if (!tables::MemoBlockAt(n, "BODY", &block)) return false;
  for (long later = n + 1; later <= on_disk; ++later) {
    uint32_t theirs = 0;
    if (tables::MemoBlockAt(later, "BODY", &theirs) && theirs <= block) return true;
  }
  return false;
}

// Checks the group's records and mends the torn ones; the stored messages
// whose records are now in the base go into *in_base.
void MendGroup(const LoadGroup& group, bool keep_seenby,
               const std::map<std::string, StoredMessageFile>& files, LoadGroup* in_base,
               long* kept, long* mended) {
  tables::HoldHeader();
  const long count = tables::RecCount();
  const long on_disk = tables::RecordsOnDisk();
  const std::vector<std::string> names = {"HEADER", "BODY"};
  std::vector<Fate> fates(group.messages.size(), Fate::kAgain);
  long new_count = count;
  for (size_t i = 0; i < group.messages.size(); ++i) {
    const GroupMessage& m = group.messages[i];
    const long n = group.count + 1 + static_cast<long>(i);
    if (n > on_disk) break;  // nor any after it
    // Past the count, a record counts only right after the last one counted.
    if (n > count && n != new_count + 1) continue;
    std::vector<std::string> values;
    Fate fate = Fate::kAgain;
    if (tables::ReadRecordAt(n, names, &values)) {
      const uint32_t header_crc = HeaderCrc(values[0]);
      if (RecordIdentity(header_crc, values[0], values[1]) == m.record) {
        fate = Fate::kKept;
      } else if (header_crc == m.header_crc && MemoWrittenOver(n, on_disk)) {
        // The group's header with another memo, its blocks those of a later
        // record: they were written over by an append that trusted an old
        // next-free number. The same header with a memo of its own is
        // another node's record (a message crossposted or sent again),
        // which is not this program's to mend.
        fate = Find(files, m, keep_seenby) ? Fate::kMended : Fate::kLeft;
      }
      // else another node's record is there: this message was never
      // appended, or its record was written over after the crash
    } else {
      fate = Find(files, m, keep_seenby) ? Fate::kMended : Fate::kLeft;
    }
    // A torn record whose message is gone is not counted anew.
    if (fate == Fate::kAgain || (fate == Fate::kLeft && n > count)) continue;
    fates[i] = fate;
    if (n > count) new_count = n;
  }
  // The count covers every record kept or mended; what lies past it (the
  // records no longer counted, torn pieces) is cut off.
  if (new_count != count || on_disk != new_count) tables::SetRecordCount(new_count);
  in_base->count = group.count;
  for (size_t i = 0; i < group.messages.size(); ++i) {
    const GroupMessage& m = group.messages[i];
    const long n = group.count + 1 + static_cast<long>(i);
    if (fates[i] == Fate::kMended) {
      std::optional<Reread> found = Find(files, m, keep_seenby);
      tables::RewriteRecordAt(
          n, {{"HEADER", found->record.header}, {"BODY", std::move(found->record.body)}});
      ++*mended;
    } else if (fates[i] == Fate::kKept) {
      ++*kept;
    } else if (fates[i] == Fate::kLeft) {
      LOGIT(kLogLevel, "* MSGLOAD Record " + NumberPlain(n) + " is torn, its message gone");
    }
    if (fates[i] == Fate::kKept || fates[i] == Fate::kMended) in_base->messages.push_back(m);
  }
  tables::ReleaseHeader();
  tables::FlushToDisk();
}

}  // namespace

bool SettleInterruptedLoad(const std::string& ckpath, bool keep_seenby) {
  CommitRecord record;
  const RecordFound found = ReadCommitRecord(ckpath, kLoadRecord, &record);
  LoadGroup group;
  if (found == RecordFound::kNone) {
    // Only the temporary name: a record never put in place, written by this
    // program before any append.
    if (CommitRecordFilesPresent(ckpath, kLoadRecord) && !EraseCommitRecord(ckpath, kLoadRecord)) {
      tables::FailWrite("ERASE", ckpath + kLoadRecord.temporary);
    }
    return true;
  }
  if (found != RecordFound::kWhole || !ParseLoadGroup(record.lines, &group)) {
    LOGIT(kLogLevel,
          "* MSGLOAD Not loaded, the load record is damaged: " + ckpath + kLoadRecord.name);
    return false;
  }
  if (record.state == RecordState::kCommitted) {
    EraseNamed(ckpath, InBase(group), keep_seenby);
    EndLoadGroup(ckpath);
    return true;
  }
  LoadGroup in_base;
  long kept = 0, mended = 0;
  MendGroup(group, keep_seenby, StoredByName(ckpath), &in_base, &kept, &mended);
  WriteLoadGroup(ckpath, in_base, RecordState::kCommitted);
  EraseNamed(ckpath, in_base, keep_seenby);
  EndLoadGroup(ckpath);
  const long again = static_cast<long>(group.messages.size()) - kept - mended;
  LOGIT(kLogLevel, "* MSGLOAD Interrupted load of " + ckpath + " taken up: " + NumberPlain(kept) +
                       " records kept, " + NumberPlain(mended) + " mended, " + NumberPlain(again) +
                       " to load again");
  return true;
}
