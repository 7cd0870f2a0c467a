// The base of the tests' file systems: every call forwards to a target file
// system (the host's unless given), so that a double overrides only the calls
// it changes and calls its base for the rest. A double that counts renames:
//
//   class CountingRenames : public platform::ForwardingFileSystem {
//    public:
//     bool Rename(const std::string& from, const std::string& to) override {
//       ++renames;
//       return ForwardingFileSystem::Rename(from, to);
//     }
//     int renames = 0;
//   };
#ifndef VADIZOD_PLATFORM_DOUBLES_FORWARDING_FILES_H_
#define VADIZOD_PLATFORM_DOUBLES_FORWARDING_FILES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace platform {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem* target = nullptr)
      : target_(target != nullptr ? *target : HostFs()) {}

  FileSystem& target() const { return target_; }

  int Open(const std::string& path, OpenMode mode, Handle* out) override {
    return target_.Open(path, mode, out);
  }
  int Create(const std::string& path, Handle* out) override { return target_.Create(path, out); }
  int CreateNew(const std::string& path, Handle* out) override {
    return target_.CreateNew(path, out);
  }
  int64_t ReadAt(Handle h, int64_t offset, void* buf, size_t n) override {
    return target_.ReadAt(h, offset, buf, n);
  }
  int64_t ReadSomeAt(Handle h, int64_t offset, void* buf, size_t n) override {
    return target_.ReadSomeAt(h, offset, buf, n);
  }
  bool WriteAt(Handle h, int64_t offset, const void* buf, size_t n) override {
    return target_.WriteAt(h, offset, buf, n);
  }
  // WritePiecesAt is left to the default, a WriteAt per piece, so that a
  // double that changes WriteAt sees every piece written.
  bool Truncate(Handle h, int64_t size) override { return target_.Truncate(h, size); }
  bool Sync(Handle h) override { return target_.Sync(h); }
  bool SyncData(Handle h) override { return target_.SyncData(h); }
  int64_t Size(Handle h) override { return target_.Size(h); }
  void Close(Handle h) override { target_.Close(h); }
  bool SameFile(Handle h, const std::string& path) override { return target_.SameFile(h, path); }
  LockResult Lock(Handle h, int64_t offset, int64_t length, LockKind kind) override {
    return target_.Lock(h, offset, length, kind);
  }
  void Unlock(Handle h, int64_t offset, int64_t length) override {
    target_.Unlock(h, offset, length);
  }
  bool Exists(const std::string& path) override { return target_.Exists(path); }
  bool IsDirectory(const std::string& path) override { return target_.IsDirectory(path); }
  int64_t FileSize(const std::string& path) override { return target_.FileSize(path); }
  bool ListDirectory(const std::string& dir, std::vector<DirEntry>* out) override {
    return target_.ListDirectory(dir, out);
  }
  bool ListEntries(const std::string& dir, std::vector<DirEntry>* out) override {
    return target_.ListEntries(dir, out);
  }
  bool ListNames(const std::string& dir, std::vector<std::string>* out) override {
    return target_.ListNames(dir, out);
  }
  bool SamePath(const std::string& a, const std::string& b) override {
    return target_.SamePath(a, b);
  }
  bool Erase(const std::string& path) override { return target_.Erase(path); }
  bool MayEraseIn(const std::string& dir) override { return target_.MayEraseIn(dir); }
  bool Rename(const std::string& from, const std::string& to) override {
    return target_.Rename(from, to);
  }
  bool SyncDirectory(const std::string& dir) override { return target_.SyncDirectory(dir); }
  int64_t FreeSpace(const std::string& path) override { return target_.FreeSpace(path); }
  std::unique_ptr<ReadMapping> MapForReading(Handle h, int64_t size) override {
    return target_.MapForReading(h, size);
  }
  bool CopyRange(Handle from, int64_t from_offset, Handle to, int64_t to_offset,
                 int64_t n) override {
    return target_.CopyRange(from, from_offset, to, to_offset, n);
  }
  void StartWriteback(Handle h, int64_t offset, int64_t n) override {
    target_.StartWriteback(h, offset, n);
  }
  Handle KeepToErase(Handle h) override { return target_.KeepToErase(h); }
  bool EraseKept(Handle kept, const std::string& path) override {
    return target_.EraseKept(kept, path);
  }
  // OpenDirectory, OpenListedToErase and EraseListed are left to their
  // defaults, by the whole path, so that a double sees those opens and erases
  // as the OpenSized (Open) and EraseKept above.

 private:
  FileSystem& target_;
};

}  // namespace platform

#endif  // VADIZOD_PLATFORM_DOUBLES_FORWARDING_FILES_H_
