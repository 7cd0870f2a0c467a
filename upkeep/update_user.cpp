// UPDATEUSER: the walk over an area's user last-read file "lastread.qdx" that
// moves every user's last-read number with the records a trim takes away.
#include "upkeep/update_user.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "library/activity_log.h"
#include "library/number_text.h"
#include "library/run_context.h"
#include "library/string_helpers.h"
#include "platform/end_of_file.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/screen.h"

namespace {

constexpr size_t kNumberWidth = 4;  // the last-read number field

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

// A character a name may hold: any but the control characters (the
// separators end a word before they are looked at; bytes from 80h on are
// the letters of the system's code page).
bool IsPrintable(char c) { return static_cast<unsigned char>(c) >= 0x20 && c != '\x7f'; }
// The separators that end an entry's line: a name runs on over blanks only.
bool EndsLine(char c) { return c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

UserWalk::UserWalk(std::string file_text, long killno, bool apply)
    : text_(std::move(file_text)), killno_(killno), apply_(apply) {
  const std::string_view stripped = StripView(text_);
  begin_ = static_cast<size_t>(stripped.data() - text_.data());
  end_ = begin_ + stripped.size();
  Step step;
  for (size_t pos = begin_; pos < end_; pos = After(pos, step)) {
    StepAt(pos, &step);
    if (step.entry) {
      ++howmany_;
    } else if (unread_++ == 0) {
      first_unread_ = text_.substr(pos, step.fixwho);
    }
  }
}

void UserWalk::StepAt(size_t pos, Step* step) const {
  // An entry is a name, blanks and its number: the name one word or more,
  // of any printable characters, the words parted by blanks; the number a
  // word of 1 to 4 digits that stands as the entry writes it (one blank and
  // the number right-aligned in 4 characters) or last on its line. Any
  // other word of digits is part of the name ("R2D2 Unit 7   30").
  step->entry = false;
  size_t at = pos;
  size_t name_end = pos;
  while (true) {
    size_t word_end = at;
    bool digits = true, printable = true;
    while (word_end < end_ && !IsSeparator(text_[word_end])) {
      digits = digits && IsDigit(text_[word_end]);
      printable = printable && IsPrintable(text_[word_end]);
      ++word_end;
    }
    const size_t length = word_end - at;
    if (!printable || (digits && name_end == pos)) break;
    size_t next = word_end;
    while (next < end_ && text_[next] == ' ') ++next;
    const bool last_on_line = next == end_ || EndsLine(text_[next]);
    if (digits && length <= kNumberWidth &&
        (last_on_line || at - name_end == 1 + kNumberWidth - length)) {
      step->entry = true;
      step->upmy = name_end - pos;
      step->fixwho = word_end - pos;
      step->CURRMESSAG = 0;
      for (size_t i = at; i < word_end; ++i) {
        step->CURRMESSAG = step->CURRMESSAG * 10 + (text_[i] - '0');
      }
      return;
    }
    name_end = word_end;
    if (last_on_line) break;
    at = next;
  }
  // No entry: what the walk cannot read runs to the end of its line (a tab,
  // CR or LF), and the walk goes on after it.
  size_t line_end = pos;
  while (line_end < end_ && !EndsLine(text_[line_end])) ++line_end;
  while (line_end > pos && text_[line_end - 1] == ' ') --line_end;
  step->fixwho = line_end - pos;
  step->upmy = 0;
  step->CURRMESSAG = 0;
}

size_t UserWalk::After(size_t pos, const Step& step) const {
  pos = std::min(end_, pos + step.fixwho);
  while (pos < end_ && IsSeparator(text_[pos])) ++pos;
  return pos;
}

size_t UserWalk::NextEntry(size_t pos, Step* step) const {
  for (; pos < end_; pos = After(pos, *step)) {
    StepAt(pos, step);
    if (step->entry) break;
  }
  return std::min(pos, end_);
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

bool UserWalk::PutXUSERS(const TextPut& put) const {
  if (!apply_) return true;  // nothing is made
  const std::string_view text(text_);
  // Each entry the walk read is replaced where it stands by its new text
  // (the name, one blank and the new number in 4 characters), or removed
  // for a purged user; what lies between goes out as it stands, as a view of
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
  size_t copied = begin_;  // what is before it has gone to out
  Step step;
  for (size_t pos = NextEntry(begin_, &step); pos < end_ && ok;
       pos = NextEntry(After(pos, step), &step)) {
    emit(text.substr(copied, pos - copied));
    if (step.CURRMESSAG - killno_ > 1) {
      emit(text.substr(pos, step.upmy));
      emit(" " + NumberField(step.CURRMESSAG - killno_ + 1));
    }
    copied = pos + step.fixwho;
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
UserWalk::Iterator UserWalk::end() const { return Iterator(this, end_); }

UserWalk::Iterator::Iterator(const UserWalk* walk, size_t pos) : walk_(walk) {
  pos_ = walk_->NextEntry(pos, &step_);
}

UserEntry UserWalk::Iterator::operator*() const { return walk_->EntryAt(pos_, step_); }

UserWalk::Iterator& UserWalk::Iterator::operator++() {
  pos_ = walk_->NextEntry(walk_->After(pos_, step_), &step_);
  return *this;
}

UserWalk WalkUserLastRead(std::string file_text, long killno, bool apply) {
  return UserWalk(std::move(file_text), killno, apply);
}

std::string ShownUnread(const UserWalk& walk) {
  std::string shown = walk.first_unread().substr(0, 40);
  for (char& c : shown) {
    if (!IsPrintable(c)) c = '?';
  }
  return shown;
}

UserText UPDATEUSER(bool FIXUM, const UserWalk& walk) {
  platform::OperationScope scope("UPDATEUSER");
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
  if (walk.unread() > 0) {
    LOGIT(kLogLevel, "* RENUM " + NumberPlain(static_cast<double>(walk.unread())) +
                         " last-read entries not read in " + run.CKDESC + ", the first: \"" +
                         ShownUnread(walk) + "\"");
  }
  if (!FIXUM) return {};
  // The new text is made as it is written, from the walk.
  const UserWalk* made = &walk;
  return [made](const TextPut& put) { return made->PutXUSERS(put); };
}
