// The fault-injecting file system of the tests.
#include "platform/faulty_files.h"

namespace platform {

// Counts the calls that can fail by kind and, once armed, answers the chosen ones with a failure
// in place of the target's answer. Each such method asks Fails first and forwards only on false;
// WriteAt and CopyRange also pass on half of a call that fails. Reads, queries, closing and
// unlocking go straight to the target and are not counted. The names here stand in the order of
// FaultKind's enumerators, which also index the counts, so a new kind needs its place in both and
// a larger kFaultKinds.
const char* FaultKindName(FaultKind kind) {
  static constexpr const char* kNames[kFaultKinds] = {"write", "create", "rename", "erase",
                                                      "lock",  "sync",   "open"};
  return kNames[static_cast<int>(kind)];
}

// The target is kept by reference and not owned, so it must outlive this object.
FaultyFileSystem::FaultyFileSystem(FileSystem* target)
    : target_(target != nullptr ? *target : HostFs()) {}

// The counter given to CountFaultsInto is not reset here: it adds up over several armings.
void FaultyFileSystem::Arm(FaultKind kind, int nth, bool every_time) {
  armed_ = true;
  kind_ = kind;
  nth_ = nth;
  every_time_ = every_time;
  calls_ = {};
  faults_ = 0;
}

// The counts stay readable afterwards, and calls go on being counted.
void FaultyFileSystem::Disarm() { armed_ = false; }

bool FaultyFileSystem::Fails(FaultKind kind) {
  // Counted before the armed check, so a run without faults can tell how many calls of a kind
  // there are to try.
  int n = ++calls_[static_cast<int>(kind)];
  if (!armed_ || kind != kind_) return false;
  // With nth 3, calls 1 and 2 pass and call 3 fails; call 4 passes again unless every_time is set.
  // Counting starts at 1, so nth 0 without every_time fails nothing.
  bool fails = every_time_ ? n >= nth_ : n == nth_;
  if (fails) {
    ++faults_;
    if (fault_counter_ != nullptr) ++*fault_counter_;
    SetLastHostError(kInjectedFault, kInjectedFaultText);
  }
  return fails;
}

int FaultyFileSystem::Open(const std::string& path, OpenMode mode, Handle* out) {
  if (Fails(FaultKind::kOpen)) {
    *out = kNoHandle;
    return kDosAccessDenied;
  }
  return target_.Open(path, mode, out);
}

int FaultyFileSystem::Create(const std::string& path, Handle* out) {
  // Shares its count with CreateNew: one call of each makes calls 1 and 2 of kCreate.
  if (Fails(FaultKind::kCreate)) {
    *out = kNoHandle;
    return kDosAccessDenied;
  }
  return target_.Create(path, out);
}

int FaultyFileSystem::CreateNew(const std::string& path, Handle* out) {
  if (Fails(FaultKind::kCreate)) {
    *out = kNoHandle;
    return kDosAccessDenied;
  }
  return target_.CreateNew(path, out);
}

int64_t FaultyFileSystem::ReadAt(Handle h, int64_t offset, void* buf, size_t n) {
  return target_.ReadAt(h, offset, buf, n);
}

bool FaultyFileSystem::WriteAt(Handle h, int64_t offset, const void* buf, size_t n) {
  if (Fails(FaultKind::kWrite)) {
    // The disk fills up in the middle: the first half lands, the call fails.
    if (n / 2 > 0) target_.WriteAt(h, offset, buf, n / 2);
    // Set again after Fails did so, because the half write may have left an error of the target's
    // own. Of 5 bytes 2 are written, of 1 byte none.
    SetLastHostError(kInjectedFault, kInjectedFaultText);
    return false;
  }
  return target_.WriteAt(h, offset, buf, n);
}

bool FaultyFileSystem::Truncate(Handle h, int64_t size) {
  // Fails whole, leaving the size as it was, but takes its number from the same count as WriteAt
  // and CopyRange.
  if (Fails(FaultKind::kWrite)) return false;
  return target_.Truncate(h, size);
}

bool FaultyFileSystem::Sync(Handle h) {
  if (Fails(FaultKind::kSync)) return false;
  return target_.Sync(h);
}

bool FaultyFileSystem::SyncData(Handle h) {
  if (Fails(FaultKind::kSync)) return false;
  return target_.SyncData(h);
}

int64_t FaultyFileSystem::Size(Handle h) { return target_.Size(h); }
void FaultyFileSystem::Close(Handle h) { target_.Close(h); }
bool FaultyFileSystem::SameFile(Handle h, const std::string& path) {
  return target_.SameFile(h, path);
}

LockResult FaultyFileSystem::Lock(Handle h, int64_t offset, int64_t length, LockKind kind) {
  // The target is not asked, so no lock is held after an injected failure.
  if (Fails(FaultKind::kLock)) return LockResult::kError;
  return target_.Lock(h, offset, length, kind);
}

void FaultyFileSystem::Unlock(Handle h, int64_t offset, int64_t length) {
  target_.Unlock(h, offset, length);
}

bool FaultyFileSystem::Exists(const std::string& path) { return target_.Exists(path); }
bool FaultyFileSystem::IsDirectory(const std::string& path) { return target_.IsDirectory(path); }
int64_t FaultyFileSystem::FileSize(const std::string& path) { return target_.FileSize(path); }

bool FaultyFileSystem::ListDirectory(const std::string& dir, std::vector<DirEntry>* out) {
  return target_.ListDirectory(dir, out);
}

bool FaultyFileSystem::ListNames(const std::string& dir, std::vector<std::string>* out) {
  return target_.ListNames(dir, out);
}

bool FaultyFileSystem::SamePath(const std::string& a, const std::string& b) {
  return target_.SamePath(a, b);
}

bool FaultyFileSystem::Erase(const std::string& path) {
  if (Fails(FaultKind::kErase)) return false;
  return target_.Erase(path);
}

bool FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  if (Fails(FaultKind::kRename)) return false;
  return target_.Rename(from, to);
}

bool FaultyFileSystem::MayEraseIn(const std::string& dir) { return target_.MayEraseIn(dir); }

bool FaultyFileSystem::SyncDirectory(const std::string& dir) {
  // One count serves file and directory flushes: after two file flushes, the directory's is call 3
  // of kSync.
  if (Fails(FaultKind::kSync)) return false;
  return target_.SyncDirectory(dir);
}

int64_t FaultyFileSystem::FreeSpace(const std::string& path) { return target_.FreeSpace(path); }

std::unique_ptr<ReadMapping> FaultyFileSystem::MapForReading(Handle h, int64_t size) {
  return target_.MapForReading(h, size);
}

bool FaultyFileSystem::CopyRange(Handle from, int64_t from_offset, Handle to, int64_t to_offset,
                                 int64_t n) {
  if (Fails(FaultKind::kWrite)) {
    // Halved as in WriteAt: of 4097 bytes, 2048 are copied.
    if (n / 2 > 0) target_.CopyRange(from, from_offset, to, to_offset, n / 2);
    SetLastHostError(kInjectedFault, kInjectedFaultText);
    return false;
  }
  return target_.CopyRange(from, from_offset, to, to_offset, n);
}

void FaultyFileSystem::StartWriteback(Handle h, int64_t offset, int64_t n) {
  target_.StartWriteback(h, offset, n);
}

}  // namespace platform
