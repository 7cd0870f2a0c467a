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
#include "library/string_helpers.h"
#include "platform/ascii_case.h"
#include "platform/end_of_file.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/screen.h"

namespace {

constexpr size_t kShortestWalked = 5;  // the walk ends at 5 characters or fewer
constexpr size_t kNameWindow = 20;     // the name window after the first blank
constexpr size_t kNumberWidth = 4;     // the last-read number field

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

// FNV-1a over the characters of an entry text, built up one character at a
// time over the lengths tried, and mixed once at the end (MurmurHash3's
// 64-bit finalizer) so that every bit of it depends on every character.
constexpr uint64_t kHashSeed = 14695981039346656037ull;
constexpr uint64_t kHashPrime = 1099511628211ull;
uint64_t HashStep(uint64_t hash, char c) {
  return (hash ^ static_cast<unsigned char>(c)) * kHashPrime;
}
uint64_t HashSteps(uint64_t hash, std::string_view s) {
  for (char c : s) hash = HashStep(hash, c);
  return hash;
}
uint64_t HashDone(uint64_t hash) {
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ull;
  return hash ^ (hash >> 33);
}

// A slot of the table: the position + 1 of an entry in its low 48 bits (the
// text is held in memory, so it is far shorter than 2^48 bytes), 16 bits of
// its text's hash above them.
constexpr int kPositionBits = 48;
constexpr uint64_t kPositionMask = (uint64_t{1} << kPositionBits) - 1;
// The slot is chosen by the hash's upper half (SlotOf), so the 16 bits kept
// are from its lower end: neighbouring slots then rarely share them.
uint64_t TagOf(uint64_t hash) { return hash << kPositionBits; }

// The new text goes out in pieces of about this size.
constexpr size_t kPiece = 64 * 1024;

// The number field of an entry, n right-aligned in 4 characters, as
// NumberText writes it; the last-read numbers themselves without a detour
// through a floating-point number.
std::string NumberField(long n) {
  if (n < 0 || n > 9999) return NumberText(static_cast<double>(n), kNumberWidth);
  std::string field(kNumberWidth, ' ');
  size_t at = kNumberWidth;
  do {
    field[--at] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  return field;
}

// The value of a number field that NumberField writes back exactly as it
// stands (blanks, then digits without a leading zero), read as LeadingNumber
// reads it; false for any other field.
bool FieldAsWritten(std::string_view field, long* value) {
  if (field.size() != kNumberWidth) return false;
  size_t at = 0;
  while (at < field.size() && field[at] == ' ') ++at;
  if (at == field.size() || (field[at] == '0' && at + 1 < field.size())) return false;
  long n = 0;
  for (; at < field.size(); ++at) {
    if (!IsDigit(field[at])) return false;
    n = n * 10 + (field[at] - '0');
  }
  *value = n;
  return true;
}

}  // namespace

UserWalk::UserWalk(std::string file_text, long killno, bool apply)
    : text_(std::move(file_text)), killno_(killno), apply_(apply) {
  const std::string_view stripped = StripView(text_);
  begin_ = static_cast<size_t>(stripped.data() - text_.data());
  end_ = begin_ + stripped.size();

  // The walk counts first, which sizes the table; the text is then walked
  // once more to fill it.
  Step step;
  size_t pos = begin_;
  while (StepAt(pos, &step)) {
    ++howmany_;
    pos = After(pos, step);
  }
  walk_end_ = pos;
  if (!apply_ || howmany_ == 0) return;
  slots_.assign(howmany_ + howmany_ / 3 + 1, 0);  // at most three in four taken
  for (pos = begin_; pos != walk_end_ && StepAt(pos, &step); pos = After(pos, step)) {
    Add(pos, step);
  }
}

bool UserWalk::StepAt(size_t pos, Step* step) const {
  // WORKSTRING is always a tail of XUSERS: the walk only drops characters
  // from its front, so it is kept as a position.
  if (end_ - pos <= kShortestWalked) return false;
  const std::string_view work(text_.data() + pos, end_ - pos);
  if (!platform::IsAsciiLetter(work.front())) return false;
  const size_t blank = work.find(' ');
  if (blank == std::string_view::npos) return false;
  const std::string_view after_blank = work.substr(blank + 1);
  const std::string_view window = StripView(after_blank.substr(0, kNameWindow));
  if (window.empty()) return false;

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
    step->upmy = blank;
    step->CURRMESSAG = 0;
    for (size_t i = 0; i < digits; ++i) {
      step->CURRMESSAG = step->CURRMESSAG * 10 + (after_blank[blanks + i] - '0');
    }
    step->fixwho = blank + 1 + blanks + digits;
    step->verbatim = true;
    return true;
  }
  // k: the first non-letter of the name window, its last character not
  // looked at. A last name that fills the window (19 letters or more) is
  // followed on past the window to its first non-letter; a final name
  // without anything after it ends the walk.
  size_t k = 0;
  for (size_t i = 0; i + 1 < window.size(); ++i) {
    if (!platform::IsAsciiLetter(window[i])) {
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
      if (!platform::IsAsciiLetter(after_blank[i])) {
        k = i + 1;
        break;
      }
    }
    if (k == 0) return false;
  }
  // The text begins with a letter: stripping takes only trailing blanks.
  step->upmy = StripView(work.substr(0, blank + 1 + k)).size();
  const std::string_view field = work.substr(std::min(work.size(), step->upmy + 1), kNumberWidth);
  // Most often the entry stands in the text as FIXWHO writes it: UPMY, one
  // blank and the number as its field holds it.
  step->verbatim = work.size() > step->upmy && work[step->upmy] == ' ' &&
                   FieldAsWritten(field, &step->CURRMESSAG);
  if (step->verbatim) {
    step->fixwho = step->upmy + 1 + kNumberWidth;
  } else {
    step->CURRMESSAG = static_cast<long>(std::trunc(LeadingNumber(std::string(field))));
    step->fixwho = step->upmy + 1 + NumberField(step->CURRMESSAG).size();
  }
  return true;
}

