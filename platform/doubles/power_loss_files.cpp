// The power-losing file system of the tests. Each change to a file since its
// last flush is remembered with the bytes it wrote over, so that the power
// loss can undo them all, last first, and then write the part of them that
// the mode lets land. Each name operation since its directory's last flush is
// remembered with the names it set and what they named before; the files
// that renames replaced and erases removed are kept under the test's own
// directory, so that at the power loss every touched name can be set to what
// the operations that land give it.
#include "platform/doubles/power_loss_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

namespace platform {
namespace {

constexpr int64_t kSector = 512;
constexpr int64_t kPage = 4096;

// A directory as one string however the program named it (relative to the
// current directory or not, with a slash at the end or not).
std::string SameDirectory(const std::string& dir) {
  std::error_code error;
  std::string normal =
      std::filesystem::absolute(dir.empty() ? "." : dir, error).lexically_normal().generic_string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return SameDirectory(".");
  return SameDirectory(slash == 0 ? "/" : path.substr(0, slash));
}

// The last two components of a path: enough to tell the files of a test apart.
std::string ShortName(const std::string& path) {
  const size_t last = path.rfind('/');
  if (last == std::string::npos || last == 0) return path;
  const size_t before = path.rfind('/', last - 1);
  return before == std::string::npos ? path : path.substr(before + 1);
}

// A second name for the file at from (a copy where the file system has no
// hard links); false when neither could be made.
bool LinkOrCopy(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::create_hard_link(from, to, error);
  if (!error) return true;
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                    error);
}

}  // namespace

PowerLossFileSystem::PowerLossFileSystem(FileSystem* target) : ForwardingFileSystem(target) {}

void PowerLossFileSystem::Arm(FaultKind kind, int nth, PowerLoss loss, uint32_t seed,
                              NameLoss names) {
  armed_ = true;
  kind_ = kind;
  nth_ = nth;
  loss_ = loss;
  names_ = names;
  random_.seed(seed);
  calls_ = {};
}

bool PowerLossFileSystem::PowerGoesAt(FaultKind kind) {
  const int n = ++calls_[static_cast<int>(kind)];
  if (counters_ != nullptr) ++counters_[static_cast<int>(kind)];
  return armed_ && kind == kind_ && n == nth_;
}

std::shared_ptr<PowerLossFileSystem::FileState> PowerLossFileSystem::NewFile(
    const std::string& path) {
  auto file = std::make_shared<FileState>();
  file->id = static_cast<int>(files_.size()) + 1;
  file->path = path;
  files_.push_back(file);
  std::shared_ptr<FileState>& named = by_path_[path];
  if (named) named->path.clear();
  named = file;
  return file;
}

std::shared_ptr<PowerLossFileSystem::FileState> PowerLossFileSystem::StateOf(
    const std::string& path) {
  auto it = by_path_.find(path);
  return it != by_path_.end() ? it->second : NewFile(path);
}

int PowerLossFileSystem::FileAt(const std::string& path) {
  auto it = by_path_.find(path);
  if (it != by_path_.end()) return it->second->id;
  return target().Exists(path) ? StateOf(path)->id : 0;
}

void PowerLossFileSystem::Keep(const std::shared_ptr<FileState>& file) {
  if (!file->kept.empty() || file->path.empty()) return;
  if (vault_.empty()) {
    std::fprintf(stderr, "power loss: no directory to keep removed files in\n");
    std::abort();
  }
  std::error_code error;
  std::filesystem::create_directories(vault_, error);
  const std::string kept = vault_ + "/" + std::to_string(file->id);
  if (LinkOrCopy(file->path, kept)) file->kept = kept;
}

void PowerLossFileSystem::AddNameOp(NameOp op) {
  std::set<std::string> dirs;
  for (const auto& [name, id] : op.after) dirs.insert(DirectoryOf(name));
  op.dirs.assign(dirs.begin(), dirs.end());
  pending_.push_back(std::move(op));
}

void PowerLossFileSystem::Remember(Handle h, Change change) {
  auto it = by_handle_.find(h);
  if (it == by_handle_.end()) return;
  change.old_size = target().Size(h);
  const int64_t end =
      change.truncation
          ? change.old_size
          : std::min<int64_t>(change.old_size,
                              change.offset + static_cast<int64_t>(change.bytes.size()));
  if (end > change.offset) {
    change.old_bytes.assign(static_cast<size_t>(end - change.offset), '\0');
    target().ReadAt(h, change.offset, change.old_bytes.data(), change.old_bytes.size());
  }
  it->second->unflushed.push_back(std::move(change));
}

