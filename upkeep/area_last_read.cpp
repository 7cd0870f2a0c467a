// The area last-read file "lastread": the area's pointer moved with a trim.
#include "upkeep/area_last_read.h"

#include "library/number_text.h"

namespace {
constexpr size_t kPointerOffset = 2;  // the second word: the last-read number
constexpr long kLowestPointer = 2;    // record KILLNO + 1 becomes record 2
}  // namespace

std::string NewAreaLastRead(const std::string& old_text, long msg_cnt, long killno) {
  long pointer = 0;
  if (old_text.size() >= kPointerOffset + 2) {
    pointer = Int16Value(old_text.substr(kPointerOffset, 2));
  } else if (old_text.size() == kPointerOffset + 1) {
    // The whole-file read took the final 1Ah, the pointer's high byte.
    pointer = Int16Value(old_text.substr(kPointerOffset, 1) + std::string(1, '\0'));
  }
  long new_pointer = pointer - killno > 1 ? pointer - killno + 1 : kLowestPointer;
  return Int16Text(msg_cnt) + Int16Text(new_pointer);
}
