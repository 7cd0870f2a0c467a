// The load group's record: its lines, the records' identities, and its
// writing and erasing with the failures that end the run.
#include "areas/load_record.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "library/crc32.h"
#include "library/string_helpers.h"
#include "platform/ascii_case.h"
#include "platform/files.h"
#include "tables/engine_error.h"

namespace {

// A record is one line "COUNT n", then for each message a line of six words: MESSAGE, name, file
// size, the two identity words and the header's checksum. Writer and parser must agree on that
// order, since ParseLoadGroup refuses a line with any other count of words.
constexpr char kCountWord[] = "COUNT";
constexpr char kMessageWord[] = "MESSAGE";

// The whole word must be a decimal number of zero or more: "12x" stops before its end, "-1" fails
// the sign test, and a number too large for int64_t sets r.ec. *out means nothing when the answer
// is false.
bool ParseWhole(const std::string& word, int64_t* out) {
  const char* end = word.data() + word.size();
  auto r = std::from_chars(word.data(), end, *out);
  return !word.empty() && r.ec == std::errc() && r.ptr == end && *out >= 0;
}

// A stored message's name as the listing of "*.msg" gives it: a plain name
// in the area directory, ending with ".MSG" in any letter case.
bool StoredMessageName(const std::string& name) {
  constexpr std::string_view kEnd = ".MSG";
  // At least one character must stand before the ending, so ".MSG" alone is refused, and so is a
  // name with a path or drive separator.
  if (name.size() <= kEnd.size() || name.find_first_of("\\/:") != std::string::npos) return false;
  return platform::AsciiUpper(name.substr(name.size() - kEnd.size())) == kEnd;
}

}  // namespace

uint32_t HeaderCrc(const std::string& header_field) { return Crc32(header_field); }

// The body's checksum carries on from header_crc, so the identity covers header and body as one
// run without joining them; a header of 200 bytes and a body of 1000 give the size 1200.
// header_crc must be that of the same header_field, which is not checked here.
FileIdentity RecordIdentity(uint32_t header_crc, const std::string& header_field,
                            const std::string& body) {
  return {static_cast<int64_t>(header_field.size() + body.size()), Crc32(body, header_crc)};
}

FileIdentity RecordIdentity(const std::string& header_field, const std::string& body) {
  return RecordIdentity(HeaderCrc(header_field), header_field, body);
}

std::string LoadGroupCountLine(long count) {
  return std::string(kCountWord) + " " + std::to_string(count);
}

std::string LoadGroupMessageLine(const GroupMessage& m) {
  // A line of some forty bytes, made in one piece.
  std::string line;
  line.reserve(64);
  line.append(kMessageWord).append(" ").append(RecordWord(m.name)).append(" ");
  line.append(std::to_string(m.file_size)).append(" ").append(IdentityWords(m.record));
  line.append(" ").append(HexWord(m.header_crc));
  return line;
}

std::vector<std::string> LoadGroupLines(const LoadGroup& group) {
  std::vector<std::string> lines;
  lines.reserve(group.messages.size() + 1);
  lines.push_back(LoadGroupCountLine(group.count));
  for (const GroupMessage& m : group.messages) lines.push_back(LoadGroupMessageLine(m));
  return lines;
}

// *group is assigned only once every line has parsed, so a refused record leaves it as it was. The
// count is not compared with the number of MESSAGE lines.
bool ParseLoadGroup(const std::vector<std::string>& lines, LoadGroup* group) {
  LoadGroup parsed;
  if (lines.empty()) return false;
  const std::vector<std::string> first = RecordWords(lines[0]);
  int64_t count = 0;
  if (first.size() != 2 || first[0] != kCountWord || !ParseWhole(first[1], &count)) return false;
  parsed.count = static_cast<long>(count);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> words = RecordWords(lines[i]);
    GroupMessage m;
    FileIdentity header;
    // The number of words is tested first, which keeps the indexes after it in range. The header's
    // checksum stands alone in the record, so a size of "0" is lent to ParseIdentityWords and only
    // the crc is kept.
    if (words.size() != 6 || words[0] != kMessageWord || !RecordWordText(words[1], &m.name) ||
        !StoredMessageName(m.name) || !ParseWhole(words[2], &m.file_size) ||
        !ParseIdentityWords(words[3], words[4], &m.record) ||
        !ParseIdentityWords("0", words[5], &header)) {
      return false;
    }
    m.header_crc = header.crc;
    parsed.messages.push_back(std::move(m));
  }
  *group = std::move(parsed);
  return true;
}

