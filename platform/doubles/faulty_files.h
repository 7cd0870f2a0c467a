// A file system for tests that makes the N-th call of one kind fail, once or
// from then on every time, and forwards everything else to its target (the
// host's unless given). The system's answer to each failure (an error
// report, or going on where it ignores the call) can so be tried at every
// call of a run.
#ifndef VADIZOD_PLATFORM_DOUBLES_FAULTY_FILES_H_
#define VADIZOD_PLATFORM_DOUBLES_FAULTY_FILES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/doubles/forwarding_files.h"
#include "platform/files.h"

namespace platform {

// The calls that can be made to fail. kWrite covers WriteAt, Truncate and
// CopyRange, kCreate both creates, kLock the byte-range lock, kSync the
// flushes of files (both kinds) and directories, kErase both erases (by name
// and through a kept open). kRead fails a read (ReadAt, ReadSomeAt, and the
// reads of a mapping for reading, which are then made through ReadAt), as a
// disk that cannot read a sector does; kShortRead gives half the bytes asked
// for at a ReadSomeAt, which a host may do at any such read; kMayErase
// answers the question whether entries of a directory may be erased with no.
enum class FaultKind {
  kWrite,
  kCreate,
  kRename,
  kErase,
  kLock,
  kSync,
  kOpen,
  kRead,
  kShortRead,
  kMayErase
};
constexpr int kFaultKinds = 10;
const char* FaultKindName(FaultKind kind);

// The host error an injected failure leaves (LastHostError).
constexpr int kInjectedFault = -1;
constexpr char kInjectedFaultText[] = "fault injected by the test";

class FaultyFileSystem : public ForwardingFileSystem {
 public:
  // Forwards to target (the host's file system unless given).
  explicit FaultyFileSystem(FileSystem* target = nullptr);

  // Fails the nth call (from 1) of kind; with every_time that call and every
  // later one of the kind. A failed write first writes half of its bytes, as
  // a disk that fills up in the middle of a write does. Counts restart.
  void Arm(FaultKind kind, int nth, bool every_time);
  void Disarm();
  // Calls of kind made since the last Arm, and failures injected.
  int Calls(FaultKind kind) const { return calls_[static_cast<int>(kind)]; }
  int Faults() const { return faults_; }
  // Also counts every failure injected in *counter (memory shared with the
  // parent of a child process that runs the program).
  void CountFaultsInto(int* counter) { fault_counter_ = counter; }

  // The calls that can fail; every other call forwards as it is.
  int Open(const std::string& path, OpenMode mode, Handle* out) override;
  int Create(const std::string& path, Handle* out) override;
  int CreateNew(const std::string& path, Handle* out) override;
  bool WriteAt(Handle h, int64_t offset, const void* buf, size_t n) override;
  bool Truncate(Handle h, int64_t size) override;
  bool Sync(Handle h) override;
  bool SyncData(Handle h) override;
  LockResult Lock(Handle h, int64_t offset, int64_t length, LockKind kind) override;
  bool Erase(const std::string& path) override;
  bool EraseKept(Handle kept, const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool SyncDirectory(const std::string& dir) override;
  bool CopyRange(Handle from, int64_t from_offset, Handle to, int64_t to_offset,
                 int64_t n) override;
  int64_t ReadAt(Handle h, int64_t offset, void* buf, size_t n) override;
  int64_t ReadSomeAt(Handle h, int64_t offset, void* buf, size_t n) override;
  std::unique_ptr<ReadMapping> MapForReading(Handle h, int64_t size) override;
  bool MayEraseIn(const std::string& dir) override;

 private:
  // Counts a call of kind; true when it is to fail.
  bool Fails(FaultKind kind);

  bool armed_ = false;
  FaultKind kind_ = FaultKind::kWrite;
  int nth_ = 0;
  bool every_time_ = false;
  std::array<int, kFaultKinds> calls_ = {};
  int faults_ = 0;
  int* fault_counter_ = nullptr;
};

}  // namespace platform

#endif  // VADIZOD_PLATFORM_DOUBLES_FAULTY_FILES_H_
