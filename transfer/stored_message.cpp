// Listing and transforming stored messages.
#include "transfer/stored_message.h"

#include <algorithm>
#include <utility>

#include "platform/files.h"

namespace {

constexpr const char* kSeenByMark = "SEEN-BY:";
constexpr const char* kHighWaterMark = "to store the high water mark";
constexpr const char* kIgnoreMark = "Ignore this message!";
constexpr char kSoftCarriageReturn = static_cast<char>(0x8D);

}  // namespace

long StoredMessageNumber(const std::string& name) {
  long number = 0;
  for (char c : name) {
    if (c < '0' || c > '9') break;
    if (number > 99999999) break;  // more digits than any message number has
    number = number * 10 + (c - '0');
  }
  return number;
}

namespace {

std::vector<StoredMessageFile> StoredMessagesOf(const std::string& ckpath,
                                                const std::vector<platform::DirEntry>& entries) {
  std::vector<StoredMessageFile> files;
  for (const platform::DirEntry& entry : entries) {
    files.push_back({entry.name, std::string(), StoredMessageNumber(entry.name)});
  }
  if (!files.empty()) {
    // The directory is looked up once; each name is joined to it as listed.
    const std::string dir = platform::EntryHostPath(ckpath, "");
    for (StoredMessageFile& file : files) file.host_path = dir + file.name;
  }
  std::sort(files.begin(), files.end(), [](const StoredMessageFile& a, const StoredMessageFile& b) {
    return a.number != b.number ? a.number < b.number : a.name < b.name;
  });
  return files;
}

}  // namespace

std::vector<StoredMessageFile> ListStoredMessages(const std::string& ckpath) {
  return StoredMessagesOf(ckpath, platform::ListMatching(ckpath + "*.msg"));
}

std::vector<StoredMessageFile> ListHeldStoredMessages(const std::string& ckpath) {
  return StoredMessagesOf(ckpath, platform::HeldListMatching(ckpath + "*.msg"));
}

platform::ReadResult ReadStoredMessage(const StoredMessageFile& file, std::string* bytes) {
  return platform::ReadHostFile(file.host_path, platform::OpenMode::kReadRegular,
                                kLargestStoredMessage, bytes);
}

bool EraseStoredMessage(const StoredMessageFile& file) {
  return platform::Fs().Erase(file.host_path);
}

bool StoredMessagesErasable(const std::string& ckpath) {
  return platform::Fs().MayEraseIn(platform::EntryHostPath(ckpath, ""));
}

void ConvertSoftLineEnds(std::string* text) {
  std::string& t = *text;
  for (size_t i = t.find(kSoftCarriageReturn); i != std::string::npos && i + 1 < t.size();
       i = t.find(kSoftCarriageReturn, i + 1)) {
    if (t[i + 1] == '\n') t[i] = '\r';
  }
}

MessageRecord TransformStoredMessage(std::string bytes, bool keep_seenby) {
  MessageRecord record;
  record.header = bytes.substr(0, std::min(bytes.size(), kHeaderLength));
  if (bytes.size() > kHeaderLength) {
    bytes.erase(0, kHeaderLength);
    record.body = std::move(bytes);
  }
  if (!keep_seenby) {
    size_t mark = record.body.find(kSeenByMark);
    if (mark != std::string::npos) record.body.resize(mark);
  }
  record.skipped = record.body.find(kHighWaterMark) != std::string::npos &&
                   record.body.find(kIgnoreMark) == std::string::npos;
  if (!record.skipped) ConvertSoftLineEnds(&record.body);
  return record;
}
