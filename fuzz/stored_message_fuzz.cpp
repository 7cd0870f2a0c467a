// The stored-message transform, checked by properties that hold whatever the
// way it is computed: the header is the message's first 190 bytes; the body
// is the rest, at most cut short (at a "SEEN-BY:" that then starts the rest
// of the message, unless the area keeps them), with no byte changed but a
// soft carriage return 8Dh before a line feed, which becomes 0Dh; no soft line
// end and, unless kept, no "SEEN-BY:" is left; the high-water-mark message is
// told by its texts; a second transform of the record changes nothing. The
// first input byte chooses the SEEN-BY setting and the message's number (only
// 1.MSG can be the high-water-mark message); the input also serves as a file
// name for the stored-message number.
#include <cstddef>
#include <cstdint>
#include <string>

#include "transfer/stored_message.h"

namespace {

bool Holds(const std::string& text, const char* what) {
  return text.find(what) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool keep_seenby = data[0] & 1;
  const long number = (data[0] >> 1) & 3;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (StoredMessageNumber(bytes) < 0) __builtin_trap();

  const MessageRecord record = TransformStoredMessage(bytes, keep_seenby, number);
  if (record.header != bytes.substr(0, 190)) __builtin_trap();
  const std::string rest = bytes.size() > 190 ? bytes.substr(190) : "";
  const std::string& body = record.body;

  // A prefix of the rest, changed only at soft line ends.
  if (body.size() > rest.size()) __builtin_trap();
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == rest[i]) continue;
    const bool soft_end = rest[i] == '\x8d' && body[i] == '\r' && i + 1 < rest.size() &&
                          rest[i + 1] == '\n' && i + 1 < body.size();
    if (!soft_end || record.skipped) __builtin_trap();
  }
  // Cut short only at a SEEN-BY line, and only where the area drops them.
  if (body.size() < rest.size()) {
    if (keep_seenby || rest.compare(body.size(), 8, "SEEN-BY:") != 0) __builtin_trap();
  }
  if (!keep_seenby && Holds(body, "SEEN-BY:")) __builtin_trap();

  // The high-water-mark message is 1.MSG told by its two texts.
  const bool marks = number == kHighWaterMarkNumber &&
                     Holds(body, "to store the high water mark") &&
                     !Holds(body, "Ignore this message!");
  if (record.skipped != marks) __builtin_trap();
  if (record.skipped) return 0;
  if (Holds(body, "\x8d\n")) __builtin_trap();

  // A record whose header is whole reads the same when transformed again.
  if (record.header.size() == 190 && !body.empty()) {
    const MessageRecord again = TransformStoredMessage(record.header + body, keep_seenby, number);
    if (again.header != record.header || again.body != body || again.skipped) __builtin_trap();
  }
  return 0;
}
