// The power-losing file system of the tests. Each change to a file since its
// last flush is remembered with the bytes it wrote over, so that the power
// loss can undo them all, last first, and then (torn) write a random part of
// them again.
#include "platform/power_loss_files.h"

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace {

// Calls that change a file are counted, recorded and then passed to the target file system, which
// holds the real bytes throughout. One FileState per path gathers the changes and is shared by the
// handles opened on that path; a successful flush empties it, and an erase or rename drops or
// moves it. At the armed call LosePower walks the paths, undoes the recorded changes newest first,
// lets Tear write some of them back in the torn kind, and exits the process.
constexpr int64_t kSector = 512;

}  // namespace

PowerLossFileSystem::PowerLossFileSystem(FileSystem* target)
    : target_(target != nullptr ? *target : HostFs()) {}

// Changes recorded before arming stay recorded and are undone too; the counts in counters_ are not
// reset.
void PowerLossFileSystem::Arm(FaultKind kind, int nth, PowerLoss loss, uint32_t seed) {
  armed_ = true;
  kind_ = kind;
  nth_ = nth;
  loss_ = loss;
  random_.seed(seed);
  calls_ = {};
}

bool PowerLossFileSystem::PowerGoesAt(FaultKind kind) {
  // The count goes up whether armed or not, and the shared counter before the caller loses power,
  // so the parent sees the fatal call as well.
  const int n = ++calls_[static_cast<int>(kind)];
  if (counters_ != nullptr) ++counters_[static_cast<int>(kind)];
  return armed_ && kind == kind_ && n == nth_;
}

std::shared_ptr<PowerLossFileSystem::FileState> PowerLossFileSystem::StateOf(
    const std::string& path) {
  std::shared_ptr<FileState>& state = by_path_[path];
  if (!state) {
    state = std::make_shared<FileState>();
    state->path = path;
  }
  return state;
}

// Must run before the change reaches the target, where the old bytes are read. Writing 9 bytes at
// offset 7 of a 7-byte file saves none, as the old size is enough to undo it; cutting 11 bytes to
// 3 saves the 8 from offset 3.
void PowerLossFileSystem::Remember(Handle h, Change change) {
  auto it = by_handle_.find(h);
  if (it == by_handle_.end()) return;
  change.old_size = target_.Size(h);
  const int64_t end =
      change.truncation
          ? change.old_size
          : std::min<int64_t>(change.old_size,
                              change.offset + static_cast<int64_t>(change.bytes.size()));
  if (end > change.offset) {
    change.old_bytes.assign(static_cast<size_t>(end - change.offset), '\0');
    target_.ReadAt(h, change.offset, change.old_bytes.data(), change.old_bytes.size());
  }
  it->second->unflushed.push_back(std::move(change));
}

std::string PowerLossFileSystem::ReadAll(Handle h) {
  std::string bytes(static_cast<size_t>(std::max<int64_t>(target_.Size(h), 0)), '\0');
  const int64_t got = target_.ReadAt(h, 0, bytes.data(), bytes.size());
  bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  return bytes;
}

