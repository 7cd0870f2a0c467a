// The host's serial driver on Windows: port n is the communications port
// COM<n + 1> (COM1 for port 0), the local keyboard is the console's input,
// the screen is the screen's raw writer and the tick count comes from the
// system's tick count at the PC's 18.2 ticks a second.
//
// The port is opened without overlapped I/O and with read time-outs that
// return at once, so that a read takes what has arrived and never waits.
// Received bytes are drained into a look-ahead buffer at every port service,
// as on Linux, so that read-ahead (0Ch) can leave a character in place and
// the break report (10h) sees a Ctrl-C or Ctrl-K as soon as it arrives.
// Carrier is the port's receive-line-signal-detect (RLSD) line.
#include <windows.h>

#include <deque>
#include <map>

#include "platform/screen.h"
#include "platform/serial_line.h"
#include "platform/terminal_mode.h"
#include "platform/wide_names.h"

namespace platform {
namespace {

// The most received bytes held in the look-ahead; the rest waits in the port.
constexpr size_t kLookAheadLimit = 4096;

struct Port {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::deque<uint8_t> look_ahead;
  bool break_seen = false;
};

void WriteToScreen(uint8_t byte) { ScreenWriteRaw(std::string(1, static_cast<char>(byte))); }

class HostSerialLine : public SerialLine {
 public:
  HostSerialLine(std::string device_base, ScreenWriter screen)
      : device_base_(std::move(device_base)),
        screen_(screen ? std::move(screen) : ScreenWriter(WriteToScreen)) {}

  ~HostSerialLine() override {
    for (auto& [number, port] : ports_) ::CloseHandle(port.handle);
  }

  uint16_t TransmitWithWait(uint16_t port, uint8_t byte) override {
    Port* open = Open(port);
    if (open == nullptr) return 0;
    DWORD written = 0;
    // Waits for room: the port has no write time-out. A failed write leaves
    // the status to tell the caller.
    ::WriteFile(open->handle, &byte, 1, &written, nullptr);
    return RequestStatus(port);
  }