std::string PowerLossFileSystem::ReadAll(Handle h) {
  std::string bytes(static_cast<size_t>(std::max<int64_t>(target().Size(h), 0)), '\0');
  const int64_t got = target().ReadAt(h, 0, bytes.data(), bytes.size());
  bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  return bytes;
}

std::string PowerLossFileSystem::Tear(const std::string& flushed, const std::string& last) {
  std::string out = flushed;
  auto write = [&](int64_t at, int64_t n) {
    const size_t from = static_cast<size_t>(at), count = static_cast<size_t>(n);
    if (out.size() < from + count) out.resize(from + count, '\0');
    out.replace(from, count, last, from, count);
  };
  auto cut = [&](int64_t size) { out.resize(static_cast<size_t>(size), '\0'); };
  const int64_t old_size = static_cast<int64_t>(flushed.size());
  const int64_t new_size = static_cast<int64_t>(last.size());
  // The sector that holds the file's end goes to the disk with the ones
  // after it; the sectors before it, each on its own.
  const int64_t tail = old_size > 0 ? (old_size - 1) / kSector * kSector : 0;
  const int64_t kept_end = std::min(tail, new_size);
  for (int64_t at = 0; at < kept_end; at += kSector) {
    const int64_t n = std::min(kSector, kept_end - at);
    const size_t from = static_cast<size_t>(at), count = static_cast<size_t>(n);
    if (last.compare(from, count, flushed, from, count) == 0) continue;
    if (random_() % 2 == 0) write(at, n);
  }
  if (new_size < tail) {
    if (random_() % 2 == 0) cut(new_size);  // the file was cut
    return out;
  }
  // The file's new end: at a sector boundary past the tail, or where it ends.
  const int64_t sectors = (new_size - tail + kSector - 1) / kSector;
  const int64_t end =
      std::min(new_size, tail + kSector * static_cast<int64_t>(random_() % (sectors + 1)));
  if (end > tail) {
    write(tail, end - tail);
    if (end < old_size) cut(new_size);
  } else if (new_size < old_size && random_() % 2 == 0) {
    cut(new_size);
  }
  return out;
}

std::string PowerLossFileSystem::Landed(const std::string& flushed, const std::string& last,
                                        std::vector<std::string>* lost) {
  switch (loss_) {
    case PowerLoss::kUnflushedLost:
      lost->push_back("every unflushed write lost");
      return flushed;
    case PowerLoss::kUnflushedTorn:
      lost->push_back("torn");
      return Tear(flushed, last);
    case PowerLoss::kSectors:
    case PowerLoss::kPages:
      break;
  }
  const int64_t unit = loss_ == PowerLoss::kPages ? kPage : kSector;
  const size_t old_size = flushed.size(), new_size = last.size();
  const bool size_lands = old_size == new_size || random_() % 2 == 0;
  const size_t size = size_lands ? new_size : old_size;
  // Byte i as flushed (zero past the flushed end: a hole) and as last
  // written (the flushed byte past the last end: the cut did not land).
  auto old_byte = [&](size_t i) { return i < old_size ? flushed[i] : '\0'; };
  auto new_byte = [&](size_t i) { return i < new_size ? last[i] : old_byte(i); };
  std::string out(size, '\0');
  int changed = 0, missing = 0;
  for (size_t at = 0; at < size; at += static_cast<size_t>(unit)) {
    const size_t end = std::min(size, at + static_cast<size_t>(unit));
    bool differs = false;
    for (size_t i = at; i < end && !differs; ++i) differs = old_byte(i) != new_byte(i);
    const bool lands = differs && random_() % 2 == 0;
    changed += differs;
    missing += differs && !lands;
    for (size_t i = at; i < end; ++i) out[i] = lands ? new_byte(i) : old_byte(i);
  }
  lost->push_back(std::to_string(missing) + " of " + std::to_string(changed) + " changed " +
                  (unit == kPage ? "pages" : "sectors") + " lost, size " + std::to_string(size) +
                  " (flushed " + std::to_string(old_size) + ", last " + std::to_string(new_size) +
                  ")");
  return out;
}

