// DOS-style names on the host: drive letters mapped to directories
// (VADIZOD_DRIVE_<letter>, else the root), backslashes as separators, and each
// component found without regard to ASCII letter case, as on a DOS volume.
// Every lookup of a name goes through Fs(), where the test layers see it.
#include <array>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/ascii_case.h"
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

bool EntryExists(const std::string& path) { return Fs().Exists(path); }

// The entries of one host directory, listed once for the lookups of an
// area's own names (OwnNameHostPath) and its stored messages (HeldEntries).
struct HeldListing {
  bool held = false;
  std::string dir;  // without a closing slash
  std::vector<DirEntry> entries;
};

HeldListing& Held() {
  static HeldListing listing;
  return listing;
}

// A host directory as the held listing knows it: "/srv/area1/" and
// "/srv/area1" are one directory.
std::string DirKey(const std::string& dir) {
  std::string key = dir.empty() ? "." : dir;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// The listing held for dir: taken now when none is held for it. Null when
// the directory cannot be listed.
const std::vector<DirEntry>* HeldFor(const std::string& dir) {
  HeldListing& held = Held();
  const std::string key = DirKey(dir);
  if (!held.held || held.dir != key) {
    held.entries.clear();
    held.held = Fs().ListEntries(key, &held.entries);
    held.dir = key;
  }
  return held.held ? &held.entries : nullptr;
}

// The smallest of the entries equal to name ignoring case, so the choice
// never depends on directory order.
bool SmallestIgnoringCase(const std::vector<DirEntry>& entries, const std::string& name,
                          std::string* found) {
  bool any = false;
  for (const DirEntry& entry : entries) {
    if (SameIgnoringAsciiCase(entry.name, name) && (!any || entry.name < *found)) {
      *found = entry.name;
      any = true;
    }
  }
  return any;
}

// The entry of dir equal to name ignoring case; the smallest such name when
// several differ only in case, so the choice never depends on directory order.
// The listing is taken now, and kept as the held one when none is held or
// the one held is of the same directory: a lookup made at the moment it is
// taken, so the first look at an area (its SEEN-BY marker, say) is the one
// listing its own names and stored messages are then answered from.
bool FindIgnoringCase(const std::string& dir, const std::string& name, std::string* found) {
  std::vector<DirEntry> entries;
  const std::string key = DirKey(dir);
  if (!Fs().ListEntries(key, &entries)) return false;
  const bool any = SmallestIgnoringCase(entries, name, found);
  HeldListing& held = Held();
  if (!held.held || held.dir == key) {
    held.held = true;
    held.dir = key;
    held.entries = std::move(entries);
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

// The name with its last component in upper case: as this program creates
// names, and the smallest of the names equal to it ignoring case.
std::string UpperLast(const std::string& base, std::vector<std::string> parts) {
  parts.back() = AsciiUpper(parts.back());
  return Direct(base, parts);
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
  } else if (!parts.empty() && parts.back() != AsciiUpper(parts.back()) &&
             EntryExists(UpperLast(base, parts))) {
    path = UpperLast(base, parts);
  } else {
    bool lost = false;  // a component matched nothing: the rest is kept as written
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string& part = parts[i];
      std::string exact = Join(path, part);
      std::string found;
      const std::string upper = Join(path, AsciiUpper(part));
      if (part == ".." || (!lost && EntryExists(exact))) {
        path = exact;
      } else if (!lost && upper != exact && EntryExists(upper)) {
        // All letters upper case is the smallest of the names equal to part
        // ignoring case: the one the listing would find, found without it.
        path = upper;
      } else if (!lost && FindIgnoringCase(path, part, &found)) {
        path = Join(path, found);
      } else {
        lost = true;
        std::string written = part;
        if (for_create && i + 1 == parts.size()) {
          written = AsciiUpper(written);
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
  const std::vector<DirEntry>* entries = HeldFor(dir);
  if (entries == nullptr) return exact;
  std::string found;
  // An entry listed may have gone since: only one still there is answered.
  if (SmallestIgnoringCase(*entries, name, &found) && EntryExists(Join(dir, found))) {
    return Join(dir, found);
  }
  return exact;
}

bool HeldEntries(const std::string& host_dir, std::vector<DirEntry>* out) {
  const std::vector<DirEntry>* entries = HeldFor(host_dir);
  if (entries == nullptr) return false;
  *out = *entries;
  return true;
}

void ForgetHeldListing() {
  HeldListing& held = Held();
  held.held = false;
  held.dir.clear();
  std::vector<DirEntry>().swap(held.entries);
}

void LoadDriveMapping() {
  Drives().loaded = false;
  Drives();
}

std::string UnmappedDriveVariable(const std::string& dos_name) {
  if (dos_name.size() < 2 || dos_name[1] != ':') return "";
  const char letter = AsciiUpper(dos_name[0]);
  if (letter < 'A' || letter > 'Z') return "";
  std::string var = "VADIZOD_DRIVE_";
  var += letter;
  const char* value = std::getenv(var.c_str());
  return (value != nullptr && *value != '\0') ? "" : var;
}

}  // namespace platform