void WriteLoadGroup(const std::string& ckpath, const LoadGroup& group, RecordState state) {
  CommitRecord record;
  record.state = state;
  record.lines = LoadGroupLines(group);
  WriteLoadGroupRecord(ckpath, record);
}

// Returns normally only when the record was written; a failure goes to FailWrite.
void WriteLoadGroupRecord(const std::string& ckpath, const CommitRecord& record) {
  if (!WriteCommitRecord(ckpath, kLoadRecord, record)) {
    tables::FailWrite("FLUSH", ckpath + kLoadRecord.name);
  }
}

void EndLoadGroup(const std::string& ckpath) {
  const std::string dir = platform::HostPath(ckpath);
  // Flushed while the record still stands: were it erased first, a crash could lose both the
  // record and the directory changes it covers. The second flush makes the erasing itself last.
  if (!platform::Fs().SyncDirectory(dir)) tables::FailWrite("FLUSH", ckpath);
  // The record under the name it was written with (its temporary name is
  // gone with the rename): no look for other letter cases, which would read
  // the whole directory of stored messages at every group.
  if (!platform::EraseFile(ckpath + kLoadRecord.name) || !platform::Fs().SyncDirectory(dir)) {
    tables::FailWrite("ERASE", ckpath + kLoadRecord.name);
  }
}

// A record that is absent, torn or unparsable gives the default cover. A committed one with COUNT
// 120 and three messages gives 120, 3 and true.
tables::GroupCover LoadGroupCover(const std::string& ckpath) {
  CommitRecord record;
  LoadGroup group;
  if (ReadCommitRecord(ckpath, kLoadRecord, &record) != RecordFound::kWhole ||
      !ParseLoadGroup(record.lines, &group)) {
    return {};
  }
  return {group.count, static_cast<long>(group.messages.size()),
          record.state == RecordState::kCommitted};
}

// True with *kept empty means there was nothing to set aside; true with a name means the record
// now stands under that name.
bool SetAsideTornLoadRecord(const std::string& ckpath, std::string* kept, std::string* problem) {
  kept->clear();
  CommitRecord record;
  LoadGroup group;
  const RecordFound found = ReadCommitRecord(ckpath, kLoadRecord, &record);
  if (found == RecordFound::kNone ||
      (found == RecordFound::kWhole && ParseLoadGroup(record.lines, &group))) {
    return true;
  }
  // The first free number is taken, so no record kept earlier is overwritten: with VZLOAD.1 and
  // VZLOAD.2 there, the name is VZLOAD.3. A failed rename or flush ends the search instead of
  // trying the next number.
  for (int n = 1; n <= 9; ++n) {
    const std::string name = "VZLOAD." + std::to_string(n);
    if (platform::FileExists(ckpath + name)) continue;
    const std::string dir = platform::HostPath(ckpath);
    if (!platform::Fs().Rename(platform::OwnNameHostPath(ckpath, kLoadRecord.name),
                               platform::HostPathForCreate(ckpath + name)) ||
        !platform::Fs().SyncDirectory(dir)) {
      *problem = std::string(kLoadRecord.name) + " cannot be renamed to " + name;
      return false;
    }
    *kept = name;
    return true;
  }
  *problem = "every name from VZLOAD.1 to VZLOAD.9 is taken";
  return false;
}
