// Listing and transforming stored messages.
#include "transfer/stored_message.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/files.h"

namespace {

constexpr std::string_view kSeenByMark = "SEEN-BY:";
constexpr std::string_view kHighWaterMark = "to store the high water mark";
constexpr std::string_view kIgnoreMark = "Ignore this message!";
constexpr char kSoftCarriageReturn = static_cast<char>(0x8D);

// Where a mark first stands in a message's text, or npos. The marks are
// looked for in every message, and their first letters stand every few bytes
// of any text while their last ones ("k", "!", ":") are rare: the search stops
// only where the mark's last letter stands and looks back from there. Those
// places are met in order, so the first whole mark found is the first there is.
size_t FindMark(const std::string& text, std::string_view mark) {
  const size_t last = mark.size() - 1;
  for (size_t at = text.find(mark.back(), last); at != std::string::npos;
       at = text.find(mark.back(), at + 1)) {
    if (std::string_view(text).substr(at - last, mark.size()) == mark) return at - last;
  }
  return std::string::npos;
}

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

platform::ReadResult TakeStoredMessage(const StoredMessageFile& file, std::string* bytes,
                                       platform::Handle* kept) {
  return platform::ReadHostFileToErase(file.host_path, kLargestStoredMessage, bytes, kept);
}

bool EraseStoredMessage(const StoredMessageFile& file) {
  return platform::Fs().Erase(file.host_path);
}

bool EraseTakenMessage(const StoredMessageFile& file, platform::Handle kept) {
  return platform::Fs().EraseKept(kept, file.host_path);
}

void LetGoOfStoredMessage(platform::Handle kept) {
  if (kept != platform::kNoHandle) platform::Fs().Close(kept);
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
    size_t mark = FindMark(record.body, kSeenByMark);
    if (mark != std::string::npos) record.body.resize(mark);
  }
  record.skipped = FindMark(record.body, kHighWaterMark) != std::string::npos &&
                   FindMark(record.body, kIgnoreMark) == std::string::npos;
  if (!record.skipped) ConvertSoftLineEnds(&record.body);
  return record;
}
