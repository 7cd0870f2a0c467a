// The host's file system on Windows: the FileSystem door over CreateFileW,
// ReadFile/WriteFile at an offset and the other wide-character calls, with
// Windows' error codes turned into the DOS codes the system reports (they are
// the same numbers where DOS has them). Every Windows handle the file opens
// for itself is held by a ScopedHandle (platform/handles_win32.h), so that
// each way out of a call closes it; the handles given to the caller are
// closed by Close.
//
// Where Windows differs from the Linux build:
//  - Share modes. A shared open shares reading and writing, an exclusive one
//    shares nothing but deletion; a refused share is kDosSharingViolation,
//    which the table engine takes as a refused open that waits. Every open
//    shares deletion so that a compaction may rename over the base it holds.
//  - Rename over a file held open. Windows refuses to replace a file that is
//    open (even when every open shares deletion) unless the file system
//    offers the rename of POSIX semantics (NTFS, Windows 10 1607 and later).
//    Where it does not (wine, FAT, older Windows) the file held open is moved
//    aside and erased, and the new one moved into its place: between the two
//    moves, for a moment, the name is not there.
//  - A directory cannot be flushed: renames are made with write-through, so
//    the directory's entry is on the disk when the rename returns.
//  - A file read to be erased later (a stored message) is opened with
//    deletion among its rights and kept open until its erase, which goes
//    through that open. While it is held, another program's open that does
//    not share deletion is refused (a sharing violation), so the file erased
//    is the one read; and a file that another program holds open without
//    sharing deletion (a mailer still writing it) is not opened, not read,
//    and stays for the next pass.
//  - The files of a directory taken by their names (the stored messages of
//    an area) are opened by their whole paths, and erased through the open
//    that read them: the calls' defaults, with no directory held open.
#include <windows.h>

#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/handles_win32.h"
#include "platform/locks.h"
#include "platform/locks_win32.h"
#include "platform/wide_names.h"

namespace platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Windows' own text of an error, in English where the system has it, without
// its closing line end.
std::string ErrorText(DWORD error) {
  char* text = nullptr;
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = ::FormatMessageA(kFlags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<char*>(&text), 0, nullptr);
  if (n == 0) {
    n = ::FormatMessageA(kFlags, nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  }
  std::string out = n > 0 ? std::string(text, n) : "Windows error " + std::to_string(error);
  if (text != nullptr) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
    out.pop_back();
  }
  return out;
}

// Keeps the outcome of a call as the last host error: Windows' error code
// and text after a failure, none after a success. Returns ok.
bool Outcome(bool ok, DWORD error) {
  if (ok) {
    SetLastHostError(0, "");
  } else {
    SetLastHostError(static_cast<int>(error), ErrorText(error));
  }
  return ok;
}

// The DOS error code of a failed Windows call, the host error kept.
int DosError(DWORD error) {
  Outcome(false, error);
  switch (error) {
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return kDosDiskFull;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return kDosFileExists;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
      return kDosPathNotFound;
    default:
      // Windows keeps the DOS numbers for the errors DOS knew (2 file not
      // found, 5 access denied, 32 sharing violation, 33 lock violation ...).
      return error > 0 && error < 90 ? static_cast<int>(error) : kDosGeneralFailure;
  }
}

int OpenWith(const std::string& path, DWORD access, DWORD share, DWORD disposition, Handle* out) {
  HANDLE h = ::CreateFileW(WideName(path).c_str(), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *out = kNoHandle;
    return DosError(::GetLastError());
  }
  *out = Ours(h);
  Outcome(true, 0);
  return kDosOk;
}

