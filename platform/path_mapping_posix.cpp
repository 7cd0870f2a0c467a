// DOS-style names on the host: drive letters mapped to directories
// (VADIZOD_DRIVE_<letter>, else the root), backslashes as separators, and each
// component found without regard to ASCII letter case, as on a DOS volume.
// Every lookup of a name goes through Fs(), where the test layers see it.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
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
// Held as little as the pass needs of each entry, so that an area of a
// million stored messages holds a few bytes a name: each entry is one byte
// of its kind, its name and a NUL, one after the other in names; the index
// holds where the entries lie whose names are not all upper case (the only
// ones an own name, made in upper case, can be found as in another letter
// case), ordered by the name folded to upper case, then as listed.
struct HeldListing {
  bool held = false;
  std::string dir;  // without a closing slash
  std::string names;
  size_t count = 0;
  std::vector<size_t> other_case;
};

constexpr char kOrdinary = 1;
constexpr char kOpenable = 2;

HeldListing& Held() {
  static HeldListing listing;
  return listing;
}

const char* NameAt(const HeldListing& held, size_t at) { return held.names.data() + at + 1; }

// Orders names by their upper-case form, then as they are.
bool FoldedLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char x = AsciiUpper(a[i]), y = AsciiUpper(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

// Takes the entries into held, as held keeps them.
void Hold(std::vector<DirEntry> entries, HeldListing* held) {
  held->names.clear();
  held->other_case.clear();
  size_t bytes = 0;
  for (const DirEntry& entry : entries) bytes += entry.name.size() + 2;
  held->names.reserve(bytes);
  for (const DirEntry& entry : entries) {
    if (std::any_of(entry.name.begin(), entry.name.end(),
                    [](char c) { return c >= 'a' && c <= 'z'; }))
      held->other_case.push_back(held->names.size());
    held->names +=
        static_cast<char>((entry.ordinary ? kOrdinary : 0) | (entry.openable ? kOpenable : 0));
    held->names += entry.name;
    held->names += '\0';
  }
  held->count = entries.size();
  std::vector<DirEntry>().swap(entries);
  std::sort(held->other_case.begin(), held->other_case.end(), [held](size_t a, size_t b) {
    const std::string_view x = NameAt(*held, a), y = NameAt(*held, b);
    if (FoldedLess(x, y)) return true;
    if (FoldedLess(y, x)) return false;
    return x < y;
  });
  std::vector<size_t>(held->other_case).swap(held->other_case);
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
const HeldListing* HeldFor(const std::string& dir) {
  HeldListing& held = Held();
  const std::string key = DirKey(dir);
  if (!held.held || held.dir != key) {
    std::vector<DirEntry> entries;
    held.held = Fs().ListEntries(key, &entries);
    held.dir = key;
    Hold(std::move(entries), &held);
  }
  return held.held ? &held : nullptr;
}

// The smallest of the entries not all in upper case that are equal to name
// ignoring case, found in the index without looking at the others.
bool SmallestInOtherCase(const HeldListing& held, const std::string& name, std::string* found) {
  const auto at = std::lower_bound(held.other_case.begin(), held.other_case.end(), name,
                                   [&held](size_t entry, const std::string& key) {
                                     return FoldedLess(NameAt(held, entry), key);
                                   });
  if (at == held.other_case.end() || !SameIgnoringAsciiCase(NameAt(held, *at), name)) return false;
  *found = NameAt(held, *at);
  return true;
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
    Hold(std::move(entries), &held);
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
  const HeldListing* held = HeldFor(dir);
  if (held == nullptr) return exact;
  std::string found;
  // An entry listed may have gone since: only one still there is answered.
  if (SmallestInOtherCase(*held, name, &found) && EntryExists(Join(dir, found))) {
    return Join(dir, found);
  }
  return exact;
}

bool HeldEntries(const std::string& host_dir, std::vector<DirEntry>* out) {
  const HeldListing* held = HeldFor(host_dir);
  if (held == nullptr) return false;
  out->clear();
  out->reserve(held->count);
  for (size_t at = 0; at < held->names.size();) {
    DirEntry entry;
    entry.ordinary = (held->names[at] & kOrdinary) != 0;
    entry.openable = (held->names[at] & kOpenable) != 0;
    entry.name = NameAt(*held, at);
    at += entry.name.size() + 2;
    out->push_back(std::move(entry));
  }
  return true;
}

void EraseHeldOtherLetterCases(const std::string& host_path) {
  const size_t slash = host_path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : host_path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
  const HeldListing* held = HeldFor(dir);
  if (held == nullptr) return;
  // The names in the index equal to name ignoring case lie together, and
  // the one all in upper case is looked at by itself.
  std::vector<std::string> others;
  const std::string upper = AsciiUpper(name);
  if (upper != name) others.push_back(upper);
  for (auto at = std::lower_bound(held->other_case.begin(), held->other_case.end(), name,
                                  [held](size_t entry, const std::string&key) {
                                    return FoldedLess(NameAt(*held, entry), key);
                                  });
       at != held->other_case.end() && SameIgnoringAsciiCase(NameAt(*held, *at), name); ++at) {
    if (NameAt(*held, *at) != name) others.emplace_back(NameAt(*held, *at));
  }
  for (const std::string& other : others) {
    const std::string path = dir + other;
    if (EntryExists(path) && !Fs().SamePath(path, host_path)) Fs().Erase(path);
  }
}

void ForgetHeldListing() {
  HeldListing& held = Held();
  held.held = false;
  held.dir.clear();
  held.count = 0;
  std::string().swap(held.names);
  std::vector<size_t>().swap(held.other_case);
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
