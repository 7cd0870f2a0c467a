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
// A file of a million users is some 20 MB, so the walk holds the text once
// and of the walk only what the rewrite needs to find the entries again:
// where each distinct entry text the walk met begins. The entries themselves
// (the screen's values) are made again from the text, one at a time, each
// time they are gone through, and the new text is handed out in pieces as it
// is made, never whole (PutXUSERS).
//
// With apply the new text, XUSERS, is the stripped text in which every whole
// entry that the walk met (and every whole copy of it) is replaced by its new
// entry text, or removed for a purged user, in one pass over the text;
// without apply it is empty. An entry is matched only where an entry begins:
// at the start of the text or after a blank, tab, CR or LF, so an entry that
// merely ends with another's text is left alone; what follows it does not
// matter. A one-word name is read with the number that follows the blanks
// after it, and that entry is replaced as it stands.
class UserWalk {
 public:
  class Iterator;

  UserWalk() = default;
  UserWalk(std::string file_text, long killno, bool apply);

  // HOWMANY: the entries walked.
  size_t size() const { return howmany_; }
  bool empty() const { return howmany_ == 0; }
  // The entries in walk order.
  Iterator begin() const;
  Iterator end() const;

  // XUSERS handed to put in pieces, in order: true when put took them all.
  bool PutXUSERS(const TextPut& put) const;
  // XUSERS whole (for a text known to be small).
  std::string XUSERS() const;

 private:
  // What the walk's step takes of the remaining text at a position: UPMY
  // is its first upmy characters, CURRMESSAG the number read, FIXWHO UPMY,
  // one blank and CURRMESSAG in 4 characters, fixwho characters long; or,
  // for a one-word name, the entry as it stands. verbatim: FIXWHO is the
  // text's own first fixwho characters there.
  struct Step {
    size_t upmy = 0;
    long CURRMESSAG = 0;
    size_t fixwho = 0;
    bool verbatim = false;
  };
  // The walk's step at pos, where the remaining text WORKSTRING begins:
  // false when the walk ends there.
  bool StepAt(size_t pos, Step* step) const;
  // Where the walk goes on after the entry of step at pos.
  size_t After(size_t pos, const Step& step) const;
  UserEntry EntryAt(size_t pos, const Step& step) const;
  // FIXWHO's first piece, the text's own characters at pos: the whole of it
  // when it stands there verbatim, else UPMY, which one blank and the number
  // field follow.
  std::string_view FixwhoHead(size_t pos, const Step& step) const;

  // The replacements: a table of the positions of the distinct entry texts,
  // found by their hashes.
  void Add(size_t pos, const Step& step);
  // The position of the walked entry whose text is exactly key, if any.
  bool Find(uint64_t hash, std::string_view key, size_t* pos, Step* step) const;
  bool SameText(size_t pos, const Step& step, std::string_view key) const;
  size_t SlotOf(uint64_t hash) const;

  std::string text_;  // the file's text as read
  size_t begin_ = 0;  // the stripped text XUSERS is text_[begin_, end_)
  size_t end_ = 0;
  long killno_ = 0;
  bool apply_ = false;
  size_t howmany_ = 0;
  size_t walk_end_ = 0;  // where the walk ended
  // Each slot 0 (empty) or a position + 1 in its low 48 bits and 16 bits of
  // its entry text's hash above them.
  std::vector<uint64_t> slots_;
  std::vector<bool> has_length_;  // by length: some entry text is that long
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

// The screen texts (FIXUM only) and the log line of a walk made for the
// area's KILLNO: each user's pointer old -> new or purged, and HOWMANY.
void ShowUserWalk(bool FIXUM, const UserWalk& walk);

// UPDATEUSER: the walk above over the file CKLAST for the area's KILLNO,
// with its screen texts (FIXUM only) and its log line; with FIXUM the file
// is rewritten once, whole, when the walk met an entry. FIXUM false only
// counts and logs. (The R pass puts the new text under a temporary name
// instead and commits it with the trim.)
void UPDATEUSER(bool FIXUM);

#endif  // VADIZOD_UPKEEP_UPDATE_USER_H_
