// The user last-read file "lastread.qdx" of an area: one entry per user, the
// user's name, one blank and the last-read message number in 4 characters.
// UPDATEUSER moves every user's number with the records a trim takes away.
#ifndef VADIZOD_UPKEEP_UPDATE_USER_H_
#define VADIZOD_UPKEEP_UPDATE_USER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// One entry as the walk read it.
struct UserEntry {
  std::string UPMY;     // the user's name
  long CURRMESSAG = 0;  // the last-read number read
  long NEWMESSAGE = 0;  // the new number (when not purged)
  bool purged = false;  // CURRMESSAG - KILLNO <= 1: the entry goes
};

// Takes the next piece of a text written out in pieces; false when it could
// not be taken, which ends the writing.
using TextPut = std::function<bool(std::string_view)>;

// The walk of the text of a user last-read file for a kill number.
//
// An entry is a user's name, blanks and the last-read number: the name one
// word or more of any printable characters (hyphens, apostrophes, digits,
// the code page's letters), its words parted by blanks; the number a word
// of 1 to 4 digits that stands as the entry writes it (one blank and the
// number right-aligned in 4 characters: "Bert Cole    3") or last on its
// line ("Sysop 12"); any other word of digits is part of the name ("R2D2
// Unit 7   30"). Entries are parted by blanks, tabs, CRs and LFs. What does
// not read so (a name without a number, a control character, a line that
// begins with digits) is an unread stretch up to the end of its line (a
// tab, CR or LF): it is left as it stands, counted apart, and the walk goes
// on after it.
//
// A file of a million users is some 20 MB, so the walk holds the text once
// and nothing more: the entries (the screen's values) are made again from
// the text, one at a time, each time they are gone through, and the new
// text is handed out in pieces as it is made, never whole (PutXUSERS).
//
// With apply the new text, XUSERS, is the stripped text in which every entry
// the walk read is replaced where it stands by its new entry text (the name,
// one blank and the new number in 4 characters), or removed for a purged
// user; without apply it is empty. Only the entries read change: an entry
// that merely ends with another's text is read as itself.
class UserWalk {
 public:
  class Iterator;

  UserWalk() = default;
  UserWalk(std::string file_text, long killno, bool apply);

  // HOWMANY: the entries walked.
  size_t size() const { return howmany_; }
  bool empty() const { return howmany_ == 0; }
  // The stretches of the text that are no entry, and the first of them.
  size_t unread() const { return unread_; }
  const std::string& first_unread() const { return first_unread_; }
  // The entries in walk order.
  Iterator begin() const;
  Iterator end() const;

  // XUSERS handed to put in pieces, in order: true when put took them all.
  bool PutXUSERS(const TextPut& put) const;
  // XUSERS whole (for a text known to be small).
  std::string XUSERS() const;

 private:
  // What the walk reads at a position: an entry, whose name UPMY is its
  // first upmy characters and whose text as it stands is fixwho characters
  // long, CURRMESSAG its number; or an unread stretch fixwho long.
  struct Step {
    bool entry = false;
    size_t upmy = 0;
    long CURRMESSAG = 0;
    size_t fixwho = 0;
  };
  // What the walk reads at pos, where something other than a separator
  // begins.
  void StepAt(size_t pos, Step* step) const;
  // Where the walk goes on after what it read at pos.
  size_t After(size_t pos, const Step& step) const;
  // The first entry from pos on (*step its reading), or end_.
  size_t NextEntry(size_t pos, Step* step) const;
  UserEntry EntryAt(size_t pos, const Step& step) const;

  std::string text_;  // the file's text as read
  size_t begin_ = 0;  // the stripped text XUSERS is text_[begin_, end_)
  size_t end_ = 0;
  long killno_ = 0;
  bool apply_ = false;
  size_t howmany_ = 0;
  size_t unread_ = 0;
  std::string first_unread_;
};

// The entries of a walk, each made from the text as it is reached.
class UserWalk::Iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = UserEntry;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = UserEntry;

  Iterator() = default;
  UserEntry operator*() const;
  Iterator& operator++();
  Iterator operator++(int) {
    Iterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const Iterator& other) const { return pos_ == other.pos_; }

 private:
  friend class UserWalk;
  Iterator(const UserWalk* walk, size_t pos);
  const UserWalk* walk_ = nullptr;
  size_t pos_ = 0;
  UserWalk::Step step_;  // the entry's at pos_, unless the walk ended there
};

// Walks file_text, the text of a user last-read file, for the kill number
// killno (the class above).
UserWalk WalkUserLastRead(std::string file_text, long killno, bool apply);

// The first stretch of the walk's text that is no entry as a line may show
// it: at most 40 characters, each control character as "?".
std::string ShownUnread(const UserWalk& walk);

// The text of a user last-read file, made as it is put piece by piece; false
// when a piece could not be put.
using UserText = std::function<bool(const TextPut& put)>;

// UPDATEUSER: the walk made over the file CKLAST for the area's KILLNO (the
// trim's decision makes it), shown: the screen texts (FIXUM only), each
// user's pointer old -> new or purged, and the log lines, HOWMANY and the
// stretches that are no entry, which stay as they stand. With FIXUM, the new
// file's text, which the trim's commit
// writes under its own name, flushes and moves into place with the new
// base, when the trim rewrites it: the one way the file is rewritten, never
// outside a commit. Empty without FIXUM, which only counts and logs. The
// walk must outlive the text.
UserText UPDATEUSER(bool FIXUM, const UserWalk& walk);

#endif  // VADIZOD_UPKEEP_UPDATE_USER_H_