  uint16_t ReceiveWithWait(uint16_t port) override {
    Port* open = Open(port);
    if (open == nullptr) return 0;
    while (Drain(*open), open->look_ahead.empty()) {
      if (!Carrier(*open) && !Present(*open)) return 0;
      ::Sleep(1);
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
    DWORD errors = 0;
    COMSTAT counts = {};
    if (::ClearCommError(open->handle, &errors, &counts) && counts.cbOutQue == 0)
      status |= kOutputEmpty;
    if (Carrier(*open)) status |= kCarrierDetect;
    return status;
  }

  uint16_t InitializeDriver(uint16_t port) override {
    if (Open(port) != nullptr) return kFossilSignature;
    std::string name = device_base_ + std::to_string(port + 1);
    HANDLE h = ::CreateFileW(WideName(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    DCB line = {};
    line.DCBlength = sizeof line;
    if (::GetCommState(h, &line)) {
      // Raw bytes both ways at the line's present speed: 8 data bits, no
      // parity, no flow control, DTR and RTS raised.
      line.fBinary = TRUE;
      line.ByteSize = 8;
      line.Parity = NOPARITY;
      line.StopBits = ONESTOPBIT;
      line.fOutxCtsFlow = FALSE;
      line.fOutxDsrFlow = FALSE;
      line.fDsrSensitivity = FALSE;
      line.fOutX = FALSE;
      line.fInX = FALSE;
      line.fDtrControl = DTR_CONTROL_ENABLE;
      line.fRtsControl = RTS_CONTROL_ENABLE;
      line.fAbortOnError = FALSE;
      ::SetCommState(h, &line);
    }
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = MAXDWORD;  // a read returns what has arrived, at once
    ::SetCommTimeouts(h, &timeouts);
    ports_[port].handle = h;
    return kFossilSignature;
  }

  void DeinitializeDriver(uint16_t port) override {
    auto found = ports_.find(port);
    if (found == ports_.end()) return;
    ::CloseHandle(found->second.handle);
    ports_.erase(found);
  }

  void RaiseLowerDtr(uint16_t port, bool raise) override {
    Port* open = Open(port);
    if (open != nullptr) ::EscapeCommFunction(open->handle, raise ? SETDTR : CLRDTR);
  }

  void PurgeOutputBuffer(uint16_t port) override {
    Port* open = Open(port);
    if (open != nullptr) ::PurgeComm(open->handle, PURGE_TXCLEAR | PURGE_TXABORT);
  }

  void PurgeInputBuffer(uint16_t port) override {
    Port* open = Open(port);
    if (open == nullptr) return;
    ::PurgeComm(open->handle, PURGE_RXCLEAR | PURGE_RXABORT);
    open->look_ahead.clear();
  }

  uint16_t ReadAhead(uint16_t port) override {
    Port* open = Open(port);
    if (open == nullptr) return kNothingWaits;
    Drain(*open);
    return open->look_ahead.empty() ? kNothingWaits : open->look_ahead.front();
  }

  uint16_t KeyboardPeek() override {
    ReadKeyboard();
    return keys_.empty() ? kNothingWaits : keys_.front();
  }

  uint16_t KeyboardReadWithWait() override {
    for (;;) {
      ReadKeyboard();
      if (!keys_.empty()) break;
      if (!TerminalKeysMode()) return 0;  // no console keyboard: no key ever comes
      ::WaitForSingleObject(::GetStdHandle(STD_INPUT_HANDLE), INFINITE);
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
    uint64_t millis = ::GetTickCount64();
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
      DWORD got = 0;
      if (!::ReadFile(port.handle, bytes,
                      static_cast<DWORD>(room < sizeof bytes ? room : sizeof bytes), &got,
                      nullptr) ||
          got == 0) {
        return;
      }
      for (DWORD i = 0; i < got; ++i) {
        if (bytes[i] == kCtrlC || bytes[i] == kCtrlK) port.break_seen = true;
        port.look_ahead.push_back(bytes[i]);
      }
    }
  }

  bool Carrier(const Port& port) {
    DWORD lines = 0;
    return ::GetCommModemStatus(port.handle, &lines) && (lines & MS_RLSD_ON) != 0;
  }

  // Whether the port is still there (a USB adapter pulled out is not).
  bool Present(const Port& port) {
    DWORD errors = 0;
    return ::ClearCommError(port.handle, &errors, nullptr) != 0;
  }

  // Turns the console's key events into PC keys: the character in the low
  // byte (0 for keys without one), the key's scan code in the high byte.
  void ReadKeyboard() {
    if (!TerminalKeysMode()) return;
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    INPUT_RECORD events[16];
    DWORD count = 0;
    while (::GetNumberOfConsoleInputEvents(input, &count) && count > 0) {
      if (!::ReadConsoleInputA(input, events, 16, &count)) return;
      for (DWORD i = 0; i < count; ++i) {
        const KEY_EVENT_RECORD& key = events[i].Event.KeyEvent;
        if (events[i].EventType != KEY_EVENT || !key.bKeyDown) continue;
        uint8_t character = static_cast<uint8_t>(key.uChar.AsciiChar);
        uint16_t scan = static_cast<uint16_t>(key.wVirtualScanCode & 0xFF);
        // Shift, Ctrl and Alt alone give no key, as on the PC.
        if (character == 0 &&
            (key.wVirtualKeyCode == VK_SHIFT || key.wVirtualKeyCode == VK_CONTROL ||
             key.wVirtualKeyCode == VK_MENU || key.wVirtualKeyCode == VK_CAPITAL)) {
          continue;
        }
        for (WORD r = 0; r < (key.wRepeatCount ? key.wRepeatCount : 1); ++r) {
          keys_.push_back(static_cast<uint16_t>(scan << 8 | character));
        }
      }
    }
  }

  std::string device_base_;
  ScreenWriter screen_;
  std::map<uint16_t, Port> ports_;
  std::deque<uint16_t> keys_;
};

}  // namespace

std::unique_ptr<SerialLine> MakeHostSerialLine(const std::string& device_base,
                                               ScreenWriter screen) {
  return std::make_unique<HostSerialLine>(device_base.empty() ? "\\\\.\\COM" : device_base,
                                          std::move(screen));
}

}  // namespace platform
