// How a commit record knows a file it names: its size and a CRC-32 of its
// bytes, the whole file when it is small, its first and last stretches when
// it is large.
//
// Why the ends are enough for a large file: every file a record names is
// flushed to the disk before the record that names it is committed, so after
// the commit point the question is never whether a file's data reached the
// disk, only which file stands under a name: the one the change wrote, the
// one it replaces, or another program's. A message base and its copy differ
// in their ends (the table's header holds the count and the date, its last
// records and the closing 1Ah; the memo file's block 0 holds the next free
// block, its last blocks the last memos), and a file that is not the one
// written differs in its size or its ends. A checksum of the whole copy
// would read every compacted base once more at each trim, for nothing that
// the record's order of flushes does not already give.
#ifndef VADIZOD_LIBRARY_FILE_IDENTITY_H_
#define VADIZOD_LIBRARY_FILE_IDENTITY_H_

#include <cstdint>
#include <string>

#include "platform/files.h"

struct FileIdentity {
  int64_t size = 0;
  uint32_t crc = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Files up to this size are checksummed whole; of a larger one, the first
// kIdentityHead and the last kIdentityTail bytes.
inline constexpr int64_t kIdentityWhole = 1 << 20;
inline constexpr int64_t kIdentityHead = 256 << 10;
inline constexpr int64_t kIdentityTail = 256 << 10;

// The identity of the file open as h; false when it cannot be read.
bool IdentifyOpenFile(platform::Handle h, FileIdentity* out);
// The identity of the file dos_name; false when it is missing or cannot be
// opened or read.
bool IdentifyFile(const std::string& dos_name, FileIdentity* out);

// An identity as two words of a record line ("SIZE CRC": decimal, eight hex
// digits), and back (false for words that are none).
std::string IdentityWords(const FileIdentity& identity);
bool ParseIdentityWords(const std::string& size_word, const std::string& crc_word,
                        FileIdentity* out);

#endif  // VADIZOD_LIBRARY_FILE_IDENTITY_H_