// An open of a regular file only, with access (reading, and deletion for a
// file to be erased through it): a link (a reparse point) is opened as itself
// and refused, as are a directory and a device ("CON", "COM1", a pipe), each
// as access denied.
int OpenRegular(const std::string& path, DWORD access, Handle* out) {
  *out = kNoHandle;
  ScopedHandle h(::CreateFileW(WideName(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.IsValid()) return DosError(::GetLastError());
  // The basic information holds the attributes and, unlike the whole file
  // information, asks nothing of the volume: no second handle (to the mount
  // manager, under wine) is opened and closed for every stored message.
  FILE_BASIC_INFO info;
  const bool regular =
      ::GetFileType(h.Get()) == FILE_TYPE_DISK &&
      ::GetFileInformationByHandleEx(h.Get(), FileBasicInfo, &info, sizeof info) &&
      (info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  if (!regular) return DosError(ERROR_ACCESS_DENIED);
  *out = Ours(h.Release());
  Outcome(true, 0);
  return kDosOk;
}

std::string ParentOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return ".";
  if (cut == 0 || (cut == 2 && path[1] == ':')) return path.substr(0, cut + 1);
  return path.substr(0, cut);
}

// The identity of the file a name leads to, asked through an open for its
// attributes only, which no other open's sharing refuses.
bool IdentityOf(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  ScopedHandle h(::CreateFileW(WideName(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return h.IsValid() && ::GetFileInformationByHandle(h.Get(), info) != 0;
}

// The rename of POSIX semantics by handle: replaces the target even while it
// is open elsewhere with deletion shared. False where the system lacks it.
bool RenameReplacingOpen(const std::wstring& from, const std::wstring& to) {
  ScopedHandle h(::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.IsValid()) return false;
  std::wstring buffer(
      (sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t)) / sizeof(wchar_t) + 1, L'\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  to.copy(info->FileName, to.size());
  bool ok = ::SetFileInformationByHandle(h.Get(), FileRenameInfoEx, info,
                                         static_cast<DWORD>(buffer.size() * sizeof(wchar_t))) != 0;
  if (ok) ::FlushFileBuffers(h.Get());  // as write-through as the handle allows
  return ok;
}

// Whether Windows opens the entry named name (as the directory gives it) by
// that name, and by its narrow form: a device's name, with any extension,
// opens the device; a final dot or blank is dropped, so the name opens
// another file; a forbidden character is a pattern or an error; a character
// the code page cannot spell comes back as another.
bool OpensAsItself(const std::wstring& name) {
  if (name.empty() || name.back() == L'.' || name.back() == L' ') return false;
  for (wchar_t c : name) {
    if (c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos) {
      return false;
    }
  }
  if (WideName(NarrowName(name)) != name) return false;
  std::wstring stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  for (wchar_t& c : stem) c = static_cast<wchar_t>(::towupper(c));
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : kDevices) {
    if (stem == device) return false;
  }
  return !(stem.size() == 4 &&
           (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
           stem[3] >= L'0' && stem[3] <= L'9');
}

// Calls visit with every entry of the directory dir ("." and ".." among
// them). An empty directory, and one whose search finds nothing, is a walk
// that visits nothing; false when the directory cannot be listed.
template <typename Visit>
bool WalkDirectory(const std::string& dir, Visit visit) {
  std::wstring pattern = WideName(dir.empty() ? "." : dir);
  if (pattern.back() != L'\\' && pattern.back() != L':') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  ScopedHandle search(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0),
                      ::FindClose);
  if (!search.IsValid()) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    visit(found);
  } while (::FindNextFileW(search.Get(), &found));
  return true;
}

// The first bytes of a file through a read-only file mapping.
class WindowsReadMapping : public ReadMapping {
 public:
  WindowsReadMapping(HANDLE mapping, const void* view, int64_t size)
      : mapping_(mapping), view_(view) {
    data_ = static_cast<const char*>(view);
    size_ = size;
  }
  // The view goes first, then (mapping_'s own close) the mapping.
  ~WindowsReadMapping() override { ::UnmapViewOfFile(view_); }

 private:
  ScopedHandle mapping_;
  const void* view_;
};

class WindowsFileSystem : public FileSystem {
 public:
  int Open(const std::string& path, OpenMode mode, Handle* out) override {
    switch (mode) {
      case OpenMode::kRead:
        return OpenWith(path, GENERIC_READ, kShareAll, OPEN_EXISTING, out);
      case OpenMode::kReadRegular:
        return OpenRegular(path, GENERIC_READ, out);
      case OpenMode::kReadToErase:
        return OpenRegular(path, GENERIC_READ | DELETE, out);
      case OpenMode::kReadWrite:
        return OpenWith(path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING, out);
      case OpenMode::kExclusive:
        return OpenWith(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, OPEN_EXISTING, out);
    }
    return kDosGeneralFailure;
  }
  int Create(const std::string& path, Handle* out) override {
    return OpenWith(path, GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_ALWAYS, out);
  }
  int CreateNew(const std::string& path, Handle* out) override {
    return OpenWith(path, GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_NEW, out);
  }

  int64_t ReadAt(Handle h, int64_t offset, void* buf, size_t n) override {
    char* p = static_cast<char*>(buf);
    size_t done = 0;
    while (done < n) {
      const int64_t got = ReadSomeAt(h, offset + static_cast<int64_t>(done), p + done, n - done);
      if (got < 0) return -1;
      if (got == 0) break;  // end of file
      done += static_cast<size_t>(got);
    }
    Outcome(true, 0);
    return static_cast<int64_t>(done);
  }
  // One ReadFile, of at most a gigabyte.
  int64_t ReadSomeAt(Handle h, int64_t offset, void* buf, size_t n) override {
    OVERLAPPED at = At(offset);
    const DWORD want = static_cast<DWORD>(n > (1u << 30) ? (1u << 30) : n);
    DWORD got = 0;
    if (!::ReadFile(Win(h), buf, want, &got, &at)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_HANDLE_EOF) {
        Outcome(false, error);
        return -1;
      }
      got = 0;
    }
    Outcome(true, 0);
    return static_cast<int64_t>(got);
  }

  bool WriteAt(Handle h, int64_t offset, const void* buf, size_t n) override {
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
      OVERLAPPED at = At(offset + static_cast<int64_t>(done));
      DWORD want = static_cast<DWORD>(n - done > (1u << 30) ? (1u << 30) : n - done);
      DWORD put = 0;
      if (!::WriteFile(Win(h), p + done, want, &put, &at)) return Outcome(false, ::GetLastError());
      if (put == 0) return Outcome(false, ERROR_DISK_FULL);
      done += put;
    }
    return Outcome(true, 0);
  }

  bool Truncate(Handle h, int64_t size) override {
    FILE_END_OF_FILE_INFO end = {};
    end.EndOfFile.QuadPart = size;
    const bool ok = ::SetFileInformationByHandle(Win(h), FileEndOfFileInfo, &end, sizeof end) != 0;
    return Outcome(ok, ::GetLastError());
  }

  bool Sync(Handle h) override {
    if (::FlushFileBuffers(Win(h))) return Outcome(true, 0);
    const DWORD error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED) return Outcome(false, error);
    // Opened for reading only: flushing needs a handle that may write. The
    // file's cache is the file's, so flushing through another handle flushes it.
    ScopedHandle writer(::ReOpenFile(Win(h), GENERIC_WRITE, kShareAll, 0));
    if (!writer.IsValid()) return Outcome(false, ::GetLastError());
    const bool ok = ::FlushFileBuffers(writer.Get()) != 0;
    return Outcome(ok, ::GetLastError());
  }

  int64_t Size(Handle h) override {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(Win(h), &size)) return -1;
    return size.QuadPart;
  }

  void Close(Handle h) override {
    if (h == kNoHandle) return;
    // Windows frees a closed handle's locks only some time after the close:
    // they are released first, range by range.
    ReleaseAllLocks(h);
    ScopedHandle closing(Win(h));
  }

  bool SameFile(Handle h, const std::string& path) override {
    BY_HANDLE_FILE_INFORMATION open_info, path_info;
    if (!::GetFileInformationByHandle(Win(h), &open_info) || !IdentityOf(path, &path_info)) {
      return false;
    }
    // Wine answers volume 0 for a handle whose file was renamed since it was
    // opened; the name and the handle are on one volume then.
    const bool same_volume = open_info.dwVolumeSerialNumber == path_info.dwVolumeSerialNumber ||
                             open_info.dwVolumeSerialNumber == 0;
    return same_volume && open_info.nFileIndexHigh == path_info.nFileIndexHigh &&
           open_info.nFileIndexLow == path_info.nFileIndexLow;
  }

  LockResult Lock(Handle h, int64_t offset, int64_t length, LockKind kind) override {
    const LockResult result = LockRange(h, offset, length, kind);
    Outcome(result != LockResult::kError, ::GetLastError());
    return result;
  }
  void Unlock(Handle h, int64_t offset, int64_t length) override { UnlockRange(h, offset, length); }

  bool Exists(const std::string& path) override {
    return ::GetFileAttributesW(WideName(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  bool IsDirectory(const std::string& path) override {
    DWORD attributes = ::GetFileAttributesW(WideName(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  int64_t FileSize(const std::string& path) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(WideName(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return -1;
    }
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }

  bool ListDirectory(const std::string& dir, std::vector<DirEntry>* out) override {
    out->clear();
    return WalkDirectory(dir, [out](const WIN32_FIND_DATAW& found) {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;
      out->push_back(DirEntry{NarrowName(found.cFileName), true, OpensAsItself(found.cFileName)});
    });
  }

  bool ListEntries(const std::string& dir, std::vector<DirEntry>* out) override {
    out->clear();
    return WalkDirectory(dir, [out](const WIN32_FIND_DATAW& found) {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") return;
      out->push_back(DirEntry{NarrowName(name),
                              (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
                              OpensAsItself(name)});
    });
  }

  bool ListNames(const std::string& dir, std::vector<std::string>* out) override {
    out->clear();
    return WalkDirectory(dir, [out](const WIN32_FIND_DATAW& found) {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") out->push_back(NarrowName(name));
    });
  }

  bool SamePath(const std::string& a, const std::string& b) override {
    BY_HANDLE_FILE_INFORMATION a_info, b_info;
    return IdentityOf(a, &a_info) && IdentityOf(b, &b_info) &&
           a_info.dwVolumeSerialNumber == b_info.dwVolumeSerialNumber &&
           a_info.nFileIndexHigh == b_info.nFileIndexHigh &&
           a_info.nFileIndexLow == b_info.nFileIndexLow;
  }

  bool Erase(const std::string& path) override {
    const bool ok = ::DeleteFileW(WideName(path).c_str()) != 0;
    return Outcome(ok, ::GetLastError());
  }

  // The open that read the file is kept for its erase: one open and one
  // close in all, where an erase by name opens the file once more.
  Handle KeepToErase(Handle h) override { return h; }
  bool EraseKept(Handle kept, const std::string& path) override {
    if (kept == kNoHandle) return Erase(path);
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    const bool ok = ::SetFileInformationByHandle(Win(kept), FileDispositionInfo, &disposition,
                                                 sizeof disposition) != 0;
    const DWORD error = ::GetLastError();
    Close(kept);  // the name goes with the last open of the file, as DeleteFileW's does
    return Outcome(ok, error);
  }

  bool Rename(const std::string& from, const std::string& to) override {
    const std::wstring wide_from = WideName(from), wide_to = WideName(to);
    constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (::MoveFileExW(wide_from.c_str(), wide_to.c_str(), kFlags)) return Outcome(true, 0);
    DWORD error = ::GetLastError();
    // A folder of that name is no file held open: it is never moved aside.
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || !Exists(to) ||
        IsDirectory(to)) {
      return Outcome(false, error);
    }
    // The target is held open (the compaction's own base).
    if (RenameReplacingOpen(wide_from, wide_to)) return Outcome(true, 0);
    const std::wstring aside = WideName(AsideName(to));
    if (!::MoveFileExW(wide_to.c_str(), aside.c_str(), kFlags)) {
      return Outcome(false, ::GetLastError());
    }
    if (!::MoveFileExW(wide_from.c_str(), wide_to.c_str(), kFlags)) {
      error = ::GetLastError();
      ::MoveFileExW(aside.c_str(), wide_to.c_str(), kFlags);  // put back what was there
      return Outcome(false, error);
    }
    // Gone once its last open closes; a failed erase leaves only the old copy.
    ::DeleteFileW(aside.c_str());
    return Outcome(true, 0);
  }

  bool SyncDirectory(const std::string& dir) override {
    // Renames were written through; creations last once their file is flushed.
    return IsDirectory(dir.empty() ? "." : dir);
  }

  int64_t FreeSpace(const std::string& path) override {
    std::string where = path.empty() ? "." : path;
    ULARGE_INTEGER available;
    // The drive holding path: the nearest existing directory on the way.
    while (!::GetDiskFreeSpaceExW(WideName(where).c_str(), &available, nullptr, nullptr)) {
      std::string parent = ParentOf(where);
      if (parent == where) return -1;
      where = parent;
    }
    return static_cast<int64_t>(available.QuadPart);
  }

  std::unique_ptr<ReadMapping> MapForReading(Handle h, int64_t size) override {
    int64_t file_size = Size(h);
    if (file_size < 0) return nullptr;
    if (size > file_size) size = file_size;  // never past the end of the file
    if (size <= 0) return nullptr;
    ScopedHandle mapping(::CreateFileMappingW(Win(h), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping.IsValid()) return FileSystem::MapForReading(h, size);
    const void* view =
        ::MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
    if (view == nullptr) return FileSystem::MapForReading(h, size);
    return std::make_unique<WindowsReadMapping>(mapping.Release(), view, size);
  }
};

WindowsFileSystem& Host() {
  static WindowsFileSystem host;
  return host;
}

FileSystem* current = nullptr;

}  // namespace

FileSystem& Fs() { return current != nullptr ? *current : Host(); }
void SetFs(FileSystem* fs) { current = fs; }
FileSystem& HostFs() { return Host(); }

}  // namespace platform
