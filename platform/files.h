// File services of the system: DOS-style names mapped onto the host's
// directories, and the handful of file calls the system makes. Every call,
// the name lookups of the mapping included, goes through one swappable
// FileSystem, so tests can see each one and make the N-th call fail.
#ifndef VADIZOD_PLATFORM_FILES_H_
#define VADIZOD_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// DOS error codes, as the standard error report shows them.
constexpr int kDosOk = 0;
constexpr int kDosFileNotFound = 2;
constexpr int kDosPathNotFound = 3;
constexpr int kDosTooManyOpenFiles = 4;
constexpr int kDosAccessDenied = 5;
constexpr int kDosInvalidHandle = 6;
constexpr int kDosSharingViolation = 32;
constexpr int kDosLockViolation = 33;
constexpr int kDosDiskFull = 39;
constexpr int kDosFileExists = 80;
constexpr int kDosGeneralFailure = 31;

// The host's own account of a failure, kept beside the DOS code, which
// cannot tell a full disk from a failing one: the host's error number and
// its text ("No space left on device"). Code 0 and no text for none.
struct HostError {
  int code = 0;
  std::string text;
};
// The host error of the last open, create, read, write, truncation, flush,
// lock, rename or erase of the file system in use; none after one that
// succeeded.
const HostError& LastHostError();
// Kept by the implementations of FileSystem at each of those calls.
void SetLastHostError(int code, const std::string& text);

// An open file. Opaque to the callers; kNoHandle is no file.
using Handle = int;
constexpr Handle kNoHandle = -1;

// kExclusive reads and writes like kReadWrite and shares the file with no
// other open where the host has share modes (Windows); everywhere the
// table engine's share byte (tables/lock_layout.h) is what excludes others.
// kReadRegular opens for reading only a regular file: a symbolic link as the
// last component is not followed (also one put in place after the name was
// listed), and a directory, device or pipe is not opened (nor waited on); each
// of them is kDosAccessDenied.
// kReadToErase opens as kReadRegular does a file that is read whole now and
// erased later, once what it was read into is on the disk (a stored message
// after its group's flush): see KeepToErase, EraseKept and the calls on a
// directory's files by name (OpenListedToErase, EraseListed).
enum class OpenMode { kRead, kReadWrite, kExclusive, kReadRegular, kReadToErase };

// What a byte-range lock call answers. Locks never wait: the waiting belongs
// to the system's table opening and record locking.
enum class LockResult { kGranted, kBusy, kError };
enum class LockKind { kRead, kWrite };

struct DirEntry {
  std::string name;      // the name as the directory holds it
  bool ordinary = true;  // an ordinary file: no directory, symbolic link, pipe or device
  // The host opens this very entry by the name: on Windows not a device's
  // name (CON, NUL, COM1, ...), none ending in a dot or a blank, none with a
  // character its names forbid, none the code page cannot spell. Such an
  // entry is listed, but never opened, read or erased by its name.
  bool openable = true;
};

// The first bytes of a file, mapped (or read) for reading; valid while the
// object lives. See FileSystem::MapForReading.
class ReadMapping {
 public:
  virtual ~ReadMapping() = default;
  const char* data() const { return data_; }
  int64_t size() const { return size_; }

 protected:
  const char* data_ = nullptr;
  int64_t size_ = 0;
};

