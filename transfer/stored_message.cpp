// Listing and transforming stored messages.
#include "transfer/stored_message.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/files.h"
#include "tables/memo_file.h"

namespace {

// A mark looked for in every message's text. Its first and its last letter
// are compared with 32 places of the text at once; only where both
// stand, a mark's length apart, is the rest compared. Each letter alone is
// common in any text ("k" in every "packet"), the two together rare, so the
// text is run through at the speed of the comparison and the search almost
// never stops. Places are tried in order, so the first whole mark found is
// the first there is.
class Mark {
 public:
  // A mark of one letter would have no letters between its first and last:
  // such a mark does not compile.
  consteval explicit Mark(std::string_view text) : text_(text) {
    if (text.size() < 2) throw "a mark is two letters or more";
  }

  // Where the mark first stands in text, or npos.
  size_t FindIn(std::string_view text) const {
    const size_t last = text_.size() - 1;
    if (text.size() <= last) return std::string::npos;
    const size_t starts = text.size() - last;  // the places a whole mark may begin
    const char* p = text.data();
    size_t at = 0;
    using Sixteen = char __attribute__((vector_size(16)));
    Sixteen first_letter, last_letter;
    for (int i = 0; i < 16; ++i) {
      first_letter[i] = text_.front();
      last_letter[i] = text_.back();
    }
    // Where both letters stand among the sixteen places from p + at.
    const auto both_at = [&](size_t at) {
      Sixteen firsts, lasts;
      std::memcpy(&firsts, p + at, 16);
      std::memcpy(&lasts, p + at + last, 16);
      return (firsts == first_letter) & (lasts == last_letter);
    };
    for (; at + 32 <= starts; at += 32) {
      const auto low = both_at(at);
      const auto high = both_at(at + 16);
      uint64_t words[2];
      const auto either = low | high;
      std::memcpy(words, &either, 16);
      if ((words[0] | words[1]) == 0) continue;
      for (size_t i = 0; i < 16; ++i) {
        if (low[i] != 0 && Stands(p + at + i)) return at + i;
      }
      for (size_t i = 0; i < 16; ++i) {
        if (high[i] != 0 && Stands(p + at + 16 + i)) return at + 16 + i;
      }
    }
    for (; at < starts; ++at) {
      if (p[at] == text_.front() && p[at + last] == text_.back() && Stands(p + at)) return at;
    }
    return std::string::npos;
  }

 private:
  // Whether the mark stands at p, its first and last letters known to.
  bool Stands(const char* p) const {
    return std::memcmp(p + 1, text_.data() + 1, text_.size() - 2) == 0;
  }

  std::string_view text_;
};

constexpr Mark kSeenByMark("SEEN-BY:");
constexpr Mark kHighWaterMark("to store the high water mark");
constexpr Mark kIgnoreMark("Ignore this message!");
constexpr char kSoftCarriageReturn = static_cast<char>(0x8D);
// A body up to this long is copied out of the bytes read; a longer one keeps
// their memory, so that a large message is held once.
constexpr size_t kBodyCopiedUpTo = 64 << 10;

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
    const size_t length = bytes.size() - kHeaderLength;
    if (length <= kBodyCopiedUpTo) {
      // Copied out once, with the room its memo's end wants: the memo file
      // gets it without a copy more.
      record.body.reserve(length + tables::kMemoRoom);
      record.body.assign(bytes, kHeaderLength);
    } else {
      bytes.erase(0, kHeaderLength);
      record.body = std::move(bytes);
    }
  }
  if (!keep_seenby) {
    size_t mark = kSeenByMark.FindIn(record.body);
    if (mark != std::string::npos) record.body.resize(mark);
  }
  record.skipped = kHighWaterMark.FindIn(record.body) != std::string::npos &&
                   kIgnoreMark.FindIn(record.body) == std::string::npos;
  if (!record.skipped) ConvertSoftLineEnds(&record.body);
  return record;
}
