// The console keys of the serial driver's keyboard services (0Dh, 0Eh): the
// bytes a terminal gives turned into PC keys, low byte the character, high
// byte the PC scan code (Enter 1C0Dh, Esc 011Bh, 'a' 1E61h, Up 4800h).
#ifndef VADIZOD_PLATFORM_SERIAL_KEYS_H_
#define VADIZOD_PLATFORM_SERIAL_KEYS_H_

#include <cstdint>
#include <deque>
#include <string>

namespace platform {

// Takes the first key off the front of the terminal bytes in pending and
// returns it; 0 with nothing taken when pending is empty. An escape sequence
// counts as one key when it is whole in pending (arrows, F1-F10, Home, End,
// Insert, Delete, Page Up/Down); an unknown sequence is a lone Esc followed
// by its bytes as keys.
uint16_t TakePcKey(std::deque<uint8_t>& pending);

// The PC key of one plain terminal byte (no escape sequence): scan code of
// the US keyboard's key in the high byte, 0 for a byte no key gives.
uint16_t PcKeyOfByte(uint8_t byte);

}  // namespace platform

#endif  // VADIZOD_PLATFORM_SERIAL_KEYS_H_