size_t UserWalk::After(size_t pos, const Step& step) const {
  pos = std::min(end_, pos + step.fixwho);
  while (pos < end_ && IsSeparator(text_[pos])) ++pos;
  return pos;
}

UserEntry UserWalk::EntryAt(size_t pos, const Step& step) const {
  UserEntry entry;
  entry.UPMY = text_.substr(pos, step.upmy);
  entry.CURRMESSAG = step.CURRMESSAG;
  if (step.CURRMESSAG - killno_ > 1) {
    entry.NEWMESSAGE = step.CURRMESSAG - killno_ + 1;
  } else {
    entry.purged = true;
  }
  return entry;
}

std::string_view UserWalk::FixwhoHead(size_t pos, const Step& step) const {
  return std::string_view(text_.data() + pos, step.verbatim ? step.fixwho : step.upmy);
}

void UserWalk::Add(size_t pos, const Step& step) {
  const std::string_view head = FixwhoHead(pos, step);
  const std::string tail = step.verbatim ? std::string() : " " + NumberField(step.CURRMESSAG);
  const uint64_t hash = HashDone(HashSteps(HashSteps(kHashSeed, head), tail));
  // The same entry text gives the same change: the first one met is kept.
  size_t found = 0;
  Step found_step;
  std::string key;
  if (!step.verbatim) {
    key.reserve(step.fixwho);
    key.append(head).append(tail);
  }
  if (Find(hash, step.verbatim ? head : std::string_view(key), &found, &found_step)) return;
  size_t at = SlotOf(hash);
  while (slots_[at] != 0) at = at + 1 == slots_.size() ? 0 : at + 1;
  slots_[at] = TagOf(hash) | (static_cast<uint64_t>(pos) + 1);
  if (step.fixwho >= has_length_.size()) has_length_.resize(step.fixwho + 1, false);
  has_length_[step.fixwho] = true;
}

size_t UserWalk::SlotOf(uint64_t hash) const {
  // The upper half of the hash scaled to the table's size.
  const uint64_t size = slots_.size();
  if (size <= UINT32_MAX) return static_cast<size_t>(((hash >> 32) * size) >> 32);
  return static_cast<size_t>(hash % size);
}

bool UserWalk::SameText(size_t pos, const Step& step, std::string_view key) const {
  if (key.size() != step.fixwho) return false;
  const std::string_view head = FixwhoHead(pos, step);
  if (key.substr(0, head.size()) != head) return false;
  if (step.verbatim) return true;
  return key[head.size()] == ' ' && key.substr(head.size() + 1) == NumberField(step.CURRMESSAG);
}

bool UserWalk::Find(uint64_t hash, std::string_view key, size_t* pos, Step* step) const {
  const uint64_t tag = TagOf(hash);
  for (size_t at = SlotOf(hash); slots_[at] != 0; at = at + 1 == slots_.size() ? 0 : at + 1) {
    if ((slots_[at] & ~kPositionMask) != tag) continue;
    const size_t walked = static_cast<size_t>((slots_[at] & kPositionMask) - 1);
    if (StepAt(walked, step) && SameText(walked, *step, key)) {
      *pos = walked;
      return true;
    }
  }
  return false;
}