// The door to the operating system for files and locks. Paths given here are
// host paths (already mapped by HostPath below). Results: an int result is a
// DOS error code, kDosOk on success; a bool result is true on success.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file. Never waits: an open that another open's share
  // mode refuses answers kDosSharingViolation.
  virtual int Open(const std::string& path, OpenMode mode, Handle* out) = 0;
  // Opens an existing file as Open does and gives its size as Size would, the
  // status taken once where the host allows (the open of a regular file
  // looks at its status already). The default is Open and Size.
  virtual int OpenSized(const std::string& path, OpenMode mode, Handle* out, int64_t* size);
  // Creates the file, or truncates it if it exists, open for reading and writing.
  virtual int Create(const std::string& path, Handle* out) = 0;
  // Creates the file only if it does not exist (kDosFileExists otherwise).
  virtual int CreateNew(const std::string& path, Handle* out) = 0;
  // Reads up to n bytes at offset; returns the count read, -1 on error.
  virtual int64_t ReadAt(Handle h, int64_t offset, void* buf, size_t n) = 0;
  // One read of up to n bytes at offset, as the host gives them at once:
  // fewer than n at the end of the file, and possibly fewer before it; 0
  // only at the end; -1 on error. A reader that knows where the file ends
  // is spared the second call that finds the end. The default is ReadAt.
  virtual int64_t ReadSomeAt(Handle h, int64_t offset, void* buf, size_t n);
  // Writes all n bytes at offset; false on any error or short write.
  virtual bool WriteAt(Handle h, int64_t offset, const void* buf, size_t n) = 0;
  // Writes the count pieces one after another from offset, all of them;
  // false on any error or short write. The default is a WriteAt per piece; a
  // host may write them all in one call.
  virtual bool WritePiecesAt(Handle h, int64_t offset, const std::string_view* pieces,
                             size_t count);
  // Cuts or extends the file to size bytes.
  virtual bool Truncate(Handle h, int64_t size) = 0;
  // Flushes the file's data and all its metadata to the disk (fsync).
  virtual bool Sync(Handle h) = 0;
  // Flushes the file's data to the disk with what is needed to read it back,
  // its size included, but not its times (fdatasync): enough for a file whose
  // name is already on the disk. The default is Sync.
  virtual bool SyncData(Handle h);
  // Size of the open file (from its status, never by opening it again); -1 on error.
  virtual int64_t Size(Handle h) = 0;
  virtual void Close(Handle h) = 0;

  // True when path still names the very file that h has open (same device and
  // inode): a compaction may have renamed another file over the name.
  virtual bool SameFile(Handle h, const std::string& path) = 0;

  // Byte-range locks of one open: the contract in locks.h, the table engine's
  // layout in tables/lock_layout.h, the POSIX traps in locks_posix.cpp.
  virtual LockResult Lock(Handle h, int64_t offset, int64_t length, LockKind kind) = 0;
  virtual void Unlock(Handle h, int64_t offset, int64_t length) = 0;

  virtual bool Exists(const std::string& path) = 0;  // any kind of entry
  virtual bool IsDirectory(const std::string& path) = 0;
  virtual int64_t FileSize(const std::string& path) = 0;  // -1 when missing
  // Ordinary files of a directory in directory order, hidden ones included;
  // symbolic links are no ordinary files, whatever they lead to.
  virtual bool ListDirectory(const std::string& dir, std::vector<DirEntry>* out) = 0;
  // Every entry of a directory but "." and "..", in directory order, each
  // with whether it is an ordinary file (as ListDirectory tells it): one
  // listing that serves both the name lookups and a listing of files.
  virtual bool ListEntries(const std::string& dir, std::vector<DirEntry>* out) = 0;
  // The names of every entry of a directory (files, directories, anything
  // else, but not "." and ".."), in directory order: the check's look for
  // names in an area's directory that end in .msg and are no stored message.
  virtual bool ListNames(const std::string& dir, std::vector<std::string>* out) = 0;
  // True when both paths name one existing file (same device and inode).
  virtual bool SamePath(const std::string& a, const std::string& b) = 0;
  virtual bool Erase(const std::string& path) = 0;
  // Whether this program may erase entries of the directory dir (on POSIX:
  // write and search access to it, on a file system that is not read-only).
  // Asked before work that ends with erasing: a question only, an erase may
  // still fail. The default, for a file system that knows no better, is yes;
  // a wrapper forwards the question.
  virtual bool MayEraseIn(const std::string& dir);
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // Flushes a directory, so that renames and creations in it last.
  virtual bool SyncDirectory(const std::string& dir) = 0;
  // Bytes available to this program on the filesystem holding path; -1 on error.
  virtual int64_t FreeSpace(const std::string& path) = 0;

  // --- Bulk copying: each has a default made of the calls above, so that a
  // file system that knows nothing better still serves a compaction.

  // The file's first size bytes (fewer when the file is shorter), to be read
  // front to back without a copy each; nullptr when they cannot be had. The
  // file must not shrink while the mapping lives. The default reads files up
  // to kMaxReadIntoMemory bytes into memory.
  virtual std::unique_ptr<ReadMapping> MapForReading(Handle h, int64_t size);
  // Copies n bytes from from_offset of from to to_offset of to; false on any
  // error, a short write, or when from ends early. The default reads and
  // writes through a buffer.
  virtual bool CopyRange(Handle from, int64_t from_offset, Handle to, int64_t to_offset, int64_t n);
  // Starts writing bytes [offset, offset + n) of the file (n 0: to its end)
  // to the disk without waiting for them, so that a later Sync has less left
  // to wait for. Only a hint: the default does nothing.
  virtual void StartWriteback(Handle h, int64_t offset, int64_t n);

  // --- A file read whole and erased later (OpenMode::kReadToErase): each
  // has a default made of the calls above, which erases by name.

  // Called once h, opened kReadToErase, has been read: the open that
  // EraseKept is to erase the file through, or kNoHandle where the erase
  // goes by name. The default closes h now and answers kNoHandle, so that
  // nothing stays open between the read and the erase.
  virtual Handle KeepToErase(Handle h);
  // Erases the file at path, read through kept (what KeepToErase answered),
  // and closes kept, erased or not. Through a kept open the file erased is
  // the very one read. The default erases by name.
  virtual bool EraseKept(Handle kept, const std::string& path);

  // --- The files of one directory taken by the names its listing gave (the
  // stored messages of an area): opened and erased relative to the
  // directory held open, so that the host does not walk the directory's
  // path again for each. Each call is also given the file's full path, and
  // the defaults go by it.

  // Opens the directory at path for OpenListedToErase and EraseListed:
  // *out is the open, or kNoHandle where those go by the full path (the
  // default; also where the host cannot open the directory so). Closed by
  // Close.
  virtual void OpenDirectory(const std::string& path, Handle* out);
  // Opens, as OpenSized does in mode kReadToErase, the entry name of the
  // directory dir (from OpenDirectory) that its listing gave as an ordinary
  // file, at path. The listing's kind answers for it: where the host's reads
  // of the directory's files come back short only at their end, it does
  // not look at the file's status, and *size is -1 (a directory or a pipe
  // put in its place since cannot be read then, and is unreadable). The
  // default is OpenSized of path.
  virtual int OpenListedToErase(Handle dir, const std::string& name, const std::string& path,
                                Handle* out, int64_t* size);
  // EraseKept of the entry name of the directory dir, at path. The default
  // is EraseKept of path.
  virtual bool EraseListed(Handle dir, const std::string& name, const std::string& path,
                           Handle kept);
};

