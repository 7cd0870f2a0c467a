// A scriptable serial driver for tests: carrier, bytes arriving on the port,
// keys with scan codes, the break report and a tick clock that each reading
// advances. Every driver call is logged by its function number ("03h"), and a
// hook after each call lets a test change the line in the middle of a wait or
// a send.
#ifndef VADIZOD_SERIAL_FAKE_SERIAL_LINE_H_
#define VADIZOD_SERIAL_FAKE_SERIAL_LINE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/serial_line.h"

class FakeSerialLine : public platform::SerialLine {
 public:
  // The scripted line.
  bool driver_present = true;
  bool carrier = true;
  uint16_t status_bits = 0x6008;  // the status word's bits besides carrier
  std::deque<uint8_t> port_input;
  std::deque<uint16_t> keys;  // high byte scan code, low byte character
  bool break_pending = false;
  uint32_t ticks = 0;
  uint32_t tick_step = 1;  // added after each reading of the clock
  uint32_t last_tick = 0;  // the count the last reading gave

  // What the module did.
  std::vector<std::string> calls;  // function numbers in call order; "tick"
  std::string transmitted;         // bytes given to 01h
  std::string screen;              // bytes given to 13h
  std::vector<uint16_t> ports;     // port of each port service
  std::vector<int> dtr;            // 1 raise, 0 lower
  std::vector<uint8_t> break_flags;

  // Runs after every call, with its function number (or "tick").
  std::function<void(FakeSerialLine&, const std::string&)> after_call;

  // Bytes arriving on the port; a Ctrl-C or Ctrl-K is noted for 10h.
  void Arrive(const std::string& bytes) {
    for (char c : bytes) {
      uint8_t byte = static_cast<uint8_t>(c);
      if (byte == 0x03 || byte == 0x0B) break_pending = true;
      port_input.push_back(byte);
    }
  }
  // Calls of one function number.
  int Count(const std::string& function) const {
    int n = 0;
    for (const std::string& call : calls) n += call == function;
    return n;
  }

  uint16_t TransmitWithWait(uint16_t port, uint8_t byte) override {
    transmitted.push_back(static_cast<char>(byte));
    uint16_t status = Status();
    Done("01h", port);
    return status;
  }
  uint16_t ReceiveWithWait(uint16_t port) override {
    uint16_t byte = 0;
    if (!port_input.empty()) {
      byte = port_input.front();
      port_input.pop_front();
    }
    Done("02h", port);
    return byte;
  }
  uint16_t RequestStatus(uint16_t port) override {
    uint16_t status = Status();
    Done("03h", port);
    return status;
  }
  uint16_t InitializeDriver(uint16_t port) override {
    Done("04h", port);
    return driver_present ? platform::kFossilSignature : 0;
  }
  void DeinitializeDriver(uint16_t port) override { Done("05h", port); }
  void RaiseLowerDtr(uint16_t port, bool raise) override {
    dtr.push_back(raise ? 1 : 0);
    Done("06h", port);
  }
  void PurgeOutputBuffer(uint16_t port) override { Done("09h", port); }
  void PurgeInputBuffer(uint16_t port) override {
    port_input.clear();
    Done("0Ah", port);
  }
  uint16_t ReadAhead(uint16_t port) override {
    uint16_t next = port_input.empty() ? platform::kNothingWaits : port_input.front();
    Done("0Ch", port);
    return next;
  }
  uint16_t KeyboardPeek() override {
    uint16_t next = keys.empty() ? platform::kNothingWaits : keys.front();
    Done("0Dh");
    return next;
  }
  uint16_t KeyboardReadWithWait() override {
    uint16_t key = 0;
    if (!keys.empty()) {
      key = keys.front();
      keys.pop_front();
    }
    Done("0Eh");
    return key;
  }
  uint16_t BreakCheck(uint16_t port, uint8_t flags) override {
    break_flags.push_back(flags);
    uint16_t seen = break_pending ? 1 : 0;
    break_pending = false;
    Done("10h", port);
    return seen;
  }
  void ScreenWrite(uint8_t byte) override {
    screen.push_back(static_cast<char>(byte));
    Done("13h");
  }
  uint32_t Ticks() override {
    uint32_t now = ticks;
    last_tick = now;
    ticks = (ticks + tick_step) % platform::kTicksPerDay;
    Done("tick");
    return now;
  }

 private:
  uint16_t Status() const {
    uint16_t others = status_bits & ~platform::kCarrierDetect;
    return static_cast<uint16_t>(others | (carrier ? platform::kCarrierDetect : 0));
  }
  void Done(const std::string& function, int port = -1) {
    calls.push_back(function);
    if (port >= 0) ports.push_back(static_cast<uint16_t>(port));
    if (after_call) after_call(*this, function);
  }
};

#endif  // VADIZOD_SERIAL_FAKE_SERIAL_LINE_H_
