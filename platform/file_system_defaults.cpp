// The defaults of FileSystem's bulk-copy calls, its data flush, its sized
// open, the erase of a file read before and the calls on a directory's
// files by their names, made of its basic calls: what a file system without
// mappings or in-kernel copies (a test's fake, a fault-injecting wrapper)
// does, one read and one write at a time, each file by its full path.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "platform/files.h"

namespace platform {
namespace {

constexpr size_t kCopyPiece = 1 << 20;

// The bytes read into memory, standing in for a mapping.
class ReadIntoMemory : public ReadMapping {
 public:
  explicit ReadIntoMemory(std::string bytes) : bytes_(std::move(bytes)) {
    data_ = bytes_.data();
    size_ = static_cast<int64_t>(bytes_.size());
  }

 private:
  std::string bytes_;
};

}  // namespace

int FileSystem::OpenSized(const std::string& path, OpenMode mode, Handle* out, int64_t* size) {
  const int error = Open(path, mode, out);
  *size = error == kDosOk ? Size(*out) : -1;
  return error;
}

std::unique_ptr<ReadMapping> FileSystem::MapForReading(Handle h, int64_t size) {
  int64_t file_size = Size(h);
  if (file_size < 0) return nullptr;
  size = std::min(size, file_size);
  if (size <= 0 || size > kMaxReadIntoMemory) return nullptr;
  std::string bytes(static_cast<size_t>(size), '\0');
  if (ReadAt(h, 0, bytes.data(), bytes.size()) != size) return nullptr;
  return std::make_unique<ReadIntoMemory>(std::move(bytes));
}

bool FileSystem::CopyRange(Handle from, int64_t from_offset, Handle to, int64_t to_offset,
                           int64_t n) {
  std::string piece(static_cast<size_t>(std::min<int64_t>(n, kCopyPiece)), '\0');
  while (n > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(n, kCopyPiece));
    if (ReadAt(from, from_offset, piece.data(), want) != static_cast<int64_t>(want)) return false;
    if (!WriteAt(to, to_offset, piece.data(), want)) return false;
    from_offset += static_cast<int64_t>(want);
    to_offset += static_cast<int64_t>(want);
    n -= static_cast<int64_t>(want);
  }
  return true;
}

int64_t FileSystem::ReadSomeAt(Handle h, int64_t offset, void* buf, size_t n) {
  return ReadAt(h, offset, buf, n);
}

bool FileSystem::WritePiecesAt(Handle h, int64_t offset, const std::string_view* pieces,
                               size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!WriteAt(h, offset, pieces[i].data(), pieces[i].size())) return false;
    offset += static_cast<int64_t>(pieces[i].size());
  }
  return true;
}

bool FileSystem::SyncData(Handle h) { return Sync(h); }

bool FileSystem::MayEraseIn(const std::string&) { return true; }

void FileSystem::StartWriteback(Handle, int64_t, int64_t) {}

Handle FileSystem::KeepToErase(Handle h) {
  Close(h);
  return kNoHandle;
}

bool FileSystem::EraseKept(Handle kept, const std::string& path) {
  if (kept != kNoHandle) Close(kept);
  return Erase(path);
}

void FileSystem::OpenDirectory(const std::string&, Handle* out) { *out = kNoHandle; }

int FileSystem::OpenListedToErase(Handle, const std::string&, const std::string& path, Handle* out,
                                  int64_t* size) {
  return OpenSized(path, OpenMode::kReadToErase, out, size);
}

bool FileSystem::EraseListed(Handle, const std::string&, const std::string& path, Handle kept) {
  return EraseKept(kept, path);
}

}  // namespace platform