void PowerLossFileSystem::LoseData(const std::shared_ptr<FileState>& file,
                                   std::vector<std::string>* lines) {
  if (file->unflushed.empty()) return;
  const std::string path = file->kept.empty() ? file->path : file->kept;
  if (path.empty()) return;  // no name reaches it: gone
  Handle h = kNoHandle;
  if (target().Open(path, OpenMode::kReadWrite, &h) != kDosOk) return;
  const std::string last = ReadAll(h);
  for (auto change = file->unflushed.rbegin(); change != file->unflushed.rend(); ++change) {
    if (!change->old_bytes.empty()) {
      target().WriteAt(h, change->offset, change->old_bytes.data(), change->old_bytes.size());
    }
    target().Truncate(h, change->old_size);
  }
  const std::string flushed = ReadAll(h);
  std::vector<std::string> lost;
  const std::string landed = Landed(flushed, last, &lost);
  if (landed != flushed) {
    if (!landed.empty()) target().WriteAt(h, 0, landed.data(), landed.size());
    target().Truncate(h, static_cast<int64_t>(landed.size()));
  }
  target().Close(h);
  const std::string name =
      file->path.empty() ? "removed file " + ShortName(file->kept) : ShortName(file->path);
  for (const std::string& line : lost) lines->push_back(name + ": " + line);
}

void PowerLossFileSystem::LoseNames(std::vector<std::string>* lines) {
  std::vector<size_t> landing;
  if (names_ == NameLoss::kPrefixInOrder) {
    const size_t count = random_() % (pending_.size() + 1);
    for (size_t i = 0; i < count; ++i) landing.push_back(i);
  } else {
    for (size_t i = 0; i < pending_.size(); ++i) {
      if (random_() % 2 == 0) landing.push_back(i);
    }
    for (size_t i = landing.size(); i > 1; --i) {
      std::swap(landing[i - 1], landing[random_() % i]);
    }
  }
  // Each touched name as the disk had it before its first unflushed
  // operation, then as the operations that land set it, in their order.
  std::map<std::string, int> names;
  for (const NameOp& op : pending_) {
    for (const auto& [name, id] : op.before) names.emplace(name, id);
  }
  std::vector<int> landed_as(pending_.size(), 0);
  for (size_t k = 0; k < landing.size(); ++k) {
    landed_as[landing[k]] = static_cast<int>(k) + 1;
    for (const auto& [name, id] : pending_[landing[k]].after) names[name] = id;
  }
  for (const auto& [name, id] : names) {
    if (id != 0) Keep(files_[static_cast<size_t>(id) - 1]);
  }
  for (const auto& [name, id] : names) {
    if (target().Exists(name)) target().Erase(name);
  }
  for (const auto& [name, id] : names) {
    if (id == 0) continue;
    const std::string& kept = files_[static_cast<size_t>(id) - 1]->kept;
    if (!kept.empty()) LinkOrCopy(kept, name);
  }
  for (size_t i = 0; i < pending_.size(); ++i) {
    lines->push_back(pending_[i].what + (landed_as[i] == 0
                                             ? ": did not land"
                                             : ": landed " + std::to_string(landed_as[i]) +
                                                   ". of " + std::to_string(landing.size())));
  }
}

