// The stored-message transform: the header is the first 190 bytes; unless
// the area keeps them, the body ends before its first "SEEN-BY:"; soft line
// ends become hard and nothing else changes; the high-water-mark message is
// the body with "to store the high water mark" and without "Ignore this
// message!". The first input byte chooses the SEEN-BY setting; the input also
// serves as a file name for the stored-message number.
#include <cstddef>
#include <cstdint>
#include <string>

#include "transfer/stored_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool keep_seenby = data[0] & 1;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (StoredMessageNumber(bytes) < 0) __builtin_trap();

  MessageRecord record = TransformStoredMessage(bytes, keep_seenby);
  if (record.header != bytes.substr(0, kHeaderLength)) __builtin_trap();
  std::string body = bytes.size() > kHeaderLength ? bytes.substr(kHeaderLength) : "";
  if (!keep_seenby) {
    size_t mark = body.find("SEEN-BY:");
    if (mark != std::string::npos) body.resize(mark);
  }
  const bool skipped = body.find("to store the high water mark") != std::string::npos &&
                       body.find("Ignore this message!") == std::string::npos;
  if (record.skipped != skipped) __builtin_trap();
  if (skipped) return 0;
  if (record.body.size() != body.size()) __builtin_trap();
  for (size_t i = 0; i < body.size(); ++i) {
    const bool soft = body[i] == '\x8d' && i + 1 < body.size() && body[i + 1] == '\n';
    if (record.body[i] != (soft ? '\r' : body[i])) __builtin_trap();
  }
  return 0;
}
