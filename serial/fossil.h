// The FOSSIL serial-port module: the system's link to a caller on the serial
// line. Driver start and stop, carrier and DTR, buffer purges, the character
// wait serving the local keyboard and the caller, text output to both sides
// with break and pause keys, and 16-bit bit operations.
//
// Arguments are the system's values. An integer argument is a double, used as
// its low 16 bits after truncating any fraction toward zero (a missing or
// non-numeric one is passed as 0); a text argument is an optional text, where
// std::nullopt is a value that is not text and counts as empty text. Integer
// results are 16-bit values returned signed (-32768..32767), the getters
// 0..255.
//
// The module's state is module-wide, valid from program start (port 0,
// local, break checks off), for one caller at a time.
#ifndef VADIZOD_SERIAL_FOSSIL_H_
#define VADIZOD_SERIAL_FOSSIL_H_

#include <optional>
#include <string>

#include "platform/serial_line.h"

// A text argument: std::nullopt when the value passed is not text.
using FossilText = std::optional<std::string>;

// Waits up to 60 seconds (1092 ticks) for a character: a local key first,
// then, when remote, the port; ends at once when remote and carrier is lost.
// The outcome is read with the getters.
void WAITCHAR();
// Driver function 04h; true exactly when it answers 1954h.
bool INITFOSS();
// Driver function 05h.
void DEINITFOSS();
// True when the status word (03h) has carrier detect set.
bool CARRIER();
// The status word (03h), signed.
int FOSSTATUS();
// Raise and lower DTR (06h).
void DTRUP();
void DTRDOWN();
// Purges the input buffer (0Ah), then the output buffer (09h).
void PURGEBUF();
// Break-check flag := on; then 10h with checking on or off.
void BREAKCHECK(bool on);
// True when a character waits (remote: the port, then the keyboard; local:
// the keyboard); nothing is taken.
bool CHARREADY();
// Sends every byte of the text to the caller (when remote) and the screen.
void BBSOUT(const FossilText& text);
// Sends the text, then the line end LF CR as a send of its own.
void BBSLN(const FossilText& text);
// Port := the value as unsigned 16-bit; anything above 15 gives port 0.
void SETPORT(double port);
// Remote flag := the low 8 bits of the value; exactly 1 is remote.
void SETREMOTE(double value);

// The state bytes, 0..255.
int LASTCHAR();
int LASTSCAN();
int ISREMOTE();
int LOCALKEY();
int TIMEDOUT();
int NOCARRIER();

// 16-bit patterns a and b; shifts by the low five bits of b, 16..31 giving 0.
int BITAND(double a, double b);
int BITOR(double a, double b);
int BITXOR(double a, double b);
int BITSHR(double a, double b);
int BITSHL(double a, double b);

namespace fossil {

// The driver services the module talks to. Until one is set, the host's
// driver is made on first use. SetDriver(nullptr) goes back to the host's;
// the module never owns a driver set here.
void SetDriver(platform::SerialLine* driver);
platform::SerialLine& Driver();

// Puts the module-wide state back to its program-start values (tests).
void ResetState();

// Timing of the waits, in ticks of the driver's clock.
constexpr uint32_t kCharWaitTicks = 1092;   // 60 seconds
constexpr uint32_t kPauseWaitTicks = 2184;  // 120 seconds

// Ticks from start to now of the clock that restarts from 0 at midnight.
uint32_t TicksSince(uint32_t start, uint32_t now);

// An integer argument as its 16-bit pattern.
uint16_t Word(double value);

}  // namespace fossil

#endif  // VADIZOD_SERIAL_FOSSIL_H_
