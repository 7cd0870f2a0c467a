// The conveniences of the file services on DOS-style names: existence, the
// "*.msg" listing, whole-file read and write, erase, rename, size and
// identity, each a mapping through HostPath and one or two calls of Fs();
// and the last host error that the file systems keep.
#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/end_of_file.h"
#include "platform/files.h"

namespace platform {
namespace {

constexpr size_t kReadChunk = 1 << 16;

HostError g_last_host_error;

// Splits "C:\AREA\*.msg" into the directory "C:\AREA\" and the name "*.msg".
void SplitPattern(const std::string& pattern, std::string* dir, std::string* name) {
  size_t cut = pattern.find_last_of("\\/");
  if (cut == std::string::npos && pattern.size() >= 2 && pattern[1] == ':') cut = 1;
  if (cut == std::string::npos) {
    dir->clear();
    *name = pattern;
  } else {
    *dir = pattern.substr(0, cut + 1);
    *name = pattern.substr(cut + 1);
  }
}

}  // namespace

const HostError& LastHostError() { return g_last_host_error; }

void SetLastHostError(int code, const std::string& text) {
  g_last_host_error.code = code;
  g_last_host_error.text = text;
}

bool FileExists(const std::string& dos_name) { return Fs().Exists(HostPath(dos_name)); }

namespace {

// The entries of a listing that ListMatching answers for the name pattern
// ("*.ext" or one name), in listing order.
std::vector<DirEntry> Matching(std::vector<DirEntry> all, const std::string& name) {
  std::vector<DirEntry> matching;
  bool wildcard = !name.empty() && name[0] == '*';
  std::string suffix = wildcard ? name.substr(1) : name;
  for (DirEntry& entry : all) {
    if (!entry.ordinary) continue;
    if (entry.name.empty() || entry.name[0] == '.') continue;  // hidden
    // One name of the directory: a separator in it would lead elsewhere (a
    // name the host cannot open as itself is kept: its caller names it).
    if (entry.openable && entry.name.find_first_of("\\/") != std::string::npos) continue;
    // A name the host cannot open as itself matches as the host would take
    // it: Windows drops a final dot or blank ("7.MSG." is a "*.msg").
    std::string as_taken = entry.name;
    if (!entry.openable) {
      while (!as_taken.empty() && (as_taken.back() == '.' || as_taken.back() == ' ')) {
        as_taken.pop_back();
      }
    }
    bool match = wildcard ? EndsIgnoringAsciiCase(as_taken, suffix)
                          : SameIgnoringAsciiCase(as_taken, suffix);
    if (match) matching.push_back(std::move(entry));
  }
  return matching;
}

// The listing of the directory part of pattern, by list, and the rest.
template <typename List>
std::vector<DirEntry> ListMatchingBy(const std::string& dos_pattern, List list) {
  std::string dir, name;
  SplitPattern(dos_pattern, &dir, &name);
  std::string host_dir = dir.empty() ? "." : HostPath(dir);
  std::vector<DirEntry> all;
  if (!list(host_dir, &all)) return {};
  return Matching(std::move(all), name);
}

}  // namespace

std::vector<DirEntry> ListMatching(const std::string& dos_pattern) {
  return ListMatchingBy(dos_pattern, [](const std::string& dir, std::vector<DirEntry>* out) {
    return Fs().ListDirectory(dir, out);
  });
}

std::vector<DirEntry> HeldListMatching(const std::string& dos_pattern) {
  return ListMatchingBy(dos_pattern, HeldEntries);
}

namespace {

// Reads the open file h, whose size was size when it was opened, whole, at
// most limit bytes; h stays open.
ReadResult ReadOpenFile(Handle h, int64_t size, int64_t limit, std::string* text) {
  FileSystem& fs = Fs();
  // The size the file had, and one byte more: a file that grew meanwhile is
  // read on to its end, whole, nothing cut, up to the limit.
  if (size > limit) return ReadResult::kTooLarge;
  const size_t asked = static_cast<size_t>(size > 0 ? size : 0) + 1;
  std::string bytes;
  bytes.resize(asked);
  int64_t offset = 0;
  for (;;) {
    if (static_cast<size_t>(offset) == bytes.size()) {
      if (offset > limit) return ReadResult::kTooLarge;
      bytes.resize(static_cast<size_t>(std::min<int64_t>(offset + kReadChunk, limit + 1)));
    }
    const size_t want = bytes.size() - static_cast<size_t>(offset);
    const int64_t got = fs.ReadSomeAt(h, offset, bytes.data() + offset, want);
    if (got < 0) return ReadResult::kUnreadable;
    if (got == 0) break;  // the end of the file
    offset += got;
    // A read that stops short just where the file ended when it was opened
    // is at its end still (the byte asked for beyond is not there): no
    // further call looks for it. Stopping short anywhere else, the host
    // gave less at once than there is, or the file grew: the reading goes
    // on to a read that finds nothing.
    if (offset == size && static_cast<size_t>(got) < want) break;
  }
  bytes.resize(static_cast<size_t>(offset));
  if (!bytes.empty() && bytes.back() == kEndOfFile) bytes.pop_back();
  *text = std::move(bytes);
  return ReadResult::kRead;
}

// ReadOpenFile, and the close.
ReadResult ReadAndClose(Handle h, int64_t size, int64_t limit, std::string* text) {
  const ReadResult result = ReadOpenFile(h, size, limit, text);
  Fs().Close(h);
  return result;
}

}  // namespace

std::string EntryHostPath(const std::string& dos_dir, const std::string& name) {
  std::string dir = dos_dir.empty() ? "." : HostPath(dos_dir);
  if (dir.back() != '/') dir += '/';
  return dir + name;
}

bool ReadWholeFile(const std::string& dos_name, std::string* text) {
  text->clear();
  FileSystem& fs = Fs();
  Handle h = kNoHandle;
  // The name as written first; only a name not there is looked for in any case.
  const std::string written = WrittenHostPath(dos_name);
  int error = fs.Open(written, OpenMode::kRead, &h);
  if (error == kDosFileNotFound || error == kDosPathNotFound) {
    const std::string resolved = HostPath(dos_name);
    if (resolved != written) error = fs.Open(resolved, OpenMode::kRead, &h);
  }
  if (error != kDosOk) return false;
  return ReadAndClose(h, fs.Size(h), std::numeric_limits<int64_t>::max() - 1, text) ==
         ReadResult::kRead;
}

ReadResult ReadHostFile(const std::string& host_path, OpenMode mode, int64_t limit,
                        std::string* text) {
  text->clear();
  Handle h = kNoHandle;
  int64_t size = -1;
  if (Fs().OpenSized(host_path, mode, &h, &size) != kDosOk) return ReadResult::kUnreadable;
  return ReadAndClose(h, size, limit, text);
}

namespace {

// Reads the open file h whole into *buffer from its start, as ReadOpenFile
// does, but into room kept from an earlier file where there is enough; size
// is the file's size as the open found it, or -1 where the host's reads of
// it come back short only at its end, so that a read short of the room is
// at the end. *got is the count read.
ReadResult ReadOpenFileInto(Handle h, int64_t size, int64_t limit, std::string* buffer,
                            size_t* got) {
  FileSystem& fs = Fs();
  if (size > limit) return ReadResult::kTooLarge;
  // Room for the size and one byte more (a file that grew meanwhile is read
  // on to its end), or for a read of a chunk at least where the size is not
  // known. The room only grows, so a buffer that serves many files is
  // cleared only as it grows.
  const size_t least = size >= 0 ? static_cast<size_t>(size) + 1 : kReadChunk;
  if (buffer->size() < least) buffer->resize(std::max(least, buffer->capacity()));
  size_t offset = 0;
  for (;;) {
    if (offset == buffer->size()) {
      if (static_cast<int64_t>(offset) > limit) return ReadResult::kTooLarge;
      buffer->resize(
          static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(offset) * 2, limit + 1)));
    }
    const size_t want = buffer->size() - offset;
    const int64_t read =
        fs.ReadSomeAt(h, static_cast<int64_t>(offset), buffer->data() + offset, want);
    if (read < 0) return ReadResult::kUnreadable;
    if (read == 0) break;  // the end of the file
    offset += static_cast<size_t>(read);
    // Short of what was asked: at the end where the host says so (size -1),
    // or where the file ended when it was opened (the byte asked for beyond
    // is not there). Anywhere else the reading goes on to a read that finds
    // nothing.
    if (static_cast<size_t>(read) < want && (size < 0 || static_cast<int64_t>(offset) == size)) {
      break;
    }
  }
  if (static_cast<int64_t>(offset) > limit) return ReadResult::kTooLarge;
  *got = offset;
  return ReadResult::kRead;
}

}  // namespace

