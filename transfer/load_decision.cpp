// The L pass's decision on one stored message (transfer/load_decision.h).
#include "transfer/load_decision.h"

#include <string>
#include <string_view>

#include "tables/memo_file.h"

bool StoredMessagesTaken(const std::string& ckpath) { return StoredMessagesErasable(ckpath); }

const char* UnloadedWord(LoadChoice choice) {
  switch (choice) {
    case LoadChoice::kLoad:
      return "";
    case LoadChoice::kHighWaterMark:
      return "high-water-mark";
    case LoadChoice::kTooLarge:
      return "too-large";
    case LoadChoice::kUnstorable:
      return "unstorable";
    case LoadChoice::kUnreadable:
      return "unreadable";
  }
  return "";
}

LoadChoice DecideStoredMessage(const StoredMessageFile& file, bool keep_seenby,
                               MessageRecord* record, int64_t* size, StoredMessageDirectory* dir,
                               platform::Handle* kept) {
  std::string read_bytes;
  // Views the message's bytes until the transform below, so read_bytes, which it may point into,
  // is declared at the same level.
  std::string_view bytes;
  platform::ReadResult read;
  // kept alone picks the branch, so a caller that gives it gives dir too.
  if (kept != nullptr) {
    read = TakeStoredMessage(file, dir, &bytes, kept);
  } else {
    read = ReadStoredMessage(file, &read_bytes);
    bytes = read_bytes;
  }
  // Both failures return before *size and *record are set: the caller's values stand.
  switch (read) {
    case platform::ReadResult::kRead:
      break;
    case platform::ReadResult::kTooLarge:
      return LoadChoice::kTooLarge;
    case platform::ReadResult::kUnreadable:
      return LoadChoice::kUnreadable;
  }
  *size = static_cast<int64_t>(bytes.size());
  *record = TransformStoredMessage(bytes, keep_seenby, file.number);
  // Tested before the memo's limit, so a high-water-mark message is erased even if its text holds
  // the end mark; *kept stays open for that erase.
  if (record->skipped) return LoadChoice::kHighWaterMark;
  if (!tables::MemoHoldsWhole(record->body)) {
    // Stored, it would read back cut at the mark; erased, the rest lost.
    if (kept != nullptr) {
      // The message stays, so its open is given up here, and the caller gets kNoHandle instead of
      // a handle already let go.
      LetGoOfStoredMessage(*kept);
      *kept = platform::kNoHandle;
    }
    return LoadChoice::kUnstorable;
  }
  return LoadChoice::kLoad;
}
