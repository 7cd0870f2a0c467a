// Listing and transforming stored messages.
#include "transfer/stored_message.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "library/string_helpers.h"
#include "platform/files.h"
#include "tables/memo_file.h"

namespace {

// A mark looked for in every message's text.
class Mark {
 public:
  // Only a view is kept, so the text given must outlive the Mark; the marks below are made from
  // string literals, which last for the whole run.
  constexpr explicit Mark(std::string_view text) : text_(text) {}
  // Where the mark first stands in text, or npos.
  size_t FindIn(std::string_view text) const { return text.find(text_); }

 private:
  std::string_view text_;
};

// The search is case-sensitive and not tied to a line's start: "Text SEEN-BY: 1" is cut after
// "Text " too, while "SEEN-BY" without its colon is no mark.
constexpr Mark kSeenByMark("SEEN-BY:");
constexpr Mark kHighWaterMark("to store the high water mark");
constexpr Mark kIgnoreMark("Ignore this message!");
constexpr char kSoftCarriageReturn = static_cast<char>(0x8D);

}  // namespace

long StoredMessageNumber(const std::string& name) {
  long number = 0;
  for (char c : name) {
    if (c < '0' || c > '9') break;
    // Tested before each digit is added, so at most nine significant digits count and the value
    // stays within a 32-bit long: "1234567890.MSG" gives 123456789. Leading zeros use up none of
    // the nine.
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
    files.push_back({entry.name, std::string(), StoredMessageNumber(entry.name), entry.openable});
  }
  if (!files.empty()) {
    // The directory is looked up once; each name is joined to it as listed.
    const std::string dir = platform::EntryHostPath(ckpath, "");
    for (StoredMessageFile& file : files) file.host_path = dir + file.name;
  }
  // The name breaks ties because several names can give one number: "0012.MSG" comes before
  // "12.MSG" whatever order the directory lists them in. Names without a leading number give 0 and
  // come first.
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

bool FirstNamingOfUnopenable(const std::string& path) {
  static std::set<std::string> named;
  // insert reports true in second only when path was not yet in the set, so asking also marks it
  // as named. Paths are compared byte for byte.
  return named.insert(path).second;
}

platform::ReadResult ReadStoredMessage(const StoredMessageFile& file, std::string* bytes) {
  if (!file.openable) return platform::ReadResult::kUnreadable;  // never opened by that name
  return platform::ReadHostFile(file.host_path, platform::OpenMode::kReadRegular,
                                kLargestStoredMessage, bytes);
}

StoredMessageDirectory::StoredMessageDirectory(const std::string& ckpath) {
  platform::Fs().OpenDirectory(platform::EntryHostPath(ckpath, ""), &handle_);
}

StoredMessageDirectory::~StoredMessageDirectory() { platform::Fs().Close(handle_); }

platform::ReadResult TakeStoredMessage(const StoredMessageFile& file, StoredMessageDirectory* dir,
                                       std::string_view* bytes, platform::Handle* kept) {
  *kept = platform::kNoHandle;
  // By now *kept is already kNoHandle, so a caller may hand it to LetGoOfStoredMessage after any
  // result, this early one included.
  if (!file.openable) return platform::ReadResult::kUnreadable;
  return platform::ReadListedFileToErase(dir->handle(), file.name, file.host_path,
                                         kLargestStoredMessage, dir->buffer(), bytes, kept);
}

bool EraseStoredMessage(const StoredMessageFile& file, const StoredMessageDirectory* dir) {
  if (!file.openable) return false;
  // Without a directory held open the entry is reached by its whole path. Below, kNoHandle tells
  // EraseListed that no open of the file was kept from reading it.
  if (dir == nullptr) return platform::Fs().Erase(file.host_path);
  return platform::Fs().EraseListed(dir->handle(), file.name, file.host_path, platform::kNoHandle);
}

// Needs no test of openable: TakeStoredMessage refuses such a file, so one that was read has
// passed it.
bool EraseTakenMessage(const StoredMessageFile& file, const StoredMessageDirectory& dir,
                       platform::Handle kept) {
  return platform::Fs().EraseListed(dir.handle(), file.name, file.host_path, kept);
}

void LetGoOfStoredMessage(platform::Handle kept) {
  if (kept != platform::kNoHandle) platform::Fs().Close(kept);
}

bool StoredMessagesErasable(const std::string& ckpath) {
  return platform::Fs().MayEraseIn(platform::EntryHostPath(ckpath, ""));
}

void ConvertSoftLineEnds(std::string* text) {
  std::string& t = *text;
  // The text is changed in place and keeps its length: "one", 8Dh, 0Ah becomes "one", 0Dh, 0Ah.
  // The test of i + 1 ends the loop at an 8Dh that is the last byte, which has no follower to look
  // at and stays as it is.
  for (size_t i = t.find(kSoftCarriageReturn); i != std::string::npos && i + 1 < t.size();
       i = t.find(kSoftCarriageReturn, i + 1)) {
    if (t[i + 1] == '\n') t[i] = '\r';
  }
}

MessageRecord TransformStoredMessage(std::string_view bytes, bool keep_seenby, long number) {
  MessageRecord record;
  // A file shorter than a header is all header: the body then starts at the end of bytes and is
  // empty, and the header is not padded here.
  const size_t header = std::min(bytes.size(), kHeaderLength);
  record.header.assign(bytes.data(), header);
  std::string_view body = bytes.substr(header);
  // The cut comes before the search for the high-water mark, so words standing past a cut SEEN-BY
  // do not make the message skipped. When the mark is missing, FindIn gives npos and substr keeps
  // the whole body.
  if (!keep_seenby) body = body.substr(0, kSeenByMark.FindIn(body));
  record.skipped = number == kHighWaterMarkNumber &&
                   kHighWaterMark.FindIn(body) != std::string::npos &&
                   kIgnoreMark.FindIn(body) == std::string::npos;
  if (!body.empty()) {
    // Reserved before the assign so that the text and the memo's end fit in one allocation; an
    // empty body reserves nothing.
    record.body.reserve(body.size() + tables::kMemoRoom);
    record.body.assign(body);
  }
  // A skipped message still carries its body, but with the soft line ends as they were read.
  if (!record.skipped) ConvertSoftLineEnds(&record.body);
  return record;
}

namespace {

std::string HeaderText(const std::string& header, size_t offset, size_t width) {
  // Needed before the substr, which throws when the offset lies past the end of a short header.
  if (header.size() <= offset) return std::string();
  std::string text = header.substr(offset, width);
  // Without a zero byte find gives npos, and min then keeps the full width.
  text.resize(std::min(text.size(), text.find('\0')));
  for (char& c : text) {
    // The cast matters where char is signed: without it every byte from 80h up would be negative,
    // count as a control byte and turn into "?".
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') c = '?';
  }
  return TrimEnd(text);
}

}  // namespace

std::string MessageSender(const std::string& header) {
  return HeaderText(header, kHeaderFromOffset, kHeaderNameWidth);
}

std::string MessageSubject(const std::string& header) {
  return HeaderText(header, kHeaderSubjectOffset, kHeaderSubjectWidth);
}
