// The host's serial ports and keyboard on Linux: port n is the terminal
// device <base><n> (/dev/ttyS0 for port 0) and the local keyboard is standard
// input when it is a terminal. The driver's logic over them is
// serial_line.cpp's.
//
// The device is opened non-blocking, so that a read takes what has arrived
// and never waits. A device without modem-control lines (a pseudo-terminal)
// reports carrier for as long as its other end is open.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/serial_host.h"
#include "platform/serial_keys.h"
#include "platform/terminal_mode.h"

namespace platform {
namespace {

// Waits for one of events on fd; false when it cannot come (the other end is
// gone, or the wait failed). A line whose other end has hung up reports
// itself readable as well (its end reads as no bytes), so the hang-up ends
// the wait whatever else is set: a wait for input that took it for input
// would read nothing and wait again, without end.
bool WaitFor(int fd, short events) {
  pollfd wait = {fd, events, 0};
  if (::poll(&wait, 1, -1) < 0) return errno == EINTR;
  return (wait.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

class TerminalPort : public SerialPort {
 public:
  explicit TerminalPort(int fd) : fd_(fd) {}
  ~TerminalPort() override { ::close(fd_); }

  size_t Read(uint8_t* bytes, size_t size) override {
    for (;;) {
      ssize_t got = ::read(fd_, bytes, size);
      if (got < 0 && errno == EINTR) continue;
      return got > 0 ? static_cast<size_t>(got) : 0;
    }
  }

  bool WaitForInput() override { return WaitFor(fd_, POLLIN); }

  void Write(uint8_t byte) override {
    for (;;) {
      ssize_t written = ::write(fd_, &byte, 1);
      if (written == 1) return;
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno == EAGAIN) {
        pollfd wait = {fd_, POLLOUT, 0};
        if (::poll(&wait, 1, -1) >= 0 && (wait.revents & (POLLHUP | POLLERR))) return;
        continue;
      }
      return;  // the line is gone: the status tells the caller
    }
  }

  void PurgeOutput() override { ::tcflush(fd_, TCOFLUSH); }
  void PurgeInput() override { ::tcflush(fd_, TCIFLUSH); }

  bool SetDtr(bool raise) override {
    int lines = TIOCM_DTR;
    // A device without modem-control lines refuses; there is no DTR to set.
    return ::ioctl(fd_, raise ? TIOCMBIS : TIOCMBIC, &lines) == 0;
  }

  bool OutputEmpty() override {
    int queued = 0;
    return ::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued == 0;
  }

  bool Carrier() override {
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) == 0) return (lines & TIOCM_CD) != 0;
    // No modem-control lines: the line is there while the other end is open.
    pollfd probe = {fd_, 0, 0};
    return ::poll(&probe, 1, 0) >= 0 && (probe.revents & (POLLHUP | POLLERR)) == 0;
  }

 private:
  int fd_;
};

class TerminalHost : public SerialHost {
 public:
  explicit TerminalHost(std::string device_base) : device_base_(std::move(device_base)) {}

  std::unique_ptr<SerialPort> OpenPort(uint16_t port) override {
    std::string path = device_base_ + std::to_string(port);
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    termios mode;
    if (::tcgetattr(fd, &mode) == 0) {
      // Raw bytes both ways, at the line's present speed; CLOCAL so that the
      // device can be read and written while carrier is watched by status.
      ::cfmakeraw(&mode);
      mode.c_cflag |= CLOCAL | CREAD;
      ::tcsetattr(fd, TCSANOW, &mode);
    }
    return std::make_unique<TerminalPort>(fd);
  }

  // Reads the console in non-canonical mode without echo (its one owner,
  // platform/terminal_mode.h, puts the mode back at the program's end) and
  // turns what was typed into PC keys.
  void ReadKeys(std::deque<uint16_t>& keys) override {
    if (!TerminalKeysMode()) return;
    uint8_t bytes[64];
    ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
    for (ssize_t i = 0; i < got; ++i) typed_.push_back(bytes[i]);
    while (!typed_.empty()) keys.push_back(TakePcKey(typed_));
  }

  bool WaitForKeys() override { return TerminalKeysMode() && WaitFor(STDIN_FILENO, POLLIN); }

 private:
  std::string device_base_;
  std::deque<uint8_t> typed_;
};

}  // namespace

std::unique_ptr<SerialHost> MakeSerialHost(const std::string& device_base) {
  return std::make_unique<TerminalHost>(device_base.empty() ? "/dev/ttyS" : device_base);
}

}  // namespace platform
