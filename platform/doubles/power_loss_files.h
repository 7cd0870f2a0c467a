// A file system for tests that loses power at a chosen point. It forwards
// every call to its target (the host's files unless given) but remembers,
// per file, what was written since that file's last flush, and per directory
// the name operations (creations, renames, erases) since its last flush. At
// the chosen call the program stops there and the files and names are put
// into a state that a disk may hold after losing power, as the modes below
// choose: a write counts only once a flush of its file has returned, a name
// only once a flush of its directory has.
//
// Points are counted by kind as in the fault layer: FaultKind::kSync (the
// flushes of files and directories: power goes before the flush), kErase and
// kRename (power goes after the call, which is then one of the unflushed
// name operations), kWrite (writes and truncations: power goes before it).
#ifndef VADIZOD_PLATFORM_DOUBLES_POWER_LOSS_FILES_H_
#define VADIZOD_PLATFORM_DOUBLES_POWER_LOSS_FILES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/doubles/faulty_files.h"
#include "platform/doubles/forwarding_files.h"
#include "platform/files.h"

namespace platform {

// The exit status of a program stopped by a power loss.
constexpr int kPowerLossExit = 99;

// What becomes of the data written to each file since its last flush.
enum class PowerLoss {
  // Every write since a file's last flush is lost.
  kUnflushedLost,
  // Torn, as sectors reach the disk in any order: each 512-byte sector of
  // the flushed file that was written since holds its old or its new bytes,
  // at random; the file's growth (from the sector holding its old end) is
  // kept up to a random sector boundary: so the record count may be on the
  // disk while the records it counts are not.
  kUnflushedTorn,
  // Any subset of the file's unflushed 512-byte sectors: each sector that
  // the writes since the flush changed holds, at random and on its own, its
  // flushed or its last bytes, and the file's size is, on its own, the
  // flushed or the last one. Past the flushed end a sector that did not land
  // reads as zeros (a hole); a cut that did not land leaves the old bytes
  // past the new end.
  kSectors,
  // The same in 4 KB pages, the unit of a file system's page cache (what
  // ext4 writes back in ordered mode, where the order of data pages is not
  // kept either).
  kPages,
};

// What becomes of the name operations made in each directory since its last
// flush. A name operation sets the names it touches: a creation names a new
// file, an erase takes a name away, a rename gives the moved file the new
// name (taking it from a file that had it) and takes the old one away, both
// at once. A file that no name reaches after the power loss is gone with its
// data; a flushed file whose creation did not land is so lost too.
enum class NameLoss {
  // Every name operation made stays done (the disk of the first two modes).
  kAllLand,
  // Any subset of them lands, in any order (strict POSIX): one file may so
  // end under both its old and its new name, or under neither.
  kAnySubsetAnyOrder,
  // The first ones, in the order they were made, up to a random point
  // (ext4's ordered mode journals name operations in their order).
  kPrefixInOrder,
};

class PowerLossFileSystem : public ForwardingFileSystem {
 public:
  // Forwards to target (the host's file system unless given).
  explicit PowerLossFileSystem(FileSystem* target = nullptr);

  // Loses power at the nth call (from 1) of kind; seed drives the random
  // choices of the modes. Counts restart.
  void Arm(FaultKind kind, int nth, PowerLoss loss, uint32_t seed,
           NameLoss names = NameLoss::kAllLand);
  // A directory of the test's own, on the same file system as the files, in
  // which the files that renames replace and erases remove are kept (as
  // hard links, or copies where links cannot be had) until the power loss,
  // which may bring them back. Needed by every mode of names but kAllLand.
  void KeepRemovedFilesIn(const std::string& dir) { vault_ = dir; }
  // At the power loss, writes what was lost there to the file at path, a
  // line a file or name operation (for the test's report of a failed state).
  void DescribeLossIn(const std::string& path) { description_ = path; }
  // Flushes return at once and make nothing durable (the control run: every
  // write and, with a mode of names, every name operation is unflushed).
  void IgnoreFlushes(bool on) { ignore_flushes_ = on; }
  int Calls(FaultKind kind) const { return calls_[static_cast<int>(kind)]; }
  // Also counts the calls of each kind in counters[kind] (memory shared with
  // the parent of a child process that runs the program).
  void CountCallsInto(int* counters) { counters_ = counters; }