// The most that the default MapForReading reads into memory.
constexpr int64_t kMaxReadIntoMemory = 64 << 20;

// The file system in use: the host's unless a test has put another in place.
FileSystem& Fs();
// Puts fs in place (nullptr restores the host's). The caller keeps ownership.
void SetFs(FileSystem* fs);
// The host's own file system, for wrappers that forward to it.
FileSystem& HostFs();

// --- Names ---------------------------------------------------------------

// Maps a DOS-style name to a host path. "C:\X\Y" is the drive's directory
// (VADIZOD_DRIVE_C, else the root) joined with X/Y; a name without a drive is
// relative to the current directory; backslash and slash both separate. Each
// component is matched exactly first, otherwise ignoring ASCII letter case;
// a component that matches nothing is kept as written.
std::string HostPath(const std::string& dos_name);
// As HostPath, but a last component that matches nothing is upper-cased, as a
// DOS volume holds a newly created name.
std::string HostPathForCreate(const std::string& dos_name);
// The name exactly as written, mapped to the host without looking at any
// directory: what HostPath gives when that name exists. The calls made once
// per stored message try it first and resolve only when it is not there.
std::string WrittenHostPath(const std::string& dos_name);
// The host path of name, one of this program's own names (created by it in
// upper case, and by no other program), in the directory dos_dir: the name
// as written when it is there; else the entry equal to it in another letter
// case found in the listing of that directory held for the area; else the
// name as written, as a create makes it. The listing is taken at the first
// such lookup that misses its exact case and then held, so that the lookups
// of an area list its directory once however many stored messages it holds;
// an entry found in it is looked at again before it is answered. Names that
// other programs make are looked up here only where a miss is looked up
// afresh before anything is made of it (the base at an area's start).
std::string OwnNameHostPath(const std::string& dos_dir, const std::string& name);
// EraseOtherLetterCases for one of the names the area's own changes place
// (MESSAGES.DBF after a PLACE, the memo of a table written in place), the
// other letter cases taken from the listing held for its directory (as
// OwnNameHostPath takes it): a file left in another case before that listing
// is erased, one another program makes since is left alone.
void EraseHeldOtherLetterCases(const std::string& host_path);
// Drops the held listing; the next area's lookups list its directory anew.
void ForgetHeldListing();
// The entries of the host directory host_dir (ListEntries) as the listing
// held for the area's own names holds them: taken now, and held, when none
// is held for that directory; false when it cannot be listed. A file made
// since is not among them, and one erased since still is.
bool HeldEntries(const std::string& host_dir, std::vector<DirEntry>* out);
// Reads the drive mapping from the environment; called once at start-up.
void LoadDriveMapping();
// The variable that would map the drive letter dos_name begins with
// ("VADIZOD_DRIVE_C" for "C:\\AREA1\\") when it is not set, so that the
// letter stands for the root; empty for a name without a drive letter, a
// letter that is mapped, and on a host with drive letters of its own.
std::string UnmappedDriveVariable(const std::string& dos_name);

