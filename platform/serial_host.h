// What a host gives the serial driver: its communications ports (read, write,
// purge and the modem lines) and its console keyboard. The driver's own logic,
// the look-ahead of received bytes, the break report, the key queue and the
// tick count, is the same on every host and lives in serial_line.cpp; each
// host's serial_line_<host>.cpp holds only the calls below.
#ifndef VADIZOD_PLATFORM_SERIAL_HOST_H_
#define VADIZOD_PLATFORM_SERIAL_HOST_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/serial_line.h"

namespace platform {

// One open port, raw bytes both ways at the line's present speed; the
// destructor closes it.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Takes up to size received bytes into bytes; never waits. 0 when nothing
  // has arrived or the line is gone.
  virtual size_t Read(uint8_t* bytes, size_t size) = 0;
  // Waits until a byte has arrived; false when none can come (the other end
  // hung up, the port was pulled out).
  virtual bool WaitForInput() = 0;
  // Sends the byte, waiting for room; a line that is gone takes nothing and
  // says so by its status, not here.
  virtual void Write(uint8_t byte) = 0;
  // Drop what waits in the port's own output or input buffer.
  virtual void PurgeOutput() = 0;
  virtual void PurgeInput() = 0;
  // Raise (true) or lower (false) DTR. False when the host refused (a port
  // without modem-control lines), its error left where the host keeps it
  // (errno, GetLastError); the driver's service goes on either way.
  virtual bool SetDtr(bool raise) = 0;
  // Whether everything written has left the port.
  virtual bool OutputEmpty() = 0;
  // Whether carrier is present. A host that cannot tell says false (no
  // carrier claimed), its error left where it keeps it.
  virtual bool Carrier() = 0;
};

class SerialHost {
 public:
  virtual ~SerialHost() = default;
  // Opens port n (the host's own numbering of it is its business); nullptr
  // when there is no such port or it cannot be opened.
  virtual std::unique_ptr<SerialPort> OpenPort(uint16_t port) = 0;
  // Appends the keys typed on the console since the last call, as PC keys
  // (low byte character, high byte scan code); never waits. Nothing when
  // there is no console keyboard.
  virtual void ReadKeys(std::deque<uint16_t>& keys) = 0;
  // Waits until the console has input; false when no key can ever come (no
  // console keyboard, or its input is gone).
  virtual bool WaitForKeys() = 0;
};

// The host's ports and keyboard, defined by each host: port n is the device
// device_base + n on Linux, device_base + (n + 1) on Windows; an empty
// device_base names the host's serial ports (see MakeHostSerialLine).
std::unique_ptr<SerialHost> MakeSerialHost(const std::string& device_base);

// The serial driver over any host; MakeHostSerialLine is this over the
// host's own. The screen writer gets the bytes of 13h (the screen's raw
// writer when it is empty).
std::unique_ptr<SerialLine> MakeSerialLine(std::unique_ptr<SerialHost> host,
                                           ScreenWriter screen = {});

}  // namespace platform

#endif  // VADIZOD_PLATFORM_SERIAL_HOST_H_
