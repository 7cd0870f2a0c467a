// UPDATEUSER: the walk over an area's user last-read file "lastread.qdx" that
// moves every user's last-read number with the records a trim takes away.
#include "upkeep/update_user.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "library/activity_log.h"
#include "library/number_text.h"
#include "library/run_context.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/screen.h"

namespace {

constexpr size_t kShortestWalked = 5;  // the walk ends at 5 characters or fewer
constexpr size_t kNameWindow = 20;     // the name window after the first blank
constexpr size_t kNumberWidth = 4;     // the last-read number field

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The separators between entries: blank, tab, carriage return, line feed.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Stripping as the system strips: trailing blanks, then leading separators.
// On views, so that the walk never copies the rest of the text.
std::string_view StripView(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  while (!s.empty() && IsSeparator(s.front())) s.remove_prefix(1);
  return s;
}

std::string EntryText(const std::string& upmy, long number) {
  return upmy + " " + NumberText(static_cast<double>(number), kNumberWidth);
}

// The replacements of one walk, old entry text to new (empty for a purge),
// applied to the whole text in one pass: at every place where an entry may
// begin (the start of the text, or after a separator), the known entry
// lengths are tried, and the longest one that is an old entry text is
// replaced, whatever follows it ("John Smith   50\x1aMary ...").
//
// The entry texts are kept in one arena and found through a flat table of
// their hashes, so a file of many users stays within the caches; the hash
// is built up one character at a time over the lengths tried.
class EntryReplacer {
 public:
  explicit EntryReplacer(size_t expected) { Grow(expected); }

  void Add(const std::string& old_text, const std::string& new_text) {
    const uint64_t hash = Hash(old_text);
    if (Find(hash, old_text) != kNone) return;  // the same entry text gives the same change
    if ((entries_.size() + 1) * 2 > slots_.size()) Grow(slots_.size());
    entries_.push_back({arena_.size(), old_text.size(), new_text});
    arena_ += old_text;
    Insert(hash, entries_.size() - 1);
    if (old_text.size() >= has_length_.size()) has_length_.resize(old_text.size() + 1, false);
    has_length_[old_text.size()] = true;
  }

  std::string Apply(const std::string& text) const {
    if (entries_.empty()) return text;
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
      size_t matched = 0;
      const Entry* replacement = nullptr;
      if ((i == 0 || IsSeparator(text[i - 1])) && IsLetter(text[i])) {
        uint64_t hash = kHashSeed;
        const size_t longest = std::min(has_length_.size() - 1, n - i);
        for (size_t len = 1; len <= longest; ++len) {
          hash = Step(hash, text[i + len - 1]);
          if (!has_length_[len]) continue;
          size_t found = Find(hash, std::string_view(text.data() + i, len));
          if (found != kNone) {
            replacement = &entries_[found];
            matched = len;
          }
        }
      }
      if (replacement != nullptr) {
        out += replacement->new_text;
        i += matched;
      } else {
        out += text[i];
        ++i;
      }
    }
    return out;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static constexpr uint64_t kHashSeed = 14695981039346656037ull;  // FNV-1a
  static constexpr uint64_t kHashPrime = 1099511628211ull;

  struct Entry {
    size_t offset;  // of the old text in arena_
    size_t length;
    std::string new_text;
  };
  struct Slot {
    uint64_t hash = 0;
    size_t entry = kNone;
  };

  static uint64_t Step(uint64_t hash, char c) {
    return (hash ^ static_cast<unsigned char>(c)) * kHashPrime;
  }
  static uint64_t Hash(std::string_view s) {
    uint64_t hash = kHashSeed;
    for (char c : s) hash = Step(hash, c);
    return hash;
  }

  size_t Find(uint64_t hash, std::string_view key) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.entry == kNone) return kNone;
      const Entry& e = entries_[slot.entry];
      if (slot.hash == hash && std::string_view(arena_.data() + e.offset, e.length) == key) {
        return slot.entry;
      }
    }
  }

  void Insert(uint64_t hash, size_t entry) {
    const size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    while (slots_[at].entry != kNone) at = (at + 1) & mask;
    slots_[at] = {hash, entry};
  }

  void Grow(size_t at_least) {
    size_t size = 16;
    while (size < at_least * 2) size *= 2;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot());
    for (const Slot& slot : old) {
      if (slot.entry != kNone) Insert(slot.hash, slot.entry);
    }
  }

  std::string arena_;
  std::vector<Entry> entries_;
  std::vector<Slot> slots_;
  std::vector<bool> has_length_;  // by length: some old text is that long
};

}  // namespace

