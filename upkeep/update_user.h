// The user last-read file "lastread.qdx" of an area: one entry per user, the
// user's name, one blank and the last-read message number in 4 characters.
// UPDATEUSER moves every user's number with the records a trim takes away.
#ifndef VADIZOD_UPKEEP_UPDATE_USER_H_
#define VADIZOD_UPKEEP_UPDATE_USER_H_

#include <string>
#include <vector>

// One entry as the walk read it.
struct UserEntry {
  std::string UPMY;     // the user's name
  long CURRMESSAG = 0;  // the last-read number read
  long NEWMESSAGE = 0;  // the new number (when not purged)
  bool purged = false;  // CURRMESSAG - KILLNO <= 1: the entry goes
};

// What a walk of the file text gives.
struct UserWalk {
  std::vector<UserEntry> entries;  // in walk order; HOWMANY is their count
  std::string XUSERS;              // the stripped text with the changes applied
};

// Walks the text of a user last-read file for the kill number killno. With
// apply, XUSERS is the stripped text in which every whole entry that the walk
// met (and every whole copy of it) is replaced by its new entry text, or
// removed for a purged user, in one pass over the text; without apply it is
// left empty. An entry is matched only where an entry begins: at the start of
// the text or after a blank, tab, CR or LF, so an entry that merely ends with
// another's text is left alone; what follows it does not matter. A one-word
// name is read with the number that follows the blanks after it, and that
// entry is replaced as it stands.
UserWalk WalkUserLastRead(const std::string& file_text, long killno, bool apply);

// The walk of UPDATEUSER over file_text, the content of the file CKLAST, for
// the area's KILLNO, with its screen texts (FIXUM only) and its log line.
// Returns true when FIXUM is set and the walk met at least one entry: the
// file is then to be rewritten with *new_text (without the closing 1Ah).
// Writes no file, so the R pass can put the text under a temporary name and
// commit it with the trim.
bool NewUserLastRead(bool FIXUM, const std::string& file_text, std::string* new_text);

// UPDATEUSER: the walk above; with FIXUM the file CKLAST is rewritten once,
// whole, when the walk met an entry. FIXUM false only counts and logs.
void UPDATEUSER(bool FIXUM);

#endif  // VADIZOD_UPKEEP_UPDATE_USER_H_
