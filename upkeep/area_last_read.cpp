// The area last-read file "lastread": the area's pointer moved with a trim.
#include "upkeep/area_last_read.h"

#include "library/number_text.h"

namespace {
constexpr size_t kPointerOffset = 2;  // the second word: the last-read number
constexpr long kLowestPointer = 2;    // record KILLNO + 1 becomes record 2
}  // namespace

long AreaPointerOf(const std::string& old_text) {
  if (old_text.size() >= kPointerOffset + 2) return Int16Value(old_text.substr(kPointerOffset, 2));
  if (old_text.size() == kPointerOffset + 1) {
    // The whole-file read took the final 1Ah, the pointer's high byte.
    return Int16Value(old_text.substr(kPointerOffset, 1) + std::string(1, '\0'));
  }
  return 0;
}

long MovedAreaPointer(long pointer, long killno) {
  return pointer - killno > 1 ? pointer - killno + 1 : kLowestPointer;
}

std::string NewAreaLastRead(const std::string& old_text, long msg_cnt, long killno) {
  return Int16Text(msg_cnt) + Int16Text(MovedAreaPointer(AreaPointerOf(old_text), killno));
}