// Expects h to hold the flushed content already. With 700 flushed bytes and 3400 new ones, tail is
// 512: the sector before it is kept or replaced by a coin toss, and the new data after it runs for
// 0 to 6 sectors, stopping at 3400 at the latest.
void PowerLossFileSystem::Tear(Handle h, const std::string& flushed, const std::string& last) {
  const int64_t old_size = static_cast<int64_t>(flushed.size());
  const int64_t new_size = static_cast<int64_t>(last.size());
  // The sector that holds the file's end goes to the disk with the ones
  // after it; the sectors before it, each on its own.
  const int64_t tail = old_size > 0 ? (old_size - 1) / kSector * kSector : 0;
  const int64_t kept_end = std::min(tail, new_size);
  for (int64_t at = 0; at < kept_end; at += kSector) {
    const size_t n = static_cast<size_t>(std::min(kSector, kept_end - at));
    if (last.compare(static_cast<size_t>(at), n, flushed, static_cast<size_t>(at), n) == 0)
      continue;
    if (random_() % 2 == 0) target_.WriteAt(h, at, last.data() + at, n);
  }
  if (new_size < tail) {
    if (random_() % 2 == 0) target_.Truncate(h, new_size);  // the file was cut
    return;
  }
  // The file's new end: at a sector boundary past the tail, or where it ends.
  const int64_t sectors = (new_size - tail + kSector - 1) / kSector;
  const int64_t end =
      std::min(new_size, tail + kSector * static_cast<int64_t>(random_() % (sectors + 1)));
  if (end > tail) {
    target_.WriteAt(h, tail, last.data() + tail, static_cast<size_t>(end - tail));
    // One sector past tail covers the old end, so end is below old_size only where it equals
    // new_size: a cut from 700 to 600 bytes writes 512 to 599, then drops the rest.
    if (end < old_size) target_.Truncate(h, std::max(end, new_size));
  } else if (new_size < old_size && random_() % 2 == 0) {
    target_.Truncate(h, new_size);
  }
}

void PowerLossFileSystem::LosePower() {
  // Paths are walked in map order, so a seed gives the same draws for the same changes. Files are
  // opened again by name because their handles may be closed by now.
  for (const auto& [path, state] : by_path_) {
    if (state->unflushed.empty()) continue;
    Handle h = kNoHandle;
    if (target_.Open(path, OpenMode::kReadWrite, &h) != kDosOk) continue;
    const bool torn = loss_ == PowerLoss::kUnflushedTorn;
    const std::string last = torn ? ReadAll(h) : std::string();
    for (auto change = state->unflushed.rbegin(); change != state->unflushed.rend(); ++change) {
      if (!change->old_bytes.empty()) {
        target_.WriteAt(h, change->offset, change->old_bytes.data(), change->old_bytes.size());
      }
      // Brings back the size this change found, which is the state the next older change left
      // behind.
      target_.Truncate(h, change->old_size);
    }
    if (torn) Tear(h, ReadAll(h), last);
    target_.Close(h);
  }
  // Skips destructors, exit handlers and stdio flushes, so buffered output is lost as well.
  std::_Exit(kPowerLossExit);
}

int PowerLossFileSystem::Open(const std::string& path, OpenMode mode, Handle* out) {
  const int error = target_.Open(path, mode, out);
  // Opening keeps the path's unflushed changes, so what an earlier handle wrote can still be lost.
  if (error == kDosOk) by_handle_[*out] = StateOf(path);
  return error;
}

int PowerLossFileSystem::Create(const std::string& path, Handle* out) {
  const int error = target_.Create(path, out);
  if (error == kDosOk) {
    // The truncation stays done: what was written before it is gone too.
    std::shared_ptr<FileState> state = StateOf(path);
    state->unflushed.clear();
    by_handle_[*out] = state;
  }
  return error;
}

int PowerLossFileSystem::CreateNew(const std::string& path, Handle* out) {
  const int error = target_.CreateNew(path, out);
  if (error == kDosOk) {
    std::shared_ptr<FileState> state = StateOf(path);
    state->unflushed.clear();
    by_handle_[*out] = state;
  }
  return error;
}

int64_t PowerLossFileSystem::ReadAt(Handle h, int64_t offset, void* buf, size_t n) {
  return target_.ReadAt(h, offset, buf, n);
}

bool PowerLossFileSystem::WriteAt(Handle h, int64_t offset, const void* buf, size_t n) {
  // Checked first, so the fatal write is neither made nor recorded.
  if (PowerGoesAt(FaultKind::kWrite)) LosePower();
  Change change;
  change.offset = offset;
  change.bytes.assign(static_cast<const char*>(buf), n);
  Remember(h, std::move(change));
  return target_.WriteAt(h, offset, buf, n);
}

