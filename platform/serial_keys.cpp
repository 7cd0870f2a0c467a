// Terminal bytes to PC keys for the serial driver's local keyboard. The scan
// codes are those of the PC's US keyboard, so a caller that tests the scan
// code of the last key (LASTSCAN) sees what a DOS console would give.
#include "platform/serial_keys.h"

#include <cstring>
#include <string_view>

namespace platform {
namespace {

constexpr uint8_t kEsc = 0x1B;

// Scan codes of the printable characters 20h..7Eh, shifted or not.
constexpr uint8_t kPrintableScan[95] = {
    0x39,                                            // ' '
    0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,        // ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 0 1 2 3 4 5 6 7
    0x09, 0x0A,                                      // 8 9
    0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, 0x03,        // : ; < = > ? @
    // A .. Z
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19,
    0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    0x29,  // [ \ ] ^ _ `
    // a .. z
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19,
    0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,  // { | } ~
};

uint16_t Key(uint8_t scan, uint8_t character) {
  return static_cast<uint16_t>(scan << 8 | character);
}

// Escape sequences of the keys a terminal gives (without the leading Esc),
// with the PC key each stands for: extended keys have character 00h.
struct Sequence {
  std::string_view bytes;
  uint8_t scan;
};
constexpr Sequence kSequences[] = {
    {"[A", 0x48},   {"[B", 0x50},   {"[C", 0x4D},   {"[D", 0x4B},   {"OA", 0x48},   {"OB", 0x50},
    {"OC", 0x4D},   {"OD", 0x4B},   {"[H", 0x47},   {"[F", 0x4F},   {"OH", 0x47},   {"OF", 0x4F},
    {"[1~", 0x47},  {"[4~", 0x4F},  {"[2~", 0x52},  {"[3~", 0x53},  {"[5~", 0x49},  {"[6~", 0x51},
    {"OP", 0x3B},   {"OQ", 0x3C},   {"OR", 0x3D},   {"OS", 0x3E},   {"[11~", 0x3B}, {"[12~", 0x3C},
    {"[13~", 0x3D}, {"[14~", 0x3E}, {"[[A", 0x3B},  {"[[B", 0x3C},  {"[[C", 0x3D},  {"[[D", 0x3E},
    {"[[E", 0x3F},  {"[15~", 0x3F}, {"[17~", 0x40}, {"[18~", 0x41}, {"[19~", 0x42}, {"[20~", 0x43},
    {"[21~", 0x44},
};

bool StartsWith(const std::deque<uint8_t>& pending, std::string_view bytes) {
  if (pending.size() < bytes.size() + 1) return false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (pending[i + 1] != static_cast<uint8_t>(bytes[i])) return false;
  }
  return true;
}

}  // namespace

uint16_t PcKeyOfByte(uint8_t byte) {
  switch (byte) {
    case 0x0D:
    case 0x0A:
      return Key(0x1C, 0x0D);  // Enter
    case kEsc:
      return Key(0x01, kEsc);
    case 0x08:
    case 0x7F:
      return Key(0x0E, 0x08);  // Backspace
    case 0x09:
      return Key(0x0F, 0x09);  // Tab
    default:
      break;
  }
  if (byte >= 0x20 && byte <= 0x7E) return Key(kPrintableScan[byte - 0x20], byte);
  // Ctrl-A .. Ctrl-Z carry the scan code of their letter (Ctrl-S 1F13h).
  if (byte >= 0x01 && byte <= 0x1A) {
    return Key(kPrintableScan['a' - 0x20 + byte - 1], byte);
  }
  return Key(0, byte);
}

uint16_t TakePcKey(std::deque<uint8_t>& pending) {
  if (pending.empty()) return 0;
  if (pending.front() == kEsc) {
    // The longest whole sequence wins ("[1~" before a shorter look-alike).
    const Sequence* best = nullptr;
    for (const Sequence& sequence : kSequences) {
      if (StartsWith(pending, sequence.bytes) &&
          (best == nullptr || sequence.bytes.size() > best->bytes.size())) {
        best = &sequence;
      }
    }
    if (best != nullptr) {
      pending.erase(pending.begin(), pending.begin() + 1 + best->bytes.size());
      return Key(best->scan, 0);
    }
  }
  uint8_t byte = pending.front();
  pending.pop_front();
  return PcKeyOfByte(byte);
}

}  // namespace platform
