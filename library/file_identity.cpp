// File identities for commit records (library/file_identity.h).
#include "library/file_identity.h"

#include <algorithm>
#include <charconv>

#include "library/crc32.h"
#include "library/string_helpers.h"

namespace {

// Adds bytes [offset, offset + n) of h to crc; false on a short read.
bool AddRange(platform::Handle h, int64_t offset, int64_t n, std::string* buffer, uint32_t* crc) {
  // The buffer is cut to exactly n bytes, since the CRC below takes in all of it; a second range
  // reuses the same buffer.
  buffer->resize(static_cast<size_t>(n));
  if (n == 0) return true;
  if (platform::Fs().ReadAt(h, offset, buffer->data(), buffer->size()) != n) return false;
  *crc = Crc32(*buffer, *crc);
  return true;
}

}  // namespace

// The size is taken once, and a file that shrinks before its bytes are read fails on the short
// read. On failure *out keeps its old value.
bool IdentifyOpenFile(platform::Handle h, FileIdentity* out) {
  const int64_t size = platform::Fs().Size(h);
  if (size < 0) return false;
  uint32_t crc = 0;
  std::string buffer;
  bool ok;
  if (size <= kIdentityWhole) {
    ok = AddRange(h, 0, size, &buffer, &crc);
  } else {
    // The tail is at most what lies past the head, so no byte enters the CRC twice. Bytes between
    // head and tail count only through the size.
    const int64_t tail = std::min(kIdentityTail, size - kIdentityHead);
    ok = AddRange(h, 0, kIdentityHead, &buffer, &crc) &&
         AddRange(h, size - tail, tail, &buffer, &crc);
  }
  if (!ok) return false;
  *out = {size, crc};
  return true;
}

bool IdentifyFile(const std::string& dos_name, FileIdentity* out) {
  platform::Handle h = platform::kNoHandle;
  if (platform::Fs().Open(platform::HostPath(dos_name), platform::OpenMode::kReadRegular, &h) !=
      platform::kDosOk) {
    return false;
  }
  const bool ok = IdentifyOpenFile(h, out);
  platform::Fs().Close(h);
  return ok;
}

std::string IdentityWords(const FileIdentity& identity) {
  return std::to_string(identity.size) + " " + HexWord(identity.crc);
}

// Takes the two words of IdentityWords, already split at the blank: "12" and "0000001A" give size
// 12 and CRC 26. Each word must be used up to its end, so "12x" is refused, as are a negative size
// and a CRC word not eight digits long; *out is set only when both pass.
bool ParseIdentityWords(const std::string& size_word, const std::string& crc_word,
                        FileIdentity* out) {
  FileIdentity identity;
  const char* size_end = size_word.data() + size_word.size();
  auto size = std::from_chars(size_word.data(), size_end, identity.size);
  const char* crc_end = crc_word.data() + crc_word.size();
  auto crc = std::from_chars(crc_word.data(), crc_end, identity.crc, 16);
  // An empty word is no number: from_chars refuses it.
  if (size.ec != std::errc() || size.ptr != size_end || identity.size < 0 ||
      crc.ec != std::errc() || crc.ptr != crc_end || crc_word.size() != 8) {
    return false;
  }
  *out = identity;
  return true;
}
