// UPDATEUSER: the walk over an area's user last-read file "lastread.qdx" that
// moves every user's last-read number with the records a trim takes away.
#include "upkeep/update_user.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "library/activity_log.h"
#include "library/number_text.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "run/run_context.h"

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
// begin, the known entry lengths are tried longest first, and a length
// counts only where the text ends or a separator follows.
class EntryReplacer {
 public:
  void Add(const std::string& old_text, const std::string& new_text) {
    if (by_text_.count(old_text) != 0) return;  // the same entry text gives the same change
    keys_.push_back(old_text);
    by_text_.emplace(std::string_view(keys_.back()), new_text);
    if (std::find(lengths_.begin(), lengths_.end(), old_text.size()) == lengths_.end()) {
      lengths_.push_back(old_text.size());
      std::sort(lengths_.begin(), lengths_.end(), std::greater<size_t>());
    }
  }

  std::string Apply(const std::string& text) const {
    if (by_text_.empty()) return text;
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
      bool at_entry_start = (i == 0 || IsSeparator(text[i - 1])) && IsLetter(text[i]);
      const std::string* replacement = nullptr;
      size_t matched = 0;
      if (at_entry_start) {
        for (size_t len : lengths_) {
          if (i + len > n) continue;
          if (i + len < n && !IsSeparator(text[i + len])) continue;
          auto it = by_text_.find(std::string_view(text.data() + i, len));
          if (it != by_text_.end()) {
            replacement = &it->second;
            matched = len;
            break;
          }
        }
      }
      if (replacement != nullptr) {
        out += *replacement;
        i += matched;
      } else {
        out += text[i];
        ++i;
      }
    }
    return out;
  }

 private:
  std::deque<std::string> keys_;  // owns the texts the map's views point into
  std::unordered_map<std::string_view, std::string> by_text_;
  std::vector<size_t> lengths_;   // distinct entry lengths, longest first
};

}  // namespace

UserWalk WalkUserLastRead(const std::string& file_text, long killno, bool apply) {
  UserWalk walk;
  const std::string_view stripped = StripView(file_text);
  const std::string xusers(stripped);
  EntryReplacer replacer;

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

    std::string upmy;
    if (IsDigit(after_blank.front())) {
      // A one-word name whose number fills its 4-character field ("Sysop
      // 1234"): no blank stands before the number, which follows at once.
      upmy = std::string(first_name);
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
        std::string_view rest = after_blank;
        while (!rest.empty() && IsSeparator(rest.front())) rest.remove_prefix(1);
        for (size_t i = window.size() - 1; i < rest.size(); ++i) {
          if (!IsLetter(rest[i])) {
            k = i + 1;
            break;
          }
        }
        if (k == 0) break;
      }
      upmy = std::string(StripView(work.substr(0, blank + 1 + k)));
    }

    UserEntry entry;
    entry.UPMY = upmy;
    std::string number_field(work.substr(std::min(work.size(), upmy.size() + 1), kNumberWidth));
    entry.CURRMESSAG = static_cast<long>(std::trunc(LeadingNumber(number_field)));
    const std::string fixwho = EntryText(upmy, entry.CURRMESSAG);
    std::string fixedwho;
    if (entry.CURRMESSAG - killno > 1) {
      entry.NEWMESSAGE = entry.CURRMESSAG - killno + 1;
      fixedwho = EntryText(upmy, entry.NEWMESSAGE);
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
  RunContext& run = Run();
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
  platform::ReadWholeFile(Run().CKLAST, &text);  // a missing file is an empty walk
  std::string new_text;
  if (NewUserLastRead(FIXUM, text, &new_text)) {
    // A failed write leaves the run going, as every file service does.
    platform::WriteWholeFile(Run().CKLAST, new_text);
  }
}
