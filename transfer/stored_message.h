// Stored messages: the "*.MSG" files of an area, taken in the order of their
// numbers, and the transform of one message into a message-base record.
#ifndef VADIZOD_TRANSFER_STORED_MESSAGE_H_
#define VADIZOD_TRANSFER_STORED_MESSAGE_H_

#include <string>
#include <vector>

// The stored-message header is the first 190 bytes; the body follows it.
constexpr size_t kHeaderLength = 190;

struct StoredMessageFile {
  std::string name;  // as the directory holds it
  long number = 0;   // the leading decimal number of the name; none gives 0
};

// The leading decimal number of a file name ("12.MSG" 12, "0012.MSG" 12,
// "X.MSG" 0).
long StoredMessageNumber(const std::string& name);

// The stored messages of the area directory ckpath, ordered by number, equal
// numbers in name order.
std::vector<StoredMessageFile> ListStoredMessages(const std::string& ckpath);

struct MessageRecord {
  std::string header;    // HEADER: the raw header bytes
  std::string body;      // BODY: after the SEEN-BY cut and soft line-end conversion
  bool skipped = false;  // the high-water-mark message
};

// The record for the stored message `bytes` (as read whole). Unless keep_seenby,
// the body is cut at its first "SEEN-BY:". A body holding "to store the high
// water mark" without "Ignore this message!" is the high-water-mark message.
MessageRecord TransformStoredMessage(const std::string& bytes, bool keep_seenby);

// Every 8Dh directly followed by 0Ah becomes 0Dh.
void ConvertSoftLineEnds(std::string* text);

#endif  // VADIZOD_TRANSFER_STORED_MESSAGE_H_
