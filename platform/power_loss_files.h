// A file system for tests that loses power at a chosen point. It forwards
// every call to the host's files but remembers, per file, what was written
// since that file's last flush; at the chosen call the program stops there
// and each file is put back to its last flushed content, while erases,
// renames and creations that happened stay done: the pessimistic model of a
// disk whose cache is lost, under which a write counts only once a flush of
// its file has returned.
//
// Points are counted by kind as in the fault layer: FaultKind::kSync (the
// flushes of files and directories: power goes before the flush), kErase and
// kRename (power goes after the call, which stays done), kWrite (writes and
// truncations: power goes before it).
#ifndef VADIZOD_PLATFORM_POWER_LOSS_FILES_H_
#define VADIZOD_PLATFORM_POWER_LOSS_FILES_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/faulty_files.h"
#include "platform/files.h"

namespace platform {

// The exit status of a program stopped by a power loss.
constexpr int kPowerLossExit = 99;

enum class PowerLoss {
  // Every write since a file's last flush is lost.
  kUnflushedLost,
  // Torn, as sectors reach the disk in any order: each 512-byte sector of
  // the flushed file that was written since holds its old or its new bytes,
  // at random; the file's growth (from the sector holding its old end) is
  // kept up to a random sector boundary: so the record count may be on the
  // disk while the records it counts are not.
  kUnflushedTorn,
};

class PowerLossFileSystem : public FileSystem {
 public:
  // Forwards to target (the host's file system unless given).
  explicit PowerLossFileSystem(FileSystem* target = nullptr);

  // Loses power at the nth call (from 1) of kind; seed drives the torn kind.
  // Counts restart.
  void Arm(FaultKind kind, int nth, PowerLoss loss, uint32_t seed);
  // Flushes return at once and make nothing durable (the control run: every
  // write is lost at the power loss).
  void IgnoreFlushes(bool on) { ignore_flushes_ = on; }
  int Calls(FaultKind kind) const { return calls_[static_cast<int>(kind)]; }
  // Also counts the calls of each kind in counters[kind] (memory shared with
  // the parent of a child process that runs the program).
  void CountCallsInto(int* counters) { counters_ = counters; }

  int Open(const std::string& path, OpenMode mode, Handle* out) override;
  int Create(const std::string& path, Handle* out) override;
  int CreateNew(const std::string& path, Handle* out) override;
  int64_t ReadAt(Handle h, int64_t offset, void* buf, size_t n) override;
  bool WriteAt(Handle h, int64_t offset, const void* buf, size_t n) override;
  bool Truncate(Handle h, int64_t size) override;
  bool Sync(Handle h) override;
  bool SyncData(Handle h) override;
  int64_t Size(Handle h) override;
  void Close(Handle h) override;
  bool SameFile(Handle h, const std::string& path) override;
  LockResult Lock(Handle h, int64_t offset, int64_t length, LockKind kind) override;
  void Unlock(Handle h, int64_t offset, int64_t length) override;
  bool Exists(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;
  int64_t FileSize(const std::string& path) override;
  bool ListDirectory(const std::string& dir, std::vector<DirEntry>* out) override;
  bool ListNames(const std::string& dir, std::vector<std::string>* out) override;
  bool SamePath(const std::string& a, const std::string& b) override;
  bool Erase(const std::string& path) override;
  bool MayEraseIn(const std::string& dir) override { return target_.MayEraseIn(dir); }
  bool Rename(const std::string& from, const std::string& to) override;
  bool SyncDirectory(const std::string& dir) override;
  int64_t FreeSpace(const std::string& path) override;
  // Mappings and in-kernel copies go through the calls above (the defaults),
  // so that every byte written is seen.
  void StartWriteback(Handle, int64_t, int64_t) override {}

 private:
  // A write (or truncation) since the file's last flush, with what it
  // replaced: the file's size before it and the bytes it wrote over.
  struct Change {
    int64_t offset = 0;
    std::string bytes;  // written at offset; empty for a truncation
    bool truncation = false;
    int64_t old_size = 0;
    std::string old_bytes;  // the bytes at offset before, within old_size
  };
  struct FileState {
    std::string path;  // the host path it has now
    std::vector<Change> unflushed;
  };

  // Counts a call of kind; true when power goes at it.
  bool PowerGoesAt(FaultKind kind);
  // Puts every file back to its flushed content (or torn) and stops the program.
  [[noreturn]] void LosePower();
  std::string ReadAll(Handle h);
  // Writes part of last over flushed, the file's content at its last flush.
  void Tear(Handle h, const std::string& flushed, const std::string& last);
  std::shared_ptr<FileState> StateOf(const std::string& path);
  // Records a change about to be made to h's file.
  void Remember(Handle h, Change change);
  bool Flush(Handle h, bool data_only);

  FileSystem& target_;
  bool armed_ = false;
  FaultKind kind_ = FaultKind::kSync;
  int nth_ = 0;
  PowerLoss loss_ = PowerLoss::kUnflushedLost;
  std::mt19937 random_;
  bool ignore_flushes_ = false;
  std::array<int, kFaultKinds> calls_ = {};
  int* counters_ = nullptr;
  std::map<std::string, std::shared_ptr<FileState>> by_path_;
  std::map<Handle, std::shared_ptr<FileState>> by_handle_;
};

}  // namespace platform

#endif  // VADIZOD_PLATFORM_POWER_LOSS_FILES_H_
