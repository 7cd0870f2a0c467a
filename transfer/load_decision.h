// What the L pass does with each stored message of an area, decided in one
// place for the pass and for its preview: loaded as a record, erased unloaded
// (the high-water-mark message), or left where it is (too large, a text a
// memo cannot hold whole, unreadable, or in a directory that does not let this
// program erase it).
#ifndef VADIZOD_TRANSFER_LOAD_DECISION_H_
#define VADIZOD_TRANSFER_LOAD_DECISION_H_

#include <cstdint>
#include <string>

#include "transfer/stored_message.h"

enum class LoadChoice {
  kLoad,           // appended as *record, then erased
  kHighWaterMark,  // erased unloaded
  kTooLarge,       // stays, with one log line
  kUnstorable,     // its text holds the memo's end mark 1Ah 1Ah: stays, with one log line
  kUnreadable,     // stays
};

// The word the night's report and the preview give a stored message the
// choice leaves unloaded ("high-water-mark", "too-large", "unstorable",
// "unreadable"); empty for kLoad.
const char* UnloadedWord(LoadChoice choice);

// Whether the L pass takes the area's stored messages at all: not when the
// area directory does not let them be erased, or they would be loaded again
// every night.
bool StoredMessagesTaken(const std::string& ckpath);

// Reads the listed stored message whole and decides what the L pass does
// with it; for kLoad, kHighWaterMark and kUnstorable, *record is what it
// becomes (or would) and *size the bytes read. The pass gives the area's
// directory and kept: the message is then taken to be erased
// (TakeStoredMessage), and for kLoad and kHighWaterMark *kept is the open its
// erase goes through; for the others nothing stays open. The preview gives
// neither: the message is only read.
LoadChoice DecideStoredMessage(const StoredMessageFile& file, bool keep_seenby,
                               MessageRecord* record, int64_t* size,
                               StoredMessageDirectory* dir = nullptr,
                               platform::Handle* kept = nullptr);

#endif  // VADIZOD_TRANSFER_LOAD_DECISION_H_
