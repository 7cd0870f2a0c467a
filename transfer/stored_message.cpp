// Listing and transforming stored messages.
#include "transfer/stored_message.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "library/string_helpers.h"
#include "platform/files.h"
#include "tables/memo_file.h"

namespace {

// Whether the processor compares 32 places of a text at once (AVX2). Not on
// Windows, where the stack is not kept aligned for such registers.
#if defined(__x86_64__) && !defined(_WIN32)
bool CanScanWide() {
  static const bool can = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  return can;
}
#endif

// A mark looked for in every message's text. Its first and its last letter
// are compared with 32 places of the text at once (64 where the processor
// can); only where both stand, a mark's length apart, is the rest compared.
// Each letter alone is common in any text ("k" in every "packet"), the two
// together rare, so the text is run through at the speed of the comparison
// and the search almost never stops. Places are tried in order, so the first
// whole mark found is the first there is.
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
#if defined(__x86_64__)
#if !defined(_WIN32)
    if (CanScanWide()) {
      const size_t found = ScanWide(p, starts, &at);
      if (found != std::string::npos) return found;
    }
#endif
    const size_t found = ScanNarrow(p, starts, &at);
    if (found != std::string::npos) return found;
#endif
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

  // The first place at + i, for the bits i of candidates from the lowest,
  // at which the whole mark stands, or npos.
  size_t FirstStanding(const char* p, size_t at, uint64_t candidates) const {
    for (; candidates != 0; candidates &= candidates - 1) {
      const size_t i = static_cast<size_t>(__builtin_ctzll(candidates));
      if (Stands(p + at + i)) return at + i;
    }
    return std::string::npos;
  }

#if defined(__x86_64__)
  // Runs through the places from *at in steps of 32 while a whole step is
  // left, and gives the first place the mark stands or npos, *at where the
  // steps ended.
  size_t ScanNarrow(const char* p, size_t starts, size_t* at) const {
    const size_t last = text_.size() - 1;
    const __m128i first_letter = _mm_set1_epi8(text_.front());
    const __m128i last_letter = _mm_set1_epi8(text_.back());
    const auto both = [&](size_t from) {
      const __m128i firsts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
      const __m128i lasts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from + last));
      return static_cast<uint32_t>(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpeq_epi8(firsts, first_letter), _mm_cmpeq_epi8(lasts, last_letter))));
    };
    for (; *at + 32 <= starts; *at += 32) {
      const uint64_t candidates = both(*at) | (uint64_t{both(*at + 16)} << 16);
      if (candidates == 0) continue;
      const size_t found = FirstStanding(p, *at, candidates);
      if (found != std::string::npos) return found;
    }
    return std::string::npos;
  }
#if !defined(_WIN32)
  // ScanNarrow in steps of 64, 32 places compared at once.
  __attribute__((target("avx2"))) size_t ScanWide(const char* p, size_t starts, size_t* at) const {
    const size_t last = text_.size() - 1;
    const __m256i first_letter = _mm256_set1_epi8(text_.front());
    const __m256i last_letter = _mm256_set1_epi8(text_.back());
    for (; *at + 64 <= starts; *at += 64) {
      uint64_t candidates = 0;
      for (size_t half = 0; half < 2; ++half) {
        const char* q = p + *at + half * 32;
        const __m256i firsts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i lasts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + last));
        const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(firsts, first_letter),
                                              _mm256_cmpeq_epi8(lasts, last_letter));
        candidates |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(both))} << (half * 32);
      }
      if (candidates == 0) continue;
      const size_t found = FirstStanding(p, *at, candidates);
      if (found != std::string::npos) return found;
    }
    return std::string::npos;
  }
#endif
#endif

  std::string_view text_;
};

constexpr Mark kSeenByMark("SEEN-BY:");
constexpr Mark kHighWaterMark("to store the high water mark");
constexpr Mark kIgnoreMark("Ignore this message!");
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
    files.push_back({entry.name, std::string(), StoredMessageNumber(entry.name), entry.openable});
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

bool FirstNamingOfUnopenable(const std::string& path) {
  static std::set<std::string> named;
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
  if (!file.openable) return platform::ReadResult::kUnreadable;
  return platform::ReadListedFileToErase(dir->handle(), file.name, file.host_path,
                                         kLargestStoredMessage, dir->buffer(), bytes, kept);
}

bool EraseStoredMessage(const StoredMessageFile& file, const StoredMessageDirectory* dir) {
  if (!file.openable) return false;
  if (dir == nullptr) return platform::Fs().Erase(file.host_path);
  return platform::Fs().EraseListed(dir->handle(), file.name, file.host_path, platform::kNoHandle);
}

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
  for (size_t i = t.find(kSoftCarriageReturn); i != std::string::npos && i + 1 < t.size();
       i = t.find(kSoftCarriageReturn, i + 1)) {
    if (t[i + 1] == '\n') t[i] = '\r';
  }
}

MessageRecord TransformStoredMessage(std::string_view bytes, bool keep_seenby, long number) {
  MessageRecord record;
  const size_t header = std::min(bytes.size(), kHeaderLength);
  record.header.assign(bytes.data(), header);
  std::string_view body = bytes.substr(header);
  if (!keep_seenby) body = body.substr(0, kSeenByMark.FindIn(body));
  record.skipped = number == kHighWaterMarkNumber &&
                   kHighWaterMark.FindIn(body) != std::string::npos &&
                   kIgnoreMark.FindIn(body) == std::string::npos;
  if (!body.empty()) {
    record.body.reserve(body.size() + tables::kMemoRoom);
    record.body.assign(body);
  }
  if (!record.skipped) ConvertSoftLineEnds(&record.body);
  return record;
}

namespace {

std::string HeaderText(const std::string& header, size_t offset, size_t width) {
  if (header.size() <= offset) return std::string();
  std::string text = header.substr(offset, width);
  text.resize(std::min(text.size(), text.find('\0')));
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') c = '?';
  }
  return TrimEnd(text);
}

}  // namespace

std::string MessageSender(const std::string& header) { return HeaderText(header, 0, 36); }

std::string MessageSubject(const std::string& header) { return HeaderText(header, 72, 72); }
