// The DOS end-of-file byte 1Ah, written once for every file that uses it: it
// closes the text files the system writes (and is dropped again on reading),
// a table file after its last record and a memory-variable file after its
// value; twice in a row it ends each memo.
#ifndef VADIZOD_PLATFORM_END_OF_FILE_H_
#define VADIZOD_PLATFORM_END_OF_FILE_H_

namespace platform {

inline constexpr char kEndOfFile = '\x1a';

}  // namespace platform

#endif  // VADIZOD_PLATFORM_END_OF_FILE_H_
