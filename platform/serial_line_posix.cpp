// The host's serial driver: port n is the terminal device <base><n>
// (/dev/ttyS0 for port 0), the local keyboard is standard input when it is a
// terminal, the screen is the screen's raw writer and the tick count comes from the
// monotonic clock at the PC's 18.2 ticks a second.
//
// Received bytes are drained from the device into a look-ahead buffer at
// every port service, so that read-ahead (0Ch) can leave a character in place
// and the break report (10h) sees a Ctrl-C or Ctrl-K as soon as it arrives,
// even behind other waiting characters. A device without modem-control lines
// (a pseudo-terminal) reports carrier for as long as its other end is open.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <map>

#include "platform/screen.h"
#include "platform/serial_keys.h"
#include "platform/serial_line.h"
#include "platform/terminal_mode.h"

namespace platform {
namespace {

// The most received bytes held in the look-ahead; the rest waits in the device.
constexpr size_t kLookAheadLimit = 4096;

struct Port {
  int fd = -1;
  std::deque<uint8_t> look_ahead;
  bool break_seen = false;
};

// The screen's own raw writer, so that the bytes keep their place among the
// screen's other output (and its transcript off a terminal).
void WriteToScreen(uint8_t byte) { ScreenWriteRaw(std::string(1, static_cast<char>(byte))); }

class HostSerialLine : public SerialLine {
 public:
  HostSerialLine(std::string device_base, ScreenWriter screen)
      : device_base_(std::move(device_base)),
        screen_(screen ? std::move(screen) : ScreenWriter(WriteToScreen)) {}

  ~HostSerialLine() override {
    for (auto& [number, port] : ports_) {
      if (port.fd >= 0) ::close(port.fd);
    }
  }

  uint16_t TransmitWithWait(uint16_t port, uint8_t byte) override {
    Port* open = Open(port);
    if (open == nullptr) return 0;
    for (;;) {
      ssize_t written = ::write(open->fd, &byte, 1);
      if (written == 1) break;
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno == EAGAIN) {
        pollfd wait = {open->fd, POLLOUT, 0};
        if (::poll(&wait, 1, -1) >= 0 && (wait.revents & (POLLHUP | POLLERR))) break;
        continue;
      }
      break;  // the line is gone: the status tells the caller
    }
    return RequestStatus(port);
  }

  uint16_t ReceiveWithWait(uint16_t port) override {
    Port* open = Open(port);
    if (open == nullptr) return 0;
    while (Drain(*open), open->look_ahead.empty()) {
      pollfd wait = {open->fd, POLLIN, 0};
      if (::poll(&wait, 1, -1) < 0 && errno != EINTR) return 0;
      if ((wait.revents & POLLIN) == 0 && (wait.revents & (POLLHUP | POLLERR))) return 0;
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
    int queued = 0;
    if (::ioctl(open->fd, TIOCOUTQ, &queued) == 0 && queued == 0) status |= kOutputEmpty;
    if (Carrier(*open)) status |= kCarrierDetect;
    return status;
  }

  uint16_t InitializeDriver(uint16_t port) override {
    if (Open(port) != nullptr) return kFossilSignature;
    std::string path = device_base_ + std::to_string(port);
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    termios mode;
    if (::tcgetattr(fd, &mode) == 0) {
      // Raw bytes both ways, at the line's present speed; CLOCAL so that the
      // device can be read and written while carrier is watched by status.
      ::cfmakeraw(&mode);
      mode.c_cflag |= CLOCAL | CREAD;
      ::tcsetattr(fd, TCSANOW, &mode);
    }
    ports_[port].fd = fd;
    return kFossilSignature;
  }

  void DeinitializeDriver(uint16_t port) override {
    auto found = ports_.find(port);
    if (found == ports_.end()) return;
    if (found->second.fd >= 0) ::close(found->second.fd);
    ports_.erase(found);
  }

  void RaiseLowerDtr(uint16_t port, bool raise) override {
    Port* open = Open(port);
    if (open == nullptr) return;
    int lines = TIOCM_DTR;
    // A device without modem-control lines refuses; there is no DTR to set.
    ::ioctl(open->fd, raise ? TIOCMBIS : TIOCMBIC, &lines);
  }

  void PurgeOutputBuffer(uint16_t port) override {
    Port* open = Open(port);
    if (open != nullptr) ::tcflush(open->fd, TCOFLUSH);
  }

  void PurgeInputBuffer(uint16_t port) override {
    Port* open = Open(port);
    if (open == nullptr) return;
    ::tcflush(open->fd, TCIFLUSH);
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
      pollfd wait = {STDIN_FILENO, POLLIN, 0};
      if (::poll(&wait, 1, -1) < 0 && errno != EINTR) return 0;
      if ((wait.revents & POLLIN) == 0 && (wait.revents & (POLLHUP | POLLERR))) return 0;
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
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The PC's timer: 1,193,182 Hz divided by 65,536.
    uint64_t millis = static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return static_cast<uint32_t>(millis * 1193182 / 65536000 % kTicksPerDay);
  }

 private:
  Port* Open(uint16_t port) {
    auto found = ports_.find(port);
    return found == ports_.end() ? nullptr : &found->second;
  }

  // Moves what the device has received into the look-ahead, noting Ctrl-C and
  // Ctrl-K for the break report.
  void Drain(Port& port) {
    uint8_t bytes[256];
    while (port.look_ahead.size() < kLookAheadLimit) {
      size_t room = kLookAheadLimit - port.look_ahead.size();
      ssize_t got = ::read(port.fd, bytes, room < sizeof bytes ? room : sizeof bytes);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      for (ssize_t i = 0; i < got; ++i) {
        if (bytes[i] == kCtrlC || bytes[i] == kCtrlK) port.break_seen = true;
        port.look_ahead.push_back(bytes[i]);
      }
    }
  }

  bool Carrier(const Port& port) {
    int lines = 0;
    if (::ioctl(port.fd, TIOCMGET, &lines) == 0) return (lines & TIOCM_CD) != 0;
    // No modem-control lines: the line is there while the other end is open.
    pollfd probe = {port.fd, 0, 0};
    return ::poll(&probe, 1, 0) >= 0 && (probe.revents & (POLLHUP | POLLERR)) == 0;
  }

  // Reads the console in non-canonical mode without echo (its one owner,
  // platform/terminal_mode.h, puts the mode back at the program's end) and
  // turns what was typed into PC keys.
  void ReadKeyboard() {
    if (!TerminalKeysMode()) return;
    uint8_t bytes[64];
    ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
    for (ssize_t i = 0; i < got; ++i) typed_.push_back(bytes[i]);
    while (!typed_.empty()) keys_.push_back(TakePcKey(typed_));
  }

  std::string device_base_;
  ScreenWriter screen_;
  std::map<uint16_t, Port> ports_;
  std::deque<uint8_t> typed_;
  std::deque<uint16_t> keys_;
};

}  // namespace

std::unique_ptr<SerialLine> MakeHostSerialLine(const std::string& device_base,
                                               ScreenWriter screen) {
  return std::make_unique<HostSerialLine>(device_base.empty() ? "/dev/ttyS" : device_base,
                                          std::move(screen));
}

}  // namespace platform
