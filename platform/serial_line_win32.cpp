// The host's serial ports and keyboard on Windows: port n is the
// communications port COM<n + 1> (COM1 for port 0) and the local keyboard is
// the console's input. The driver's logic over them is serial_line.cpp's.
//
// The port is opened without overlapped I/O and with read time-outs that
// return at once, so that a read takes what has arrived and never waits; a
// wait for input polls the port every millisecond. Carrier is the port's
// receive-line-signal-detect (RLSD) line.
#include <windows.h>

#include <deque>

#include "platform/serial_host.h"
#include "platform/terminal_mode.h"
#include "platform/wide_names.h"

namespace platform {
namespace {

class CommPort : public SerialPort {
 public:
  explicit CommPort(HANDLE handle) : handle_(handle) {}
  ~CommPort() override { ::CloseHandle(handle_); }

  size_t Read(uint8_t* bytes, size_t size) override {
    DWORD got = 0;
    if (!::ReadFile(handle_, bytes, static_cast<DWORD>(size), &got, nullptr)) return 0;
    return got;
  }

  bool WaitForInput() override {
    if (!Carrier() && !Present()) return false;
    ::Sleep(1);
    return true;
  }

  void Write(uint8_t byte) override {
    DWORD written = 0;
    // Waits for room: the port has no write time-out. A failed write leaves
    // the status to tell the caller.
    ::WriteFile(handle_, &byte, 1, &written, nullptr);
  }

  void PurgeOutput() override { ::PurgeComm(handle_, PURGE_TXCLEAR | PURGE_TXABORT); }
  void PurgeInput() override { ::PurgeComm(handle_, PURGE_RXCLEAR | PURGE_RXABORT); }

  bool SetDtr(bool raise) override {
    return ::EscapeCommFunction(handle_, raise ? SETDTR : CLRDTR) != 0;
  }

  bool OutputEmpty() override {
    DWORD errors = 0;
    COMSTAT counts = {};
    return ::ClearCommError(handle_, &errors, &counts) && counts.cbOutQue == 0;
  }

  // A port whose driver cannot read the modem lines (a pseudo-terminal
  // under wine answers ERROR_NOT_SUPPORTED) has no carrier.
  bool Carrier() override {
    DWORD lines = 0;
    return ::GetCommModemStatus(handle_, &lines) && (lines & MS_RLSD_ON) != 0;
  }

 private:
  // Whether the port is still there (a USB adapter pulled out is not).
  bool Present() {
    DWORD errors = 0;
    return ::ClearCommError(handle_, &errors, nullptr) != 0;
  }

  HANDLE handle_;
};

class CommHost : public SerialHost {
 public:
  explicit CommHost(std::string device_base) : device_base_(std::move(device_base)) {}

  std::unique_ptr<SerialPort> OpenPort(uint16_t port) override {
    std::string name = device_base_ + std::to_string(port + 1);
    HANDLE h = ::CreateFileW(WideName(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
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
    return std::make_unique<CommPort>(h);
  }

  // Turns the console's key events into PC keys: the character in the low
  // byte (0 for keys without one), the key's scan code in the high byte.
  void ReadKeys(std::deque<uint16_t>& keys) override {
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
          keys.push_back(static_cast<uint16_t>(scan << 8 | character));
        }
      }
    }
  }

  bool WaitForKeys() override {
    if (!TerminalKeysMode()) return false;
    ::WaitForSingleObject(::GetStdHandle(STD_INPUT_HANDLE), INFINITE);
    return true;
  }

 private:
  std::string device_base_;
};

}  // namespace

std::unique_ptr<SerialHost> MakeSerialHost(const std::string& device_base) {
  return std::make_unique<CommHost>(device_base.empty() ? "\\\\.\\COM" : device_base);
}

}  // namespace platform
