// The FOSSIL driver services and the time-of-day tick count that the serial
// module uses: one method per driver function, under its published number.
// The host's version drives /dev/ttyS<n> and the console (its logic in
// serial_line.cpp, the host's calls behind serial_host.h); tests use a fake.
#ifndef VADIZOD_PLATFORM_SERIAL_LINE_H_
#define VADIZOD_PLATFORM_SERIAL_LINE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// Answer of function 04h when a driver is present.
constexpr uint16_t kFossilSignature = 0x1954;
// Answer of functions 0Ch and 0Dh when nothing waits.
constexpr uint16_t kNothingWaits = 0xFFFF;
// Carrier detect: bit 7 of the low byte of the status word (01h, 03h).
constexpr uint16_t kCarrierDetect = 0x0080;
// The other bits of the status word that the host drivers report: high byte
// input waiting (01h), output buffer has room (20h), output buffer empty
// (40h); low byte bit 3 is always set.
constexpr uint16_t kInputWaits = 0x0100;
constexpr uint16_t kOutputRoom = 0x2000;
constexpr uint16_t kOutputEmpty = 0x4000;
constexpr uint16_t kAlwaysSet = 0x0008;
// The bytes that the break report (10h) watches for on the line.
constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kCtrlK = 0x0B;
// Function 10h argument: bit 0 = Ctrl-C/Ctrl-K checking on; bit 1 (transmitter
// off) is never set.
constexpr uint8_t kBreakCheckingOn = 0x01;
// The tick count runs at about 18.2 a second and restarts from 0 once it
// reaches this count (the BIOS count at midnight: 24 hours of ticks).
constexpr uint32_t kTicksPerDay = 0x1800B0;

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // 01h: sends the byte, waiting for room; returns the status word (as 03h).
  virtual uint16_t TransmitWithWait(uint16_t port, uint8_t byte) = 0;
  // 02h: takes the next received character, waiting for one; the character is
  // in the low byte.
  virtual uint16_t ReceiveWithWait(uint16_t port) = 0;
  // 03h: the status word; kCarrierDetect set while carrier is present.
  virtual uint16_t RequestStatus(uint16_t port) = 0;
  // 04h: starts the driver for the port; kFossilSignature when it is there.
  virtual uint16_t InitializeDriver(uint16_t port) = 0;
  // 05h: stops the driver for the port.
  virtual void DeinitializeDriver(uint16_t port) = 0;
  // 06h: raise (true) or lower (false) DTR.
  virtual void RaiseLowerDtr(uint16_t port, bool raise) = 0;
  // 09h and 0Ah: drop what waits in the output or input buffer.
  virtual void PurgeOutputBuffer(uint16_t port) = 0;
  virtual void PurgeInputBuffer(uint16_t port) = 0;
  // 0Ch: the next received character in the low byte, left in the buffer;
  // kNothingWaits when none. Never waits.
  virtual uint16_t ReadAhead(uint16_t port) = 0;
  // 0Dh: the next key (low byte character, high byte scan code), left in the
  // keyboard buffer; kNothingWaits when none. Never waits.
  virtual uint16_t KeyboardPeek() = 0;
  // 0Eh: takes the next key, waiting for one: low byte character, high byte
  // scan code.
  virtual uint16_t KeyboardReadWithWait() = 0;
  // 10h: sets Ctrl-C/Ctrl-K checking (kBreakCheckingOn or 0); nonzero when
  // Ctrl-C or Ctrl-K arrived on the port since the previous call.
  virtual uint16_t BreakCheck(uint16_t port, uint8_t flags) = 0;
  // 13h: writes one byte to the local screen, ANSI sequences included.
  virtual void ScreenWrite(uint8_t byte) = 0;
  // The time-of-day tick count, 0 .. kTicksPerDay - 1, restarting from 0.
  virtual uint32_t Ticks() = 0;
};

// Writes the bytes of 13h to the local screen.
using ScreenWriter = std::function<void(uint8_t byte)>;

// The host's driver, opening port n by 04h: on Linux the device
// device_base + n ("/dev/ttyS0" for port 0), on Windows device_base + (n + 1)
// ("\\.\COM1" for port 0); an empty device_base names the host's serial
// ports. The keyboard is the console's; the screen writer defaults to the
// screen's raw writer (ScreenWriteRaw).
std::unique_ptr<SerialLine> MakeHostSerialLine(const std::string& device_base = "",
                                               ScreenWriter screen = {});

}  // namespace platform

#endif  // VADIZOD_PLATFORM_SERIAL_LINE_H_
