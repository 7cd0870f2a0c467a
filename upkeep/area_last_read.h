// The area last-read file "lastread" of an area: exactly 4 bytes, the base's
// record count and the area's last-read message number, each a 16-bit signed
// little-endian integer, no end-of-file mark.
#ifndef VADIZOD_UPKEEP_AREA_LAST_READ_H_
#define VADIZOD_UPKEEP_AREA_LAST_READ_H_

#include <string>

// The new 4 bytes after a trim of killno: the first word msg_cnt (the count
// before compaction), the pointer P of the old text moved to P - killno + 1,
// or 2 when that is not above 1. old_text is the file as the whole-file read
// gives it: a final 1Ah is dropped, so a pointer whose high byte is 1Ah is
// read from its low byte alone. A text shorter than 3 bytes holds pointer 0.
std::string NewAreaLastRead(const std::string& old_text, long msg_cnt, long killno);
// The pointer P of the old text, read as NewAreaLastRead reads it.
long AreaPointerOf(const std::string& old_text);
// P after a trim of killno: P - killno + 1, or 2 when that is not above 1.
long MovedAreaPointer(long pointer, long killno);

#endif  // VADIZOD_UPKEEP_AREA_LAST_READ_H_
