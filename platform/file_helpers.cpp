// The conveniences of the file services on DOS-style names: existence, the
// "*.msg" listing, whole-file read and write, erase, rename and size, each a
// mapping through HostPath and one or two calls of Fs().
#include <string>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

constexpr char kEndOfFile = '\x1a';
constexpr size_t kReadChunk = 1 << 16;

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithIgnoringCase(const std::string& name, const std::string& suffix) {
  if (name.size() < suffix.size()) return false;
  size_t start = name.size() - suffix.size();
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (AsciiLower(name[start + i]) != AsciiLower(suffix[i])) return false;
  }
  return true;
}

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

bool FileExists(const std::string& dos_name) { return Fs().Exists(HostPath(dos_name)); }

std::vector<DirEntry> ListMatching(const std::string& dos_pattern) {
  std::string dir, name;
  SplitPattern(dos_pattern, &dir, &name);
  std::string host_dir = dir.empty() ? "." : HostPath(dir);
  std::vector<DirEntry> all, matching;
  if (!Fs().ListDirectory(host_dir, &all)) return matching;
  bool wildcard = !name.empty() && name[0] == '*';
  std::string suffix = wildcard ? name.substr(1) : name;
  for (DirEntry& entry : all) {
    if (entry.name.empty() || entry.name[0] == '.') continue;  // hidden
    bool match = wildcard ? EndsWithIgnoringCase(entry.name, suffix)
                          : entry.name.size() == suffix.size() && EndsWithIgnoringCase(entry.name, suffix);
    if (match) matching.push_back(std::move(entry));
  }
  return matching;
}

bool ReadWholeFile(const std::string& dos_name, std::string* text) {
  text->clear();
  FileSystem& fs = Fs();
  Handle h = kNoHandle;
  if (fs.Open(HostPath(dos_name), OpenMode::kRead, &h) != kDosOk) return false;
  int64_t size = fs.Size(h);
  std::string bytes;
  if (size > 0) bytes.reserve(static_cast<size_t>(size));
  // Read to the end, whatever the size said: the whole file, nothing cut.
  std::string chunk(kReadChunk, '\0');
  int64_t offset = 0;
  for (;;) {
    int64_t got = fs.ReadAt(h, offset, chunk.data(), chunk.size());
    if (got < 0) {
      fs.Close(h);
      return false;
    }
    if (got == 0) break;
    bytes.append(chunk.data(), static_cast<size_t>(got));
    offset += got;
  }
  fs.Close(h);
  if (!bytes.empty() && bytes.back() == kEndOfFile) bytes.pop_back();
  *text = std::move(bytes);
  return true;
}

bool WriteWholeFile(const std::string& dos_name, const std::string& text) {
  FileSystem& fs = Fs();
  Handle h = kNoHandle;
  if (fs.Create(HostPathForCreate(dos_name), &h) != kDosOk) return false;
  std::string bytes = text;
  bytes += kEndOfFile;
  bool ok = fs.WriteAt(h, 0, bytes.data(), bytes.size());
  fs.Close(h);
  return ok;
}

bool EraseFile(const std::string& dos_name) { return Fs().Erase(HostPath(dos_name)); }

bool RenameFile(const std::string& dos_from, const std::string& dos_to) {
  return Fs().Rename(HostPath(dos_from), HostPathForCreate(dos_to));
}

int64_t SizeOfFile(const std::string& dos_name) { return Fs().FileSize(HostPath(dos_name)); }

}  // namespace platform