bool PowerLossFileSystem::Truncate(Handle h, int64_t size) {
  if (PowerGoesAt(FaultKind::kWrite)) LosePower();
  Change change;
  change.offset = size;
  change.truncation = true;
  Remember(h, std::move(change));
  return target_.Truncate(h, size);
}

bool PowerLossFileSystem::Flush(Handle h, bool data_only) {
  if (PowerGoesAt(FaultKind::kSync)) LosePower();
  // An ignored flush has still been counted above, and its changes stay recorded.
  if (ignore_flushes_) return true;
  const bool ok = data_only ? target_.SyncData(h) : target_.Sync(h);
  auto it = by_handle_.find(h);
  // A failed flush keeps the record; a good one clears it for the other handles sharing this state
  // too.
  if (ok && it != by_handle_.end()) it->second->unflushed.clear();
  return ok;
}

bool PowerLossFileSystem::Sync(Handle h) { return Flush(h, false); }
bool PowerLossFileSystem::SyncData(Handle h) { return Flush(h, true); }

int64_t PowerLossFileSystem::Size(Handle h) { return target_.Size(h); }

void PowerLossFileSystem::Close(Handle h) {
  // Closing flushes nothing: the changes stay under the path and can still be undone.
  by_handle_.erase(h);
  target_.Close(h);
}

bool PowerLossFileSystem::SameFile(Handle h, const std::string& path) {
  return target_.SameFile(h, path);
}

LockResult PowerLossFileSystem::Lock(Handle h, int64_t offset, int64_t length, LockKind kind) {
  return target_.Lock(h, offset, length, kind);
}

void PowerLossFileSystem::Unlock(Handle h, int64_t offset, int64_t length) {
  target_.Unlock(h, offset, length);
}

bool PowerLossFileSystem::Exists(const std::string& path) { return target_.Exists(path); }
bool PowerLossFileSystem::IsDirectory(const std::string& path) { return target_.IsDirectory(path); }
int64_t PowerLossFileSystem::FileSize(const std::string& path) { return target_.FileSize(path); }

bool PowerLossFileSystem::ListDirectory(const std::string& dir, std::vector<DirEntry>* out) {
  return target_.ListDirectory(dir, out);
}

bool PowerLossFileSystem::ListNames(const std::string& dir, std::vector<std::string>* out) {
  return target_.ListNames(dir, out);
}

bool PowerLossFileSystem::SamePath(const std::string& a, const std::string& b) {
  return target_.SamePath(a, b);
}

bool PowerLossFileSystem::Erase(const std::string& path) {
  const bool ok = target_.Erase(path);
  if (ok) by_path_.erase(path);  // gone: nothing of it comes back
  if (PowerGoesAt(FaultKind::kErase)) LosePower();
  return ok;
}

bool PowerLossFileSystem::Rename(const std::string& from, const std::string& to) {
  const bool ok = target_.Rename(from, to);
  if (ok && from != to) {
    auto it = by_path_.find(from);
    std::shared_ptr<FileState> moved = it == by_path_.end() ? nullptr : it->second;
    if (it != by_path_.end()) by_path_.erase(it);
    by_path_.erase(to);  // the file that had the name is gone
    if (moved) {
      // The same state moves to the new name, so open handles go on recording into it and
      // LosePower opens the file by its present name.
      moved->path = to;
      by_path_[to] = moved;
    }
  }
  // Checked last, and for a failed rename too, so the state already stands under the new name when
  // the power goes.
  if (PowerGoesAt(FaultKind::kRename)) LosePower();
  return ok;
}

bool PowerLossFileSystem::SyncDirectory(const std::string& dir) {
  // Directory flushes share their count with file flushes. Names are not rolled back, so there is
  // no record to clear.
  if (PowerGoesAt(FaultKind::kSync)) LosePower();
  return ignore_flushes_ || target_.SyncDirectory(dir);
}

int64_t PowerLossFileSystem::FreeSpace(const std::string& path) { return target_.FreeSpace(path); }

}  // namespace platform