bool UserWalk::PutXUSERS(const TextPut& put) const {
  if (!apply_) return true;  // nothing is made
  const std::string_view text(text_);
  if (slots_.empty()) return end_ == begin_ || put(text.substr(begin_, end_ - begin_));

  // At every place where an entry may begin (the start of the text, or after
  // a separator), the known entry lengths are tried, and the longest one that
  // is an old entry text is replaced, whatever follows it (a 1Ah, a comma).
  // What lies between the replacements goes out as it stands, as a view of
  // the text where it is longer than a piece.
  std::string out;
  out.reserve(kPiece);
  bool ok = true;
  auto emit = [&](std::string_view piece) {
    if (out.size() + piece.size() > kPiece) {
      ok = ok && (out.empty() || put(out));
      out.clear();
      if (piece.size() > kPiece) {
        ok = ok && put(piece);
        return;
      }
    }
    out.append(piece);
  };
  const size_t longest_entry = has_length_.size() - 1;
  size_t copied = begin_;  // what is before it has gone to out
  size_t i = begin_;
  while (i < end_ && ok) {
    if ((i == begin_ || IsSeparator(text[i - 1])) && platform::IsAsciiLetter(text[i])) {
      size_t matched = 0, walked = 0;
      Step step;
      uint64_t hash = kHashSeed;
      const size_t longest = std::min(longest_entry, end_ - i);
      for (size_t len = 1; len <= longest; ++len) {
        hash = HashStep(hash, text[i + len - 1]);
        if (!has_length_[len]) continue;
        size_t found = 0;
        Step found_step;
        if (Find(HashDone(hash), text.substr(i, len), &found, &found_step)) {
          matched = len;
          walked = found;
          step = found_step;
        }
      }
      if (matched > 0) {
        emit(text.substr(copied, i - copied));
        if (step.CURRMESSAG - killno_ > 1) {
          emit(text.substr(walked, step.upmy));
          emit(" " + NumberField(step.CURRMESSAG - killno_ + 1));
        }
        i += matched;
        copied = i;
        continue;
      }
    }
    ++i;
  }
  emit(text.substr(copied, end_ - copied));
  return ok && (out.empty() || put(out));
}

std::string UserWalk::XUSERS() const {
  std::string whole;
  PutXUSERS([&whole](std::string_view piece) {
    whole.append(piece);
    return true;
  });
  return whole;
}

UserWalk::Iterator UserWalk::begin() const { return Iterator(this, begin_); }
UserWalk::Iterator UserWalk::end() const { return Iterator(this, walk_end_); }

UserWalk::Iterator::Iterator(const UserWalk* walk, size_t pos) : walk_(walk), pos_(pos) {
  if (pos_ != walk_->walk_end_) walk_->StepAt(pos_, &step_);
}

UserEntry UserWalk::Iterator::operator*() const { return walk_->EntryAt(pos_, step_); }

UserWalk::Iterator& UserWalk::Iterator::operator++() {
  pos_ = walk_->After(pos_, step_);
  if (pos_ != walk_->walk_end_) walk_->StepAt(pos_, &step_);
  return *this;
}

UserWalk WalkUserLastRead(std::string file_text, long killno, bool apply) {
  return UserWalk(std::move(file_text), killno, apply);
}

void ShowUserWalk(bool FIXUM, const UserWalk& walk) {
  const RunContext& run = Context();
  if (FIXUM) {
    platform::ScreenSay(5, 1, "Updating User's lastread pointers.");
    for (const UserEntry& entry : walk) {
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

  const size_t howmany = walk.size();
  if (howmany > 0) {
    LOGIT(kLogLevel, "* RENUM " + TrimStart(NumberText(static_cast<double>(howmany), 4)) +
                         " users in " + run.CKDESC);
  } else {
    LOGIT(kLogLevel, "* RENUM No users in " + run.CKDESC);
  }
}

void UPDATEUSER(bool FIXUM) {
  platform::OperationScope scope("UPDATEUSER");
  const RunContext& run = Context();
  std::string text;
  platform::ReadWholeFile(run.CKLAST, &text);  // a missing file is an empty walk
  const UserWalk walk = WalkUserLastRead(std::move(text), run.KILLNO, FIXUM);
  ShowUserWalk(FIXUM, walk);
  if (!FIXUM || walk.empty()) return;
  // The file rewritten whole, in pieces, with its closing 1Ah. A failed
  // write leaves the run going, as every file service does.
  platform::FileSystem& fs = platform::Fs();
  platform::Handle h = platform::kNoHandle;
  if (fs.Create(platform::HostPathForCreate(run.CKLAST), &h) != platform::kDosOk) return;
  int64_t offset = 0;
  const TextPut put = [&fs, h, &offset](std::string_view piece) {
    if (!fs.WriteAt(h, offset, piece.data(), piece.size())) return false;
    offset += static_cast<int64_t>(piece.size());
    return true;
  };
  if (walk.PutXUSERS(put)) put(std::string_view(&platform::kEndOfFile, 1));
  fs.Close(h);
}
