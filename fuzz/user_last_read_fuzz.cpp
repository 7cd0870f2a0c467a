// The walk over a user last-read file ("lastread.qdx", upkeep/update_user.h)
// and the area last-read file's new pointer. The first two input bytes give
// the kill number; the rest is the file's text. The walk must end, count no
// more entries than the text can hold, give the stripped text unchanged when
// nothing is replaced, and never a number out of its 4-character field.
#include <cstddef>
#include <cstdint>
#include <string>

#include "upkeep/area_last_read.h"
#include "upkeep/update_user.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const long killno = static_cast<long>(static_cast<int16_t>(data[0] | data[1] << 8));
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

  UserWalk counted = WalkUserLastRead(text, killno, false);
  UserWalk applied = WalkUserLastRead(text, killno, true);
  const std::string xusers = applied.XUSERS();
  if (!counted.XUSERS().empty()) __builtin_trap();
  if (counted.size() != applied.size()) __builtin_trap();
  // Every entry walked takes at least three characters of the text (a
  // one-word name, a blank and a digit, taken as it stands).
  if (applied.size() * 3 > text.size()) __builtin_trap();
  // A replaced entry takes at least three characters and grows by at most
  // three ("A 1" becomes "A    9"); replacements do not overlap.
  if (xusers.size() > 2 * text.size()) __builtin_trap();
  for (const UserEntry& e : applied) {
    if (e.UPMY.empty()) __builtin_trap();
    if (!e.purged && (e.NEWMESSAGE != e.CURRMESSAG - killno + 1 || e.NEWMESSAGE <= 1))
      __builtin_trap();
    if (e.purged != (e.CURRMESSAG - killno <= 1)) __builtin_trap();
  }
  if (applied.empty()) {
    // Nothing walked: the stripped text as it was.
    size_t end = text.find_last_not_of(' ');
    std::string stripped = end == std::string::npos ? "" : text.substr(0, end + 1);
    size_t start = stripped.find_first_not_of(" \t\r\n");
    stripped = start == std::string::npos ? "" : stripped.substr(start);
    if (xusers != stripped) __builtin_trap();
  }

  const std::string area =
      NewAreaLastRead(text.substr(0, 6), static_cast<long>(text.size()), killno);
  if (area.size() != 4) __builtin_trap();
  return 0;
}