UserWalk WalkUserLastRead(const std::string& file_text, long killno, bool apply) {
  UserWalk walk;
  const std::string_view stripped = StripView(file_text);
  const std::string xusers(stripped);
  // About one entry per 16 characters of text.
  EntryReplacer replacer(apply ? xusers.size() / 16 : 0);

  // WORKSTRING is always a tail of XUSERS: the walk only drops characters
  // from its front, so it is kept as an offset.
  size_t pos = 0;
  while (xusers.size() - pos > kShortestWalked) {
    std::string_view work(xusers.data() + pos, xusers.size() - pos);
    if (!IsLetter(work.front())) break;
    size_t blank = work.find(' ');
    if (blank == std::string_view::npos) break;
    std::string_view first_name = work.substr(0, blank);
    std::string_view after_blank = work.substr(blank + 1);
    std::string_view window = StripView(after_blank.substr(0, kNameWindow));
    if (window.empty()) break;

    UserEntry entry;
    // The entry's text as the walk takes it: what is replaced in the file and
    // how far the walk moves on.
    std::string fixwho;
    const size_t blanks = after_blank.find_first_not_of(' ');
    if (blanks != std::string_view::npos && IsDigit(after_blank[blanks])) {
      // A one-word name: its number follows the blanks after it, however many
      // stand there ("Sysop   12", "Sysop 1234", "Ann      2"), and the entry
      // is taken as it stands, so that what the screen shows is what changes.
      size_t digits = 0;
      while (digits < kNumberWidth && blanks + digits < after_blank.size() &&
             IsDigit(after_blank[blanks + digits])) {
        ++digits;
      }
      entry.UPMY = std::string(first_name);
      entry.CURRMESSAG =
          static_cast<long>(LeadingNumber(std::string(after_blank.substr(blanks, digits))));
      fixwho = std::string(work.substr(0, blank + 1 + blanks + digits));
    } else {
      // k: the first non-letter of the name window, its last character not
      // looked at. A last name that fills the window (19 letters or more) is
      // followed on past the window to its first non-letter; a final name
      // without anything after it ends the walk.
      size_t k = 0;
      for (size_t i = 0; i + 1 < window.size(); ++i) {
        if (!IsLetter(window[i])) {
          k = i + 1;
          break;
        }
      }
      if (k == 0) {
        // The window starts where the separators after the first blank end;
        // its last character is where the search goes on.
        size_t window_at = 0;
        while (IsSeparator(after_blank[window_at])) ++window_at;
        for (size_t i = window_at + window.size() - 1; i < after_blank.size(); ++i) {
          if (!IsLetter(after_blank[i])) {
            k = i + 1;
            break;
          }
        }
        if (k == 0) break;
      }
      entry.UPMY = std::string(StripView(work.substr(0, blank + 1 + k)));
      std::string number_field(
          work.substr(std::min(work.size(), entry.UPMY.size() + 1), kNumberWidth));
      entry.CURRMESSAG = static_cast<long>(std::trunc(LeadingNumber(number_field)));
      fixwho = EntryText(entry.UPMY, entry.CURRMESSAG);
    }

    std::string fixedwho;
    if (entry.CURRMESSAG - killno > 1) {
      entry.NEWMESSAGE = entry.CURRMESSAG - killno + 1;
      fixedwho = EntryText(entry.UPMY, entry.NEWMESSAGE);
    } else {
      entry.purged = true;
    }
    if (apply) replacer.Add(fixwho, fixedwho);
    walk.entries.push_back(std::move(entry));

    pos = std::min(xusers.size(), pos + fixwho.size());
    while (pos < xusers.size() && IsSeparator(xusers[pos])) ++pos;
  }

  if (apply) walk.XUSERS = replacer.Apply(xusers);
  return walk;
}

bool NewUserLastRead(bool FIXUM, const std::string& file_text, std::string* new_text) {
  platform::OperationScope scope("UPDATEUSER");
  RunContext& run = Context();
  UserWalk walk = WalkUserLastRead(file_text, run.KILLNO, FIXUM);

  if (FIXUM) {
    platform::ScreenSay(5, 1, "Updating User's lastread pointers.");
    for (const UserEntry& entry : walk.entries) {
      platform::ScreenClearFrom(7);
      platform::ScreenSay(7, 1, entry.UPMY + " Lastread :" + NumberPlain(entry.CURRMESSAG));
      const std::string under_name(entry.UPMY.size(), ' ');
      if (entry.purged) {
        platform::ScreenSay(8, 1, under_name + " " + entry.UPMY + " Purged from Lastread.Qdx");
      } else {
        platform::ScreenSay(8, 1, under_name + " New Lastread :" + NumberPlain(entry.NEWMESSAGE));
      }
    }
  }

  const size_t howmany = walk.entries.size();
  if (howmany > 0) {
    LOGIT(kLogLevel, "* RENUM " + TrimStart(NumberText(static_cast<double>(howmany), 4)) +
                         " users in " + run.CKDESC);
  } else {
    LOGIT(kLogLevel, "* RENUM No users in " + run.CKDESC);
  }

  if (!FIXUM || howmany == 0) return false;
  *new_text = std::move(walk.XUSERS);
  return true;
}

void UPDATEUSER(bool FIXUM) {
  std::string text;
  platform::ReadWholeFile(Context().CKLAST, &text);  // a missing file is an empty walk
  std::string new_text;
  if (NewUserLastRead(FIXUM, text, &new_text)) {
    // A failed write leaves the run going, as every file service does.
    platform::WriteWholeFile(Context().CKLAST, new_text);
  }
}