void PowerLossFileSystem::LosePower() {
  std::vector<std::string> lines;
  for (const std::shared_ptr<FileState>& file : files_) LoseData(file, &lines);
  if (TracksNames() && !pending_.empty()) LoseNames(&lines);
  if (!description_.empty()) {
    std::ofstream out(description_, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
  }
  std::_Exit(kPowerLossExit);
}

int PowerLossFileSystem::Open(const std::string& path, OpenMode mode, Handle* out) {
  const int error = target().Open(path, mode, out);
  if (error == kDosOk) by_handle_[*out] = StateOf(path);
  return error;
}

int PowerLossFileSystem::Create(const std::string& path, Handle* out) {
  const bool is_new = TracksNames() && FileAt(path) == 0;
  const int error = target().Create(path, out);
  if (error == kDosOk) {
    // The truncation of a file that was there stays done: what was written
    // before it is gone too.
    std::shared_ptr<FileState> file = is_new ? NewFile(path) : StateOf(path);
    file->unflushed.clear();
    by_handle_[*out] = file;
    if (is_new) AddNameOp({"create " + ShortName(path), {{path, file->id}}, {{path, 0}}, {}});
  }
  return error;
}

int PowerLossFileSystem::CreateNew(const std::string& path, Handle* out) {
  const int error = target().CreateNew(path, out);
  if (error == kDosOk) {
    std::shared_ptr<FileState> file = NewFile(path);
    by_handle_[*out] = file;
    if (TracksNames()) {
      AddNameOp({"create " + ShortName(path), {{path, file->id}}, {{path, 0}}, {}});
    }
  }
  return error;
}

bool PowerLossFileSystem::WriteAt(Handle h, int64_t offset, const void* buf, size_t n) {
  if (PowerGoesAt(FaultKind::kWrite)) LosePower();
  Change change;
  change.offset = offset;
  change.bytes.assign(static_cast<const char*>(buf), n);
  Remember(h, std::move(change));
  return target().WriteAt(h, offset, buf, n);
}

bool PowerLossFileSystem::Truncate(Handle h, int64_t size) {
  if (PowerGoesAt(FaultKind::kWrite)) LosePower();
  Change change;
  change.offset = size;
  change.truncation = true;
  Remember(h, std::move(change));
  return target().Truncate(h, size);
}

bool PowerLossFileSystem::Flush(Handle h, bool data_only) {
  if (PowerGoesAt(FaultKind::kSync)) LosePower();
  if (ignore_flushes_) return true;
  const bool ok = data_only ? target().SyncData(h) : target().Sync(h);
  auto it = by_handle_.find(h);
  if (ok && it != by_handle_.end()) it->second->unflushed.clear();
  return ok;
}

bool PowerLossFileSystem::Sync(Handle h) { return Flush(h, false); }
bool PowerLossFileSystem::SyncData(Handle h) { return Flush(h, true); }

void PowerLossFileSystem::Close(Handle h) {
  by_handle_.erase(h);
  target().Close(h);
}

bool PowerLossFileSystem::Erase(const std::string& path) {
  return Erased(path, [&] { return target().Erase(path); });
}

Handle PowerLossFileSystem::KeepToErase(Handle h) {
  const Handle kept = target().KeepToErase(h);
  if (kept != h) by_handle_.erase(h);  // closed
  return kept;
}

bool PowerLossFileSystem::EraseKept(Handle kept, const std::string& path) {
  by_handle_.erase(kept);
  return Erased(path, [&] { return target().EraseKept(kept, path); });
}

bool PowerLossFileSystem::Erased(const std::string& path, const std::function<bool()>& erase) {
  const int erased = TracksNames() ? FileAt(path) : 0;
  if (erased != 0) Keep(files_[static_cast<size_t>(erased) - 1]);
  const bool ok = erase();
  if (ok) {
    auto it = by_path_.find(path);
    if (it != by_path_.end()) {
      it->second->path.clear();  // gone: unless a name comes back, nothing of it does
      by_path_.erase(it);
    }
    if (erased != 0) AddNameOp({"erase " + ShortName(path), {{path, 0}}, {{path, erased}}, {}});
  }
  if (PowerGoesAt(FaultKind::kErase)) LosePower();
  return ok;
}

bool PowerLossFileSystem::Rename(const std::string& from, const std::string& to) {
  const int moved = TracksNames() && from != to ? FileAt(from) : 0;
  const int replaced = moved != 0 ? FileAt(to) : 0;
  if (replaced != 0 && replaced != moved) Keep(files_[static_cast<size_t>(replaced) - 1]);
  const bool ok = target().Rename(from, to);
  if (ok && from != to) {
    auto it = by_path_.find(from);
    std::shared_ptr<FileState> file = it == by_path_.end() ? nullptr : it->second;
    if (it != by_path_.end()) by_path_.erase(it);
    auto old = by_path_.find(to);
    if (old != by_path_.end()) {
      old->second->path.clear();  // the file that had the name is gone
      by_path_.erase(old);
    }
    if (file) {
      file->path = to;
      by_path_[to] = file;
    }
    if (moved != 0) {
      AddNameOp({"rename " + ShortName(from) + " -> " + ShortName(to),
                 {{to, moved}, {from, 0}},
                 {{to, replaced}, {from, moved}},
                 {}});
    }
  }
  if (PowerGoesAt(FaultKind::kRename)) LosePower();
  return ok;
}

bool PowerLossFileSystem::SyncDirectory(const std::string& dir) {
  if (PowerGoesAt(FaultKind::kSync)) LosePower();
  if (ignore_flushes_) return true;
  const bool ok = target().SyncDirectory(dir);
  if (ok) {
    // What was done in the directory is on the disk, a rename from or into
    // another directory with it.
    const std::string flushed = SameDirectory(dir);
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [&](const NameOp& op) {
                                    return std::find(op.dirs.begin(), op.dirs.end(), flushed) !=
                                           op.dirs.end();
                                  }),
                   pending_.end());
  }
  return ok;
}

}  // namespace platform
