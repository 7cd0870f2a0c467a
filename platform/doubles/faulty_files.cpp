// The fault-injecting file system of the tests.
#include "platform/doubles/faulty_files.h"

namespace platform {

// Makes a chosen file call of a test fail on cue and passes the rest to a target file system. Arm
// picks the kind, the call number and whether the fault repeats; an override then asks Fails,
// which counts the call and decides, before the target does the work. An injected failure leaves
// the injected host error behind and answers in the call's own failure form. Calls are counted
// even while nothing is armed, and the counts run until the next Arm.
const char* FaultKindName(FaultKind kind) {
  // Indexed by the enum's value, so the names must stay in the order of FaultKind; a kind added
  // without its name here would give a null pointer.
  static constexpr const char* kNames[kFaultKinds] = {"write",      "create",   "rename", "erase",
                                                      "lock",       "sync",     "open",   "read",
                                                      "short_read", "may_erase"};
  return kNames[static_cast<int>(kind)];
}

FaultyFileSystem::FaultyFileSystem(FileSystem* target) : ForwardingFileSystem(target) {}

void FaultyFileSystem::Arm(FaultKind kind, int nth, bool every_time) {
  armed_ = true;
  kind_ = kind;
  nth_ = nth;
  every_time_ = every_time;
  // nth is counted from this point: calls made before Arm do not bring the fault nearer. The total
  // behind fault_counter_ is not reset and keeps growing over several Arms.
  calls_ = {};
  faults_ = 0;
}

void FaultyFileSystem::Disarm() { armed_ = false; }

bool FaultyFileSystem::Fails(FaultKind kind) {
  // Counted before the armed check, so that Calls also answers for kinds that are not set to fail.
  int n = ++calls_[static_cast<int>(kind)];
  if (!armed_ || kind != kind_) return false;
  // With nth_ 3, a single fault hits call 3 and lets call 4 through; with every_time_ calls 3, 4,
  // 5 and on fail.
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
  return target().Open(path, mode, out);
}

int FaultyFileSystem::Create(const std::string& path, Handle* out) {
  // Shares its count with CreateNew, so a Create followed by a CreateNew makes calls 1 and 2 of
  // the kind. On a fault the target is not asked, and a file already at path keeps its contents.
  if (Fails(FaultKind::kCreate)) {
    *out = kNoHandle;
    return kDosAccessDenied;
  }
  return target().Create(path, out);
}

int FaultyFileSystem::CreateNew(const std::string& path, Handle* out) {
  if (Fails(FaultKind::kCreate)) {
    *out = kNoHandle;
    return kDosAccessDenied;
  }
  return target().CreateNew(path, out);
}

bool FaultyFileSystem::WriteAt(Handle h, int64_t offset, const void* buf, size_t n) {
  if (Fails(FaultKind::kWrite)) {
    // The disk fills up in the middle: the first half lands, the call fails.
    if (n / 2 > 0) target().WriteAt(h, offset, buf, n / 2);
    // Set again because the half write went through the target, which may have replaced the error
    // Fails left.
    SetLastHostError(kInjectedFault, kInjectedFaultText);
    return false;
  }
  return target().WriteAt(h, offset, buf, n);
}

bool FaultyFileSystem::Truncate(Handle h, int64_t size) {
  // Unlike a failed WriteAt, nothing lands: the file keeps its size.
  if (Fails(FaultKind::kWrite)) return false;
  return target().Truncate(h, size);
}

bool FaultyFileSystem::Sync(Handle h) {
  if (Fails(FaultKind::kSync)) return false;
  return target().Sync(h);
}

bool FaultyFileSystem::SyncData(Handle h) {
  if (Fails(FaultKind::kSync)) return false;
  return target().SyncData(h);
}

LockResult FaultyFileSystem::Lock(Handle h, int64_t offset, int64_t length, LockKind kind) {
  if (Fails(FaultKind::kLock)) return LockResult::kError;
  return target().Lock(h, offset, length, kind);
}

bool FaultyFileSystem::Erase(const std::string& path) {
  if (Fails(FaultKind::kErase)) return false;
  return target().Erase(path);
}

bool FaultyFileSystem::EraseKept(Handle kept, const std::string& path) {
  // The call uses up the kept handle even when it fails. The target's EraseKept is not reached on
  // a fault, so without the close here the handle would leak.
  if (Fails(FaultKind::kErase)) {
    if (kept != kNoHandle) target().Close(kept);  // closed, erased or not
    return false;
  }
  return target().EraseKept(kept, path);
}

bool FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  if (Fails(FaultKind::kRename)) return false;
  return target().Rename(from, to);
}

bool FaultyFileSystem::SyncDirectory(const std::string& dir) {
  if (Fails(FaultKind::kSync)) return false;
  return target().SyncDirectory(dir);
}

bool FaultyFileSystem::CopyRange(Handle from, int64_t from_offset, Handle to, int64_t to_offset,
                                 int64_t n) {
  if (Fails(FaultKind::kWrite)) {
    // Of 5 bytes 2 are copied; of 1 byte none, and the target is not called.
    if (n / 2 > 0) target().CopyRange(from, from_offset, to, to_offset, n / 2);
    SetLastHostError(kInjectedFault, kInjectedFaultText);
    return false;
  }
  return target().CopyRange(from, from_offset, to, to_offset, n);
}

// ReadAt gives all n bytes or stops at the end of the file, so only a
// failure is injected there; ReadSomeAt may give fewer at any read, as a host
// does, and so comes back short too.
int64_t FaultyFileSystem::ReadAt(Handle h, int64_t offset, void* buf, size_t n) {
  if (Fails(FaultKind::kRead)) return -1;
  return target().ReadAt(h, offset, buf, n);
}

int64_t FaultyFileSystem::ReadSomeAt(Handle h, int64_t offset, void* buf, size_t n) {
  if (Fails(FaultKind::kRead)) return -1;
  // A read of 4 bytes asks for 2, one of 3 asks for 1. Reads of 0 or 1 byte are neither shortened
  // nor counted as this kind, since half of one byte would be an empty read.
  if (n > 1 && Fails(FaultKind::kShortRead)) n /= 2;
  return target().ReadSomeAt(h, offset, buf, n);
}

std::unique_ptr<ReadMapping> FaultyFileSystem::MapForReading(Handle h, int64_t size) {
  // Read into memory through ReadAt above, so that its faults reach the
  // mapping's reader as a mapping that cannot be had.
  return FileSystem::MapForReading(h, size);
}

bool FaultyFileSystem::MayEraseIn(const std::string& dir) {
  if (Fails(FaultKind::kMayErase)) return false;
  return target().MayEraseIn(dir);
}

}  // namespace platform
