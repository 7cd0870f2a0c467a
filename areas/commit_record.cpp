// Writing, reading and erasing commit records (areas/commit_record.h).
#include "areas/commit_record.h"

#include "library/crc32.h"
#include "library/string_helpers.h"
#include "platform/files.h"

namespace {

constexpr char kFormatLine[] = "VADIZOD COMMIT RECORD 1";
constexpr char kKindWord[] = "KIND";
constexpr char kStateWord[] = "STATE";
constexpr char kBegun[] = "BEGUN";
constexpr char kCommitted[] = "COMMITTED";
constexpr char kCrcWord[] = "CRC";
constexpr char kLineEnd[] = "\r\n";
// No record of any kind comes near this; a larger file under a record's name
// is no record.
constexpr int64_t kLargestRecord = 64 << 20;

// The lines of bytes that end with CR LF each, the last one too; false when
// they do not.
bool SplitLines(std::string_view bytes, std::vector<std::string_view>* lines) {
  while (!bytes.empty()) {
    const size_t end = bytes.find(kLineEnd);
    if (end == std::string_view::npos) return false;
    lines->push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 2);
  }
  return true;
}

// A record's names are this program's own, made in upper case: looked up
// without listing the directory of stored messages at every group.
std::string HostName(const std::string& dir, const char* name) {
  return platform::OwnNameHostPath(dir, name);
}

bool Exists(const std::string& dir, const char* name) {
  return platform::Fs().Exists(HostName(dir, name));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string EncodeCommitRecord(const RecordKind& kind, const CommitRecord& record) {
  std::string bytes;
  bytes.append(kFormatLine).append(kLineEnd);
  bytes.append(kKindWord).append(" ").append(kind.kind).append(kLineEnd);
  bytes.append(kStateWord)
      .append(" ")
      .append(record.state == RecordState::kBegun ? kBegun : kCommitted)
      .append(kLineEnd);
  for (const std::string& line : record.lines) bytes.append(line).append(kLineEnd);
  const uint32_t crc = Crc32(bytes);
  bytes.append(kCrcWord).append(" ").append(HexWord(crc)).append(kLineEnd);
  return bytes;
}

RecordFound DecodeCommitRecord(const RecordKind& kind, std::string_view bytes, CommitRecord* out,
                               std::string* why) {
  std::string unused;
  std::string& reason = why != nullptr ? *why : unused;
  std::vector<std::string_view> lines;
  if (!SplitLines(bytes, &lines) || lines.size() < 4) {
    reason = "cut";
    return RecordFound::kTorn;
  }
  // The checksum line last, covering everything before it.
  const std::string_view crc_line = lines.back();
  const size_t covered = bytes.size() - crc_line.size() - 2;
  if (crc_line != std::string(kCrcWord) + " " + HexWord(Crc32(bytes.substr(0, covered)))) {
    reason = "checksum";
    return RecordFound::kTorn;
  }
  if (lines[0] != kFormatLine || lines[1] != std::string(kKindWord) + " " + kind.kind) {
    reason = "kind";
    return RecordFound::kTorn;
  }
  CommitRecord record;
  if (lines[2] == std::string(kStateWord) + " " + kBegun) {
    record.state = RecordState::kBegun;
  } else if (lines[2] == std::string(kStateWord) + " " + kCommitted) {
    record.state = RecordState::kCommitted;
  } else {
    reason = "state";
    return RecordFound::kTorn;
  }
  for (size_t i = 3; i + 1 < lines.size(); ++i) record.lines.emplace_back(lines[i]);
  *out = std::move(record);
  return RecordFound::kWhole;
}

RecordFound ReadCommitRecord(const std::string& dir, const RecordKind& kind, CommitRecord* out,
                             std::string* why) {
  const std::string host = HostName(dir, kind.name);
  if (!platform::Fs().Exists(host)) return RecordFound::kNone;
  std::string bytes;
  switch (platform::ReadHostFile(host, platform::OpenMode::kReadRegular, kLargestRecord, &bytes)) {
    case platform::ReadResult::kRead:
      break;
    case platform::ReadResult::kTooLarge:
      if (why != nullptr) *why = "size";  // no record is that long
      return RecordFound::kTorn;
    case platform::ReadResult::kUnreadable:
      return platform::Fs().Exists(host) ? RecordFound::kUnreadable : RecordFound::kNone;
  }
  // The whole-file read drops a final 1Ah, which no record ends with: a file
  // that did is no record either way.
  return DecodeCommitRecord(kind, bytes, out, why);
}

bool WriteCommitRecord(const std::string& dir, const RecordKind& kind, const CommitRecord& record,
                       int* dos_error) {
  int unused = platform::kDosOk;
  int& error = dos_error != nullptr ? *dos_error : unused;
  error = platform::kDosAccessDenied;
  platform::FileSystem& fs = platform::Fs();
  const std::string bytes = EncodeCommitRecord(kind, record);
  const std::string temporary = HostName(dir, kind.temporary);
  platform::Handle h = platform::kNoHandle;
  // The temporary name is this program's own: a file left under it by a
  // write that was cut is replaced.
  error = fs.Create(temporary, &h);
  if (error != platform::kDosOk) return false;
  const bool written = fs.WriteAt(h, 0, bytes.data(), bytes.size()) && fs.Sync(h);
  fs.Close(h);
  error = platform::kDosDiskFull;
  if (!written) return false;
  error = platform::kDosAccessDenied;
  if (!fs.Rename(temporary, HostName(dir, kind.name))) return false;
  if (!fs.SyncDirectory(platform::HostPath(dir))) return false;
  error = platform::kDosOk;
  return true;
}

bool EraseCommitRecord(const std::string& dir, const RecordKind& kind) {
  for (const char* name : {kind.temporary, kind.name}) {
    const std::string host = HostName(dir, name);
    if (platform::Fs().Exists(host)) platform::Fs().Erase(host);
  }
  const bool flushed = platform::Fs().SyncDirectory(platform::HostPath(dir));
  return flushed && !CommitRecordFilesPresent(dir, kind);
}

bool CommitRecordFilesPresent(const std::string& dir, const RecordKind& kind) {
  return Exists(dir, kind.name) || Exists(dir, kind.temporary);
}

std::string RecordWord(std::string_view text) {
  std::string word;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == '%' || byte >= 0x7F) {
      word += '%';
      word += HexWord(byte).substr(6);
    } else {
      word += c;
    }
  }
  // An empty text is one word too.
  return word.empty() ? "%" : word;
}

bool RecordWordText(std::string_view word, std::string* text) {
  text->clear();
  if (word == "%") return true;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      *text += word[i];
      continue;
    }
    if (i + 2 >= word.size()) return false;
    const int high = HexDigit(word[i + 1]), low = HexDigit(word[i + 2]);
    if (high < 0 || low < 0) return false;
    *text += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::vector<std::string> RecordWords(std::string_view line) {
  std::vector<std::string> words;
  while (true) {
    const size_t blank = line.find(' ');
    words.emplace_back(line.substr(0, blank));
    if (blank == std::string_view::npos) return words;
    line.remove_prefix(blank + 1);
  }
}