// --- Conveniences over Fs() on DOS-style names -----------------------------

bool FileExists(const std::string& dos_name);
// Ordinary, not hidden files of the directory part of pattern whose names end
// in the extension of the pattern "*.ext" in any case, in directory order. A
// name holding a separator of either kind ("\\" or "/") names no file of the
// directory and is left out.
std::vector<DirEntry> ListMatching(const std::string& dos_pattern);
// ListMatching answered from the listing held for the area (HeldEntries):
// one listing of an area's directory serves its own names and its stored
// messages.
std::vector<DirEntry> HeldListMatching(const std::string& dos_pattern);
// The host path of the entry name of the directory dos_dir, the name taken
// exactly as the directory listed it: never split at a separator, never
// matched in another letter case.
std::string EntryHostPath(const std::string& dos_dir, const std::string& name);
// The whole file; a final 1Ah is dropped. False (and empty text) when the
// file is missing or cannot be read.
bool ReadWholeFile(const std::string& dos_name, std::string* text);
// What a bounded read of a whole file found.
enum class ReadResult { kRead, kUnreadable, kTooLarge };
// Reads the file at host_path whole, opened in mode, as ReadWholeFile does,
// but no more than limit bytes: a larger file (also one that grows past limit
// while it is read) is kTooLarge, and memory for more than limit + 1 bytes is
// never asked for.
ReadResult ReadHostFile(const std::string& host_path, OpenMode mode, int64_t limit,
                        std::string* text);
// Reads the entry name of the directory dir (OpenDirectory; kNoHandle for
// none), at host_path, whole as ReadHostFile does, opened by
// OpenListedToErase, to be erased later: when it is read, *kept is what
// KeepToErase answered, for EraseListed (or, to leave the file, a Close of
// it unless kNoHandle); otherwise the file is closed and *kept is kNoHandle.
// The bytes go to *buffer, whose room is kept from one file to the next (no
// memory asked for and cleared per file), and *text views them: valid until
// the buffer's next use. A final 1Ah is not part of the text.
ReadResult ReadListedFileToErase(Handle dir, const std::string& name, const std::string& host_path,
                                 int64_t limit, std::string* buffer, std::string_view* text,
                                 Handle* kept);
bool EraseFile(const std::string& dos_name);
// Erases the files beside the host path whose names differ from its name in
// ASCII letter case only: a stale file of another time ("messages.dbt"
// beside a new MESSAGES.DBT) that readers matching names in any case would
// find instead.
void EraseOtherLetterCases(const std::string& host_path);
// The name a rename over the file `name` may hold that file under for a
// moment, beside it: "VZOLD" with the name's extension ("MESSAGES.DBF"
// VZOLD.DBF, "lastread" VZOLD), a name of this program's own, so that the
// move never replaces another program's file. A host that cannot replace a
// file held open moves it aside first, and a kill or a power loss between
// the steps leaves it there. Given on every host, so that the records of a
// change name it alike everywhere.
std::string AsideName(const std::string& name);
int64_t SizeOfFile(const std::string& dos_name);  // -1 when missing
// True when both names lead to one existing file (same device and inode).
bool SameFileName(const std::string& dos_a, const std::string& dos_b);

}  // namespace platform

#endif  // VADIZOD_PLATFORM_FILES_H_