ReadResult ReadListedFileToErase(Handle dir, const std::string& name, const std::string& host_path,
                                 int64_t limit, std::string* buffer, std::string_view* text,
                                 Handle* kept) {
  *text = std::string_view();
  *kept = kNoHandle;
  FileSystem& fs = Fs();
  Handle h = kNoHandle;
  int64_t size = -1;
  if (fs.OpenListedToErase(dir, name, host_path, &h, &size) != kDosOk) {
    return ReadResult::kUnreadable;
  }
  size_t got = 0;
  const ReadResult result = ReadOpenFileInto(h, size, limit, buffer, &got);
  if (result != ReadResult::kRead) {
    fs.Close(h);
    return result;
  }
  if (got > 0 && (*buffer)[got - 1] == kEndOfFile) --got;
  *text = std::string_view(buffer->data(), got);
  *kept = fs.KeepToErase(h);
  return result;
}

bool EraseFile(const std::string& dos_name) {
  // The name as written first; only when that fails is it looked for in any case.
  const std::string written = WrittenHostPath(dos_name);
  if (Fs().Erase(written)) return true;
  const std::string resolved = HostPath(dos_name);
  return resolved != written && Fs().Erase(resolved);
}

void EraseOtherLetterCases(const std::string& host_path) {
  const size_t slash = host_path.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "" : host_path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
  std::vector<DirEntry> entries;
  if (!Fs().ListDirectory(dir.empty() ? "." : dir, &entries)) return;
  for (const DirEntry& entry : entries) {
    // Where names are one file in any case (Windows) the other name is the
    // file itself: that one stays, under the name it has.
    if (entry.name != name && SameIgnoringAsciiCase(entry.name, name) &&
        !Fs().SamePath(dir + entry.name, host_path)) {
      Fs().Erase(dir + entry.name);
    }
  }
}

std::string AsideName(const std::string& name) {
  const size_t cut = name.find_last_of("\\/:");
  const size_t start = cut == std::string::npos ? 0 : cut + 1;
  const size_t dot = name.find_last_of('.');
  const std::string extension =
      dot == std::string::npos || dot < start ? "" : AsciiUpper(name.substr(dot));
  return name.substr(0, start) + "VZOLD" + extension;
}

int64_t SizeOfFile(const std::string& dos_name) { return Fs().FileSize(HostPath(dos_name)); }

bool SameFileName(const std::string& dos_a, const std::string& dos_b) {
  return Fs().SamePath(HostPath(dos_a), HostPath(dos_b));
}

}  // namespace platform
