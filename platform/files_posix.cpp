// The host's file system on POSIX: the FileSystem door over open/pread/pwrite,
// with the host's errno turned into the DOS error codes the system reports and
// kept, with its text, as the last host error.
// Every file is opened close-on-exec; sizes come from fstat/stat. A
// compaction reads its source memo file through mmap and copies runs of it
// with copy_file_range, inside the kernel. The stored messages of an area
// are opened and erased relative to its directory held open (openat,
// unlinkat).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/locks.h"

namespace platform {
namespace {

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Keeps the outcome of a call as the last host error: errno's number and
// text after a failure, none after a success. Returns ok.
bool Outcome(bool ok, int error) {
  if (ok) {
    SetLastHostError(0, "");
  } else {
    SetLastHostError(error, std::strerror(error));
  }
  return ok;
}

// The DOS error code of a failed call on path, the host error kept.
int DosError(int error, const std::string& path) {
  Outcome(false, error);
  switch (error) {
    case ENOENT: {
      struct stat st;
      // A missing file in an existing directory is "file not found"; a
      // missing directory on the way is "path not found".
      if (stat(ParentOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return kDosFileNotFound;
      }
      return kDosPathNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kDosAccessDenied;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EBADF:
      return kDosInvalidHandle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDosDiskFull;
    case EEXIST:
      return kDosFileExists;
    case EAGAIN:
      return kDosLockViolation;
    default:
      return kDosGeneralFailure;
  }
}

// The outcome of an open of path that answered fd; with regular_only, a
// file that is not a regular one is refused after the open (which neither
// followed a link nor waited on a pipe). The size from the open's own look
// at the file's status goes to *size when given.
int Opened(int fd, const std::string& path, Handle* out, bool regular_only, int64_t* size) {
  if (fd < 0) {
    *out = kNoHandle;
    // O_NOFOLLOW meets a symbolic link: no file this open may take.
    if (regular_only && errno == ELOOP) return kDosAccessDenied;
    return DosError(errno, path);
  }
  struct stat st;
  const bool stat_ok = fstat(fd, &st) == 0;
  if ((stat_ok && S_ISDIR(st.st_mode)) || (regular_only && (!stat_ok || !S_ISREG(st.st_mode)))) {
    close(fd);
    *out = kNoHandle;
    Outcome(false, EISDIR);
    return kDosAccessDenied;
  }
  // O_NONBLOCK served only the open, and stays: a regular file's reads wait
  // as usual whatever the flag says, so no call goes to taking it off (one
  // per stored message). A host that ever answers such a read "try again"
  // has the flag taken off then (Pread).
  if (size != nullptr) *size = stat_ok ? static_cast<int64_t>(st.st_size) : -1;
  *out = fd;
  Outcome(true, 0);
  return kDosOk;
}

int OpenFlags(int flags, const std::string& path, Handle* out, bool regular_only = false,
              int64_t* size = nullptr) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return Opened(fd, path, out, regular_only, size);
}

// Whether the file system of this magic number (statfs's f_type) fills
// every read of a regular file up to the file's end, so that a read short
// of what was asked is at the end: Linux's file systems that read through
// the page cache stop short only at the end of the file (a fatal signal
// aside, which ends the program too). A network or FUSE file system may give
// less at once, and is not among them.
bool ReadsFilledToTheEnd(long magic) {
  constexpr long kFilled[] = {
      0xEF53,      // ext2, ext3, ext4
      0x01021994,  // tmpfs
      0x58465342,  // XFS
      0x9123683E,  // Btrfs
      0xF2F52010,  // F2FS
  };
  return std::find(std::begin(kFilled), std::end(kFilled), magic) != std::end(kFilled);
}

// A read-only shared mapping of a file's first bytes, read front to back.
class PosixReadMapping : public ReadMapping {
 public:
  PosixReadMapping(void* base, int64_t size) : base_(base) {
    data_ = static_cast<const char*>(base);
    size_ = size;
  }
  ~PosixReadMapping() override { munmap(base_, static_cast<size_t>(size_)); }

 private:
  void* base_;
};

// copy_file_range refuses these where the kernel or the filesystem cannot
// copy between the two files (another filesystem, an old kernel, a network or
// FUSE filesystem without support): the bytes then go through a buffer.
bool CannotCopyInKernel(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// One pread, asked for again when a signal interrupts it. A regular file
// opened with O_NONBLOCK (so that its open could not wait on a pipe) reads
// as any other; should the host answer such a read "try again", the flag is
// taken off and the read asked for again, now waiting.
ssize_t Pread(int fd, void* p, size_t n, int64_t offset) {
  for (;;) {
    const ssize_t got = pread(fd, p, n, offset);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return -1;
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || (status & O_NONBLOCK) == 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      errno = EAGAIN;
      return -1;
    }
  }
}

// A flush interrupted by a signal is asked for again.
template <typename Call>
bool Retried(Call call) {
  int result;
  do {
    result = call();
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

class PosixFileSystem : public FileSystem {
 public:
  // A file to be erased later is opened as a regular one: its erase goes by
  // name (the defaults of KeepToErase and EraseKept), so that no descriptor
  // stays open between its read and its erase.
  int Open(const std::string& path, OpenMode mode, Handle* out) override {
    if (mode == OpenMode::kReadRegular || mode == OpenMode::kReadToErase) {
      return OpenFlags(O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, path, out, true);
    }
    // No share modes here: an exclusive open is kept exclusive by its locks.
    return OpenFlags(mode == OpenMode::kRead ? O_RDONLY : O_RDWR, path, out);
  }
  int OpenSized(const std::string& path, OpenMode mode, Handle* out, int64_t* size) override {
    if (mode != OpenMode::kReadRegular && mode != OpenMode::kReadToErase) {
      return FileSystem::OpenSized(path, mode, out, size);
    }
    return OpenFlags(O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, path, out, true, size);
  }
  int Create(const std::string& path, Handle* out) override {
    return OpenFlags(O_RDWR | O_CREAT | O_TRUNC, path, out);
  }
  int CreateNew(const std::string& path, Handle* out) override {
    return OpenFlags(O_RDWR | O_CREAT | O_EXCL, path, out);
  }

  int64_t ReadAt(Handle h, int64_t offset, void* buf, size_t n) override {
    char* p = static_cast<char*>(buf);
    size_t done = 0;
    while (done < n) {
      const ssize_t got = Pread(h, p + done, n - done, offset + static_cast<int64_t>(done));
      if (got < 0) {
        Outcome(false, errno);
        return -1;
      }
      if (got == 0) break;  // end of file
      done += static_cast<size_t>(got);
    }
    Outcome(true, 0);
    return static_cast<int64_t>(done);
  }
  int64_t ReadSomeAt(Handle h, int64_t offset, void* buf, size_t n) override {
    const ssize_t got = Pread(h, buf, n, offset);
    Outcome(got >= 0, errno);
    return got;
  }

  bool WriteAt(Handle h, int64_t offset, const void* buf, size_t n) override {
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
      ssize_t put = pwrite(h, p + done, n - done, offset + static_cast<int64_t>(done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return Outcome(false, errno);
      }
      if (put == 0) return Outcome(false, ENOSPC);
      done += static_cast<size_t>(put);
    }
    return Outcome(true, 0);
  }
  // pwritev, as many pieces a call as the host takes, on after a short write.
  bool WritePiecesAt(Handle h, int64_t offset, const std::string_view* pieces,
                     size_t count) override {
    std::vector<iovec> rest;
    rest.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      if (!pieces[i].empty()) {
        rest.push_back({const_cast<char*>(pieces[i].data()), pieces[i].size()});
      }
    }
    size_t first = 0;
    while (first < rest.size()) {
      const int n = static_cast<int>(std::min<size_t>(rest.size() - first, IOV_MAX));
      const ssize_t put = pwritev(h, &rest[first], n, offset);
      if (put < 0) {
        if (errno == EINTR) continue;
        return Outcome(false, errno);
      }
      if (put == 0) return Outcome(false, ENOSPC);
      offset += put;
      for (size_t left = static_cast<size_t>(put); left > 0;) {
        iovec& piece = rest[first];
        if (left < piece.iov_len) {
          piece.iov_base = static_cast<char*>(piece.iov_base) + left;
          piece.iov_len -= left;
          break;
        }
        left -= piece.iov_len;
        ++first;
      }
    }
    return Outcome(true, 0);
  }

  bool Truncate(Handle h, int64_t size) override {
    const bool ok = ftruncate(h, size) == 0;
    return Outcome(ok, errno);
  }
  bool Sync(Handle h) override {
    const bool ok = Retried([h] { return fsync(h); });
    return Outcome(ok, errno);
  }
  bool SyncData(Handle h) override {
    const bool ok = Retried([h] { return fdatasync(h); });
    return Outcome(ok, errno);
  }

  int64_t Size(Handle h) override {
    struct stat st;
    if (fstat(h, &st) != 0) return -1;
    return st.st_size;
  }

  void Close(Handle h) override {
    if (h == kNoHandle) return;
    if (h == filled_dir_) filled_dir_ = kNoHandle;
    close(h);  // the data is already written; nothing to report
  }

  bool SameFile(Handle h, const std::string& path) override {
    struct stat open_st, path_st;
    if (fstat(h, &open_st) != 0 || stat(path.c_str(), &path_st) != 0) return false;
    return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
  }

  LockResult Lock(Handle h, int64_t offset, int64_t length, LockKind kind) override {
    const LockResult result = LockRange(h, offset, length, kind);
    Outcome(result != LockResult::kError, errno);
    return result;
  }
  void Unlock(Handle h, int64_t offset, int64_t length) override { UnlockRange(h, offset, length); }

  bool Exists(const std::string& path) override {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  bool IsDirectory(const std::string& path) override {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  int64_t FileSize(const std::string& path) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return st.st_size;
  }

  bool ListDirectory(const std::string& dir, std::vector<DirEntry>* out) override {
    if (!ListEntries(dir, out)) return false;
    std::erase_if(*out, [](const DirEntry& entry) { return !entry.ordinary; });
    return true;
  }

  // The kind of each entry comes with its name, as most file systems give
  // it: only an entry of a kind not told (DT_UNKNOWN) is looked at, without
  // following a link, so that a symbolic link is never an ordinary file,
  // whatever it leads to.
  bool ListEntries(const std::string& dir, std::vector<DirEntry>* out) override {
    out->clear();
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    const int dir_fd = dirfd(d);
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      bool ordinary = e->d_type == DT_REG;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        ordinary = fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
      }
      out->push_back(DirEntry{std::move(name), ordinary});
    }
    closedir(d);
    return true;
  }

  bool ListNames(const std::string& dir, std::vector<std::string>* out) override {
    out->clear();
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") out->push_back(name);
    }
    closedir(d);
    return true;
  }

  bool SamePath(const std::string& a, const std::string& b) override {
    struct stat a_st, b_st;
    if (stat(a.c_str(), &a_st) != 0 || stat(b.c_str(), &b_st) != 0) return false;
    return a_st.st_dev == b_st.st_dev && a_st.st_ino == b_st.st_ino;
  }

  bool Erase(const std::string& path) override {
    const bool ok = unlink(path.c_str()) == 0;
    return Outcome(ok, errno);
  }
  bool MayEraseIn(const std::string& dir) override {
    // The effective user's rights, as an unlink will meet them; a read-only
    // file system answers EROFS.
    return faccessat(AT_FDCWD, dir.empty() ? "." : dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  }
  bool Rename(const std::string& from, const std::string& to) override {
    const bool ok = rename(from.c_str(), to.c_str()) == 0;
    return Outcome(ok, errno);
  }

  bool SyncDirectory(const std::string& dir) override {
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Outcome(false, errno);
    const bool synced = Retried([fd] { return fsync(fd); });
    const bool ok = Outcome(synced, errno);
    close(fd);
    return ok;
  }

  // O_PATH: the directory is only a place to open and erase names in, so
  // no right to read it is needed. Its file system is looked at once.
  void OpenDirectory(const std::string& path, Handle* out) override {
    const int fd = open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    *out = fd < 0 ? kNoHandle : fd;
    struct statfs fs;
    if (fd >= 0 && fstatfs(fd, &fs) == 0 && ReadsFilledToTheEnd(fs.f_type)) filled_dir_ = fd;
  }
  int OpenListedToErase(Handle dir, const std::string& name, const std::string& path, Handle* out,
                        int64_t* size) override {
    if (dir == kNoHandle) return OpenSized(path, OpenMode::kReadToErase, out, size);
    int fd;
    do {
      fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 || dir != filled_dir_) return Opened(fd, path, out, true, size);
    // The listing gave it as a regular file, and O_NOFOLLOW refused a link
    // put in its place since: its status is not looked at. A directory or a
    // pipe put there since answers its read with an error (EISDIR, ESPIPE).
    *size = -1;
    *out = fd;
    Outcome(true, 0);
    return kDosOk;
  }
  bool EraseListed(Handle dir, const std::string& name, const std::string& path,
                   Handle kept) override {
    if (dir == kNoHandle) return EraseKept(kept, path);
    Close(kept);
    const bool ok = unlinkat(dir, name.c_str(), 0) == 0;
    return Outcome(ok, errno);
  }

  std::unique_ptr<ReadMapping> MapForReading(Handle h, int64_t size) override {
    struct stat st;
    if (fstat(h, &st) != 0) return nullptr;
    // Never past the end of the file: a page there could not be read.
    if (size > st.st_size) size = st.st_size;
    if (size <= 0) return nullptr;
    void* base = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, h, 0);
    if (base == MAP_FAILED) return FileSystem::MapForReading(h, size);
    madvise(base, static_cast<size_t>(size), MADV_SEQUENTIAL);
    return std::make_unique<PosixReadMapping>(base, size);
  }

  bool CopyRange(Handle from, int64_t from_offset, Handle to, int64_t to_offset,
                 int64_t n) override {
    while (n > 0) {
      off64_t in = from_offset, out = to_offset;
      ssize_t put = copy_file_range(from, &in, to, &out, static_cast<size_t>(n), 0);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && !CannotCopyInKernel(errno)) return Outcome(false, errno);
      // Refused, or the source ended early: the buffered copy does the rest
      // (and answers false when the source is short).
      if (put <= 0) return FileSystem::CopyRange(from, from_offset, to, to_offset, n);
      from_offset += put;
      to_offset += put;
      n -= put;
    }
    return true;
  }

  void StartWriteback(Handle h, int64_t offset, int64_t n) override {
    // Only a hint: a failure leaves the bytes to the next Sync.
    sync_file_range(h, offset, n, SYNC_FILE_RANGE_WRITE);
  }

  int64_t FreeSpace(const std::string& path) override {
    struct statvfs vfs;
    std::string where = path.empty() ? "." : path;
    // The filesystem holding path: the nearest existing directory on the way.
    while (statvfs(where.c_str(), &vfs) != 0) {
      if (where == "/" || where == ".") return -1;
      where = ParentOf(where);
    }
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
  }

 private:
  // The directory held open (OpenDirectory) whose file system fills every
  // read of a regular file up to the file's end; kNoHandle for none.
  Handle filled_dir_ = kNoHandle;
};

PosixFileSystem& Host() {
  static PosixFileSystem host;
  return host;
}

FileSystem* current = nullptr;

}  // namespace

FileSystem& Fs() { return current != nullptr ? *current : Host(); }
void SetFs(FileSystem* fs) { current = fs; }
FileSystem& HostFs() { return Host(); }

}  // namespace platform
