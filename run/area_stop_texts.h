// What the check says of an area where each pass would stop with the error
// report (areas/area_faults.h), and the preview says the same words: one
// text per cause.
#ifndef VADIZOD_RUN_AREA_STOP_TEXTS_H_
#define VADIZOD_RUN_AREA_STOP_TEXTS_H_

#include <string>

// How each pass takes such an area, after the cause: `error` is the
// report's description.
inline std::string StopsEachPass(const char* error) {
  return std::string("each pass stops in this area with the error report (\"") + error +
         "\") and goes on with the next; the run ends with status 1";
}

inline std::string DirectoryMissingText() {
  return "the area's directory is missing (DOS error 3), or its drive letter maps to no "
         "directory (VADIZOD_DRIVE_<letter> maps a letter): " +
         StopsEachPass("Create error");
}

inline std::string BaseCannotBeMadeText() {
  return "the base is missing and the program may not create files in the area's directory, "
         "so it cannot be made: " +
         StopsEachPass("Create error");
}

inline std::string BaseCannotBeOpenedText(int dos_error) {
  return "cannot be opened (DOS error " + std::to_string(dos_error) +
         "): " + StopsEachPass("Open error");
}

// R on a base whose records have lost their memos: the trim waits for the
// repair, which keeps them as placeholders.
inline std::string DamagedRecordsStopTrimText() {
  return "records of the base have lost their memos, and a trim would lose them or write them "
         "out without their memos; it waits for vadizod --repair AREA: R " +
         StopsEachPass("Corruption detected").substr(std::string("each pass ").size());
}

#endif  // VADIZOD_RUN_AREA_STOP_TEXTS_H_