  int Open(const std::string& path, OpenMode mode, Handle* out) override;
  int Create(const std::string& path, Handle* out) override;
  int CreateNew(const std::string& path, Handle* out) override;
  bool WriteAt(Handle h, int64_t offset, const void* buf, size_t n) override;
  bool Truncate(Handle h, int64_t size) override;
  bool Sync(Handle h) override;
  bool SyncData(Handle h) override;
  void Close(Handle h) override;
  bool Erase(const std::string& path) override;
  // The erase through a kept open is the erase of its path, as Erase sees it.
  Handle KeepToErase(Handle h) override;
  bool EraseKept(Handle kept, const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool SyncDirectory(const std::string& dir) override;
  // Mappings and in-kernel copies go through the calls above (the defaults
  // of FileSystem), so that every byte written is seen.
  std::unique_ptr<ReadMapping> MapForReading(Handle h, int64_t size) override {
    return FileSystem::MapForReading(h, size);
  }
  bool CopyRange(Handle from, int64_t from_offset, Handle to, int64_t to_offset,
                 int64_t n) override {
    return FileSystem::CopyRange(from, from_offset, to, to_offset, n);
  }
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
  // One file, whatever names it has had: its number (0 is no file), the
  // host path it has now (empty when no name of the program's reaches it),
  // its link in the directory of removed files, and its unflushed changes.
  struct FileState {
    int id = 0;
    std::string path;
    std::string kept;
    std::vector<Change> unflushed;
  };
  // A name operation not yet on the disk: the file each touched name has
  // after it (0: none) and had before it, and the directories it waits for.
  struct NameOp {
    std::string what;  // "rename A -> B", for the description
    std::vector<std::pair<std::string, int>> after, before;
    std::vector<std::string> dirs;
  };

  // Counts a call of kind; true when power goes at it.
  bool PowerGoesAt(FaultKind kind);
  // Puts the files and names into a state the modes allow and stops the
  // program.
  [[noreturn]] void LosePower();
  // The content of each file after the loss, from its flushed and its last
  // content, by the mode of data; what was lost is added to lines.
  std::string Landed(const std::string& flushed, const std::string& last,
                     std::vector<std::string>* lost);
  std::string Tear(const std::string& flushed, const std::string& last);
  void LoseData(const std::shared_ptr<FileState>& file, std::vector<std::string>* lines);
  void LoseNames(std::vector<std::string>* lines);
  std::string ReadAll(Handle h);
  std::shared_ptr<FileState> StateOf(const std::string& path);
  std::shared_ptr<FileState> NewFile(const std::string& path);
  // The file that the name has now (0: none).
  int FileAt(const std::string& path);
  // Links the file at path into the directory of removed files.
  void Keep(const std::shared_ptr<FileState>& file);
  bool TracksNames() const { return armed_ && names_ != NameLoss::kAllLand; }
  void AddNameOp(NameOp op);
  // Erases path by erase (the target's erase by name or through an open),
  // the name operation and the power loss at it seen as by Erase.
  bool Erased(const std::string& path, const std::function<bool()>& erase);
  // Records a change about to be made to h's file.
  void Remember(Handle h, Change change);
  bool Flush(Handle h, bool data_only);

  bool armed_ = false;
  FaultKind kind_ = FaultKind::kSync;
  int nth_ = 0;
  PowerLoss loss_ = PowerLoss::kUnflushedLost;
  NameLoss names_ = NameLoss::kAllLand;
  std::mt19937 random_;
  bool ignore_flushes_ = false;
  std::string vault_;
  std::string description_;
  std::array<int, kFaultKinds> calls_ = {};
  int* counters_ = nullptr;
  std::vector<std::shared_ptr<FileState>> files_;  // by id - 1
  std::map<std::string, std::shared_ptr<FileState>> by_path_;
  std::map<Handle, std::shared_ptr<FileState>> by_handle_;
  std::vector<NameOp> pending_;
};

}  // namespace platform

#endif  // VADIZOD_PLATFORM_DOUBLES_POWER_LOSS_FILES_H_
