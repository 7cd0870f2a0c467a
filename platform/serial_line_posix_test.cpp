// The host's serial driver over a pseudo-terminal pair: the driver opens the
// slave end under a ttyS name in a temporary directory, the test plays the
// caller's side on the master end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/serial_line.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kPort = 3;

class HostSerialLineTest : public testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    char name[] = "/tmp/vadizod_serial_XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    fs::create_symlink(::ptsname(master_), dir_ / ("ttyS" + std::to_string(kPort)));
    line_ = MakeHostSerialLine((dir_ / "ttyS").string(), [this](uint8_t byte) {
      screen_.push_back(static_cast<char>(byte));
    });
  }
  void TearDown() override {
    line_.reset();
    if (master_ >= 0) ::close(master_);
    fs::remove_all(dir_);
  }
  // What the driver has sent, as the caller receives it.
  std::string Received(size_t count) {
    std::string bytes;
    while (bytes.size() < count) {
      pollfd wait = {master_, POLLIN, 0};
      if (::poll(&wait, 1, 2000) <= 0) break;
      char buffer[64];
      ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
  }
  // The caller types bytes; returns once the driver's read-ahead sees one.
  uint16_t Send(const std::string& bytes) {
    EXPECT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    for (int tries = 0; tries < 2000; ++tries) {
      uint16_t next = line_->ReadAhead(kPort);
      if (next != kNothingWaits) return next;
      ::usleep(1000);
    }
    return kNothingWaits;
  }

  int master_ = -1;
  fs::path dir_;
  std::string screen_;
  std::unique_ptr<SerialLine> line_;
};

TEST_F(HostSerialLineTest, NoDeviceNoDriver) {
  EXPECT_NE(line_->InitializeDriver(kPort + 1), kFossilSignature);
  EXPECT_NE(MakeHostSerialLine("/nonexistent/ttyS")->InitializeDriver(0), kFossilSignature);
  // A port never opened has no carrier, no input, and sends nothing.
  EXPECT_EQ(line_->RequestStatus(kPort) & kCarrierDetect, 0);
  EXPECT_EQ(line_->ReadAhead(kPort), kNothingWaits);
  EXPECT_EQ(line_->TransmitWithWait(kPort, 'x') & kCarrierDetect, 0);
}

TEST_F(HostSerialLineTest, BytesOutAndIn) {
  ASSERT_EQ(line_->InitializeDriver(kPort), kFossilSignature);
  EXPECT_NE(line_->RequestStatus(kPort) & kCarrierDetect, 0);
  for (char c : std::string("hi\n\r")) {
    EXPECT_NE(line_->TransmitWithWait(kPort, static_cast<uint8_t>(c)) & kCarrierDetect, 0);
  }
  EXPECT_EQ(Received(4), "hi\n\r");  // raw: no line-end translation

  // Read-ahead leaves the character in place; status says input waits.
  EXPECT_EQ(Send("xy\x03"), 'x');
  EXPECT_EQ(line_->ReadAhead(kPort), 'x');
  EXPECT_NE(line_->RequestStatus(kPort) & kInputWaits, 0);
  EXPECT_EQ(line_->ReceiveWithWait(kPort), 'x');
  EXPECT_EQ(line_->ReadAhead(kPort), 'y');
  // The Ctrl-C behind 'y' is reported once, and stays readable.
  EXPECT_NE(line_->BreakCheck(kPort, kBreakCheckingOn), 0);
  EXPECT_EQ(line_->BreakCheck(kPort, kBreakCheckingOn), 0);
  EXPECT_EQ(line_->ReceiveWithWait(kPort), 'y');
  EXPECT_EQ(line_->ReceiveWithWait(kPort), 0x03);
  EXPECT_EQ(line_->ReadAhead(kPort), kNothingWaits);
  EXPECT_EQ(Send("\x0B"), 0x0B);
  EXPECT_NE(line_->BreakCheck(kPort, kBreakCheckingOn), 0);

  line_->ScreenWrite('A');
  EXPECT_EQ(screen_, "A");
}

TEST_F(HostSerialLineTest, PurgeDtrHangupAndStop) {
  ASSERT_EQ(line_->InitializeDriver(kPort), kFossilSignature);
  EXPECT_EQ(Send("abc"), 'a');
  line_->PurgeInputBuffer(kPort);
  EXPECT_EQ(line_->ReadAhead(kPort), kNothingWaits);
  line_->PurgeOutputBuffer(kPort);
  // A pseudo-terminal has no modem-control lines: DTR changes nothing.
  line_->RaiseLowerDtr(kPort, false);
  line_->RaiseLowerDtr(kPort, true);
  EXPECT_NE(line_->RequestStatus(kPort) & kCarrierDetect, 0);

  // The caller hangs up: carrier is gone and a transmit says so at once.
  ::close(master_);
  master_ = -1;
  EXPECT_EQ(line_->RequestStatus(kPort) & kCarrierDetect, 0);
  EXPECT_EQ(line_->TransmitWithWait(kPort, 'z') & kCarrierDetect, 0);
  line_->DeinitializeDriver(kPort);
  EXPECT_EQ(line_->RequestStatus(kPort), 0);
}

TEST_F(HostSerialLineTest, AWaitForInputEndsWithTheByteOrTheHangUp) {
  ASSERT_EQ(line_->InitializeDriver(kPort), kFossilSignature);
  std::thread caller([this] {
    ::usleep(50 * 1000);  // the driver waits first
    EXPECT_EQ(::write(master_, "k", 1), 1);
  });
  EXPECT_EQ(line_->ReceiveWithWait(kPort), 'k');
  caller.join();
  // Hung up while the driver waits: the wait ends with nothing, never hangs.
  std::thread hang_up([this] {
    ::usleep(50 * 1000);
    ::close(master_);
    master_ = -1;
  });
  EXPECT_EQ(line_->ReceiveWithWait(kPort), 0);
  hang_up.join();
}

TEST_F(HostSerialLineTest, OutputThatFillsTheLineWaitsForRoomOrEndsAtTheHangUp) {
  ASSERT_EQ(line_->InitializeDriver(kPort), kFossilSignature);
  // More than the line holds, while the caller reads only after a while.
  std::string sent(128 << 10, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
  std::string got;
  std::thread caller([&] {
    ::usleep(500 * 1000);
    got = Received(sent.size());
  });
  for (char c : sent) line_->TransmitWithWait(kPort, static_cast<uint8_t>(c));
  caller.join();
  EXPECT_EQ(got, sent);
  // The caller hangs up instead of reading: the send ends.
  std::thread hang_up([this] {
    ::usleep(100 * 1000);
    ::close(master_);
    master_ = -1;
  });
  for (char c : sent) line_->TransmitWithWait(kPort, static_cast<uint8_t>(c));
  hang_up.join();
  EXPECT_EQ(line_->RequestStatus(kPort) & kCarrierDetect, 0);
}

TEST_F(HostSerialLineTest, ClockAndKeyboardWithoutTerminal) {
  uint32_t first = line_->Ticks();
  uint32_t second = line_->Ticks();
  EXPECT_LT(first, kTicksPerDay);
  EXPECT_LT(second, kTicksPerDay);
  if (::isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal";
  EXPECT_EQ(line_->KeyboardPeek(), kNothingWaits);
  EXPECT_EQ(line_->KeyboardReadWithWait(), 0);  // no console: never waits
}

}  // namespace
}  // namespace platform
