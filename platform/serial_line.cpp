// The serial driver's logic, the same on every host: the driver services of
// serial_line.h over the ports and keyboard of serial_host.h.
//
// Received bytes are drained from the port into a look-ahead buffer at every
// port service, so that read-ahead (0Ch) can leave a character in place and
// the break report (10h) sees a Ctrl-C or Ctrl-K as soon as it arrives, even
// behind other waiting characters. The tick count comes from the clock's
// monotonic milliseconds at the PC's 18.2 ticks a second.
#include "platform/serial_line.h"

#include <deque>
#include <map>
#include <utility>

#include "platform/clock.h"
#include "platform/screen.h"
#include "platform/serial_host.h"

namespace platform {
namespace {

// The most received bytes held in the look-ahead; the rest waits in the port.
constexpr size_t kLookAheadLimit = 4096;

struct Port {
  std::unique_ptr<SerialPort> device;
  std::deque<uint8_t> look_ahead;
  bool break_seen = false;
};

// The screen's own raw writer, so that the bytes keep their place among the
// screen's other output (and its transcript off a terminal).
void WriteToScreen(uint8_t byte) { ScreenWriteRaw(std::string(1, static_cast<char>(byte))); }

class BufferedSerialLine : public SerialLine {
 public:
  BufferedSerialLine(std::unique_ptr<SerialHost> host, ScreenWriter screen)
      : host_(std::move(host)), screen_(screen ? std::move(screen) : ScreenWriter(WriteToScreen)) {}

  uint16_t TransmitWithWait(uint16_t port, uint8_t byte) override {
    Port* open = Open(port);
    if (open == nullptr) return 0;
    open->device->Write(byte);
    return RequestStatus(port);
  }

  uint16_t ReceiveWithWait(uint16_t port) override {
    Port* open = Open(port);
    if (open == nullptr) return 0;
    while (Drain(*open), open->look_ahead.empty()) {
      if (!open->device->WaitForInput()) return 0;
    }
    uint8_t byte = open->look_ahead.front();
    open->look_ahead.pop_front();
    return byte;
  }

  uint16_t RequestStatus(uint16_t port) override {
    Port* open = Open(port);
    if (open == nullptr) return 0;
    Drain(*open);
    uint16_t status = kAlwaysSet | kOutputRoom;
    if (!open->look_ahead.empty()) status |= kInputWaits;
    if (open->device->OutputEmpty()) status |= kOutputEmpty;
    if (open->device->Carrier()) status |= kCarrierDetect;
    return status;
  }

  uint16_t InitializeDriver(uint16_t port) override {
    if (Open(port) != nullptr) return kFossilSignature;
    std::unique_ptr<SerialPort> device = host_->OpenPort(port);
    if (device == nullptr) return 0;
    ports_[port].device = std::move(device);
    return kFossilSignature;
  }

  void DeinitializeDriver(uint16_t port) override { ports_.erase(port); }

  void RaiseLowerDtr(uint16_t port, bool raise) override {
    Port* open = Open(port);
    if (open != nullptr) open->device->SetDtr(raise);
  }

  void PurgeOutputBuffer(uint16_t port) override {
    Port* open = Open(port);
    if (open != nullptr) open->device->PurgeOutput();
  }

  void PurgeInputBuffer(uint16_t port) override {
    Port* open = Open(port);
    if (open == nullptr) return;
    open->device->PurgeInput();
    open->look_ahead.clear();
  }

  uint16_t ReadAhead(uint16_t port) override {
    Port* open = Open(port);
    if (open == nullptr) return kNothingWaits;
    Drain(*open);
    return open->look_ahead.empty() ? kNothingWaits : open->look_ahead.front();
  }

  uint16_t KeyboardPeek() override {
    host_->ReadKeys(keys_);
    return keys_.empty() ? kNothingWaits : keys_.front();
  }

  uint16_t KeyboardReadWithWait() override {
    for (;;) {
      host_->ReadKeys(keys_);
      if (!keys_.empty()) break;
      if (!host_->WaitForKeys()) return 0;  // no console keyboard: no key ever comes
    }
    uint16_t key = keys_.front();
    keys_.pop_front();
    return key;
  }

  uint16_t BreakCheck(uint16_t port, uint8_t /*flags*/) override {
    Port* open = Open(port);
    if (open == nullptr) return 0;
    Drain(*open);
    bool seen = open->break_seen;
    open->break_seen = false;
    return seen ? 1 : 0;
  }

  void ScreenWrite(uint8_t byte) override { screen_(byte); }

  uint32_t Ticks() override {
    // The PC's timer: 1,193,182 Hz divided by 65,536.
    uint64_t millis = static_cast<uint64_t>(Time().MonotonicMillis());
    return static_cast<uint32_t>(millis * 1193182 / 65536000 % kTicksPerDay);
  }

 private:
  Port* Open(uint16_t port) {
    auto found = ports_.find(port);
    return found == ports_.end() ? nullptr : &found->second;
  }

  // Moves what the port has received into the look-ahead, noting Ctrl-C and
  // Ctrl-K for the break report.
  void Drain(Port& port) {
    uint8_t bytes[256];
    while (port.look_ahead.size() < kLookAheadLimit) {
      size_t room = kLookAheadLimit - port.look_ahead.size();
      size_t got = port.device->Read(bytes, room < sizeof bytes ? room : sizeof bytes);
      if (got == 0) return;
      for (size_t i = 0; i < got; ++i) {
        if (bytes[i] == kCtrlC || bytes[i] == kCtrlK) port.break_seen = true;
        port.look_ahead.push_back(bytes[i]);
      }
    }
  }

  std::unique_ptr<SerialHost> host_;
  ScreenWriter screen_;
  std::map<uint16_t, Port> ports_;
  std::deque<uint16_t> keys_;
};

}  // namespace

std::unique_ptr<SerialLine> MakeSerialLine(std::unique_ptr<SerialHost> host, ScreenWriter screen) {
  return std::make_unique<BufferedSerialLine>(std::move(host), std::move(screen));
}

std::unique_ptr<SerialLine> MakeHostSerialLine(const std::string& device_base,
                                               ScreenWriter screen) {
  return MakeSerialLine(MakeSerialHost(device_base), std::move(screen));
}

}  // namespace platform
