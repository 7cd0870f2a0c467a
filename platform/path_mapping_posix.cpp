// DOS-style names on the host: drive letters mapped to directories
// (VADIZOD_DRIVE_<letter>, else the root), backslashes as separators, and each
// component found without regard to ASCII letter case, as on a DOS volume.
// Every lookup of a name goes through Fs(), where the test layers see it.
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

constexpr int kDriveCount = 26;

struct DriveMapping {
  bool loaded = false;
  std::array<std::string, kDriveCount> roots;  // host directory of A: to Z:
};

DriveMapping& Drives() {
  static DriveMapping drives;
  if (!drives.loaded) {
    drives.loaded = true;
    for (int i = 0; i < kDriveCount; ++i) {
      std::string var = "VADIZOD_DRIVE_";
      var += static_cast<char>('A' + i);
      const char* value = std::getenv(var.c_str());
      drives.roots[i] = (value != nullptr && *value != '\0') ? value : "/";
    }
  }
  return drives;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

bool EntryExists(const std::string& path) { return Fs().Exists(path); }

// The names of one host directory, listed once for the lookups of an area's
// own names (OwnNameHostPath).
struct HeldListing {
  bool held = false;
  std::string dir;
  std::vector<std::string> names;
};

HeldListing& Held() {
  static HeldListing listing;
  return listing;
}

// The smallest of names equal to name ignoring case, so the choice never
// depends on directory order.
bool SmallestIgnoringCase(const std::vector<std::string>& names, const std::string& name,
                          std::string* found);

// The entry of dir equal to name ignoring case; the smallest such name when
// several differ only in case, so the choice never depends on directory order.
bool FindIgnoringCase(const std::string& dir, const std::string& name, std::string* found) {
  std::vector<std::string> entries;
  if (!Fs().ListNames(dir.empty() ? "." : dir, &entries)) return false;
  return SmallestIgnoringCase(entries, name, found);
}

bool SmallestIgnoringCase(const std::vector<std::string>& names, const std::string& name,
                          std::string* found) {
  bool any = false;
  for (const std::string& entry : names) {
    if (EqualIgnoringCase(entry, name) && (!any || entry < *found)) {
      *found = entry;
      any = true;
    }
  }
  return any;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The drive's directory (or "" for the current one, "/" for a rooted name)
// and the components of a DOS-style name.
void Split(const std::string& dos_name, std::string* base, std::vector<std::string>* parts,
           bool* trailing_slash) {
  std::string name = dos_name;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  base->clear();  // "" is the current directory
  std::string rest = name;
  if (name.size() >= 2 && name[1] == ':' && AsciiUpper(name[0]) >= 'A' &&
      AsciiUpper(name[0]) <= 'Z') {
    *base = Drives().roots[AsciiUpper(name[0]) - 'A'];
    rest = name.substr(2);
  } else if (!name.empty() && name[0] == '/') {
    *base = "/";
  }
  *trailing_slash = !rest.empty() && rest.back() == '/';
  parts->clear();
  size_t start = 0;
  while (start <= rest.size()) {
    size_t slash = rest.find('/', start);
    if (slash == std::string::npos) slash = rest.size();
    std::string part = rest.substr(start, slash - start);
    if (!part.empty() && part != ".") parts->push_back(part);
    start = slash + 1;
  }
}

std::string Direct(const std::string& base, const std::vector<std::string>& parts) {
  std::string direct = base;
  for (const std::string& part : parts) direct = Join(direct, part);
  return direct;
}

std::string Resolve(const std::string& dos_name, bool for_create) {
  std::string base;
  std::vector<std::string> parts;
  bool trailing_slash = false;
  Split(dos_name, &base, &parts, &trailing_slash);

  std::string path = base;
  // Fast path: the name as written exists.
  const std::string direct = Direct(base, parts);
  if (!parts.empty() && EntryExists(direct)) {
    path = direct;
  } else {
    bool lost = false;  // a component matched nothing: the rest is kept as written
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string& part = parts[i];
      std::string exact = Join(path, part);
      std::string found;
      if (part == ".." || (!lost && EntryExists(exact))) {
        path = exact;
      } else if (!lost && FindIgnoringCase(path, part, &found)) {
        path = Join(path, found);
      } else {
        lost = true;
        std::string written = part;
        if (for_create && i + 1 == parts.size()) {
          for (char& c : written) c = AsciiUpper(c);
        }
        path = Join(path, written);
      }
    }
  }
  if (path.empty()) path = ".";
  if (trailing_slash && path.back() != '/') path += '/';
  return path;
}

}  // namespace

std::string HostPath(const std::string& dos_name) { return Resolve(dos_name, false); }

std::string HostPathForCreate(const std::string& dos_name) { return Resolve(dos_name, true); }

std::string WrittenHostPath(const std::string& dos_name) {
  std::string base;
  std::vector<std::string> parts;
  bool trailing_slash = false;
  Split(dos_name, &base, &parts, &trailing_slash);
  std::string path = Direct(base, parts);
  if (path.empty()) path = ".";
  if (trailing_slash && path.back() != '/') path += '/';
  return path;
}

std::string OwnNameHostPath(const std::string& dos_dir, const std::string& name) {
  std::string dir = HostPath(dos_dir.empty() ? "." : dos_dir);
  const std::string exact = Join(dir, name);
  if (EntryExists(exact)) return exact;
  HeldListing& held = Held();
  if (!held.held || held.dir != dir) {
    held.names.clear();
    held.held = Fs().ListNames(dir, &held.names);
    held.dir = dir;
    if (!held.held) return exact;
  }
  std::string found;
  // An entry listed may have gone since: only one still there is answered.
  if (SmallestIgnoringCase(held.names, name, &found) && EntryExists(Join(dir, found))) {
    return Join(dir, found);
  }
  return exact;
}

void ForgetHeldListing() {
  HeldListing& held = Held();
  held.held = false;
  held.dir.clear();
  std::vector<std::string>().swap(held.names);
}

void LoadDriveMapping() {
  Drives().loaded = false;
  Drives();
}

}  // namespace platform
