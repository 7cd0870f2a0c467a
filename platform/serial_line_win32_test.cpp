// The host's serial driver on Windows over a null-modem pair of COM ports:
// the driver opens one port, the test plays the caller's side on the other.
// Under wine the pair is two pseudo-terminals joined by a relay, each mapped
// to a COM port of the wine prefix (tests/wine/null_modem.py); the ports are
// named by VADIZOD_TEST_COM_PAIR ("5,6": the driver's COM5, the caller's
// COM6). Without it the cases are skipped; with it a port that cannot be
// opened fails them.
//
// A pseudo-terminal carries bytes both ways and takes the line's settings
// and time-outs, but has no modem-control lines: wine answers the modem
// status and DTR with ERROR_NOT_SUPPORTED, which the driver must report as
// no carrier and a refused DTR, never as a carrier or a success. A real
// port adds what those lines give: carrier from the modem's RLSD, and DTR
// lowered to hang the modem up.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/serial_host.h"
#include "platform/serial_line.h"

namespace platform {
namespace {

struct ComPair {
  int driver = 0;  // COM number of the driver's port
  int caller = 0;  // COM number of the caller's end
};

bool PairFromEnvironment(ComPair* pair) {
  const char* text = std::getenv("VADIZOD_TEST_COM_PAIR");
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  pair->driver = static_cast<int>(std::strtol(text, &end, 10));
  if (end == nullptr || *end != ',') return false;
  pair->caller = static_cast<int>(std::strtol(end + 1, nullptr, 10));
  return pair->driver > 0 && pair->caller > 0;
}

std::wstring ComName(int number) { return L"\\\\.\\COM" + std::to_wstring(number); }

class HostSerialLineTest : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("VADIZOD_TEST_COM_PAIR") == nullptr) {
      GTEST_SKIP() << "no COM pair (tests/wine/null_modem.py maps one)";
    }
    ASSERT_TRUE(PairFromEnvironment(&pair_)) << "VADIZOD_TEST_COM_PAIR is not N,M";
    port_ = static_cast<uint16_t>(pair_.driver - 1);  // port n is COM<n + 1>
    caller_ = ::CreateFileW(ComName(pair_.caller).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(caller_, INVALID_HANDLE_VALUE)
        << "COM" << pair_.caller << " cannot be opened: error " << ::GetLastError();
    DCB line = {};
    line.DCBlength = sizeof line;
    ASSERT_TRUE(::GetCommState(caller_, &line));
    line.fBinary = TRUE;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    ASSERT_TRUE(::SetCommState(caller_, &line));
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    ASSERT_TRUE(::SetCommTimeouts(caller_, &timeouts));
    line_ = MakeHostSerialLine(
        "", [this](uint8_t byte) { screen_.push_back(static_cast<char>(byte)); });
  }
  void TearDown() override {
    line_.reset();
    if (caller_ != INVALID_HANDLE_VALUE) ::CloseHandle(caller_);
  }
  // What the driver has sent, as the caller receives it.
  std::string Received(size_t count) {
    std::string bytes;
    for (int tries = 0; tries < 4000 && bytes.size() < count; ++tries) {
      char buffer[256];
      DWORD got = 0;
      if (::ReadFile(caller_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
      } else {
        ::Sleep(1);
      }
    }
    return bytes;
  }
  // The caller sends bytes; returns once the driver's read-ahead sees one.
  uint16_t Send(const std::string& bytes) {
    DWORD written = 0;
    EXPECT_TRUE(
        ::WriteFile(caller_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    EXPECT_EQ(written, bytes.size());
    for (int tries = 0; tries < 4000; ++tries) {
      uint16_t next = line_->ReadAhead(port_);
      if (next != kNothingWaits) return next;
      ::Sleep(1);
    }
    return kNothingWaits;
  }

  ComPair pair_;
  uint16_t port_ = 0;
  HANDLE caller_ = INVALID_HANDLE_VALUE;
  std::string screen_;
  std::unique_ptr<SerialLine> line_;
};

TEST_F(HostSerialLineTest, NoDeviceNoDriver) {
  // COM<n + 1> with nothing behind it, and a port never opened
  const uint16_t unmapped = static_cast<uint16_t>(pair_.caller + 10);
  EXPECT_NE(line_->InitializeDriver(unmapped), kFossilSignature);
  EXPECT_EQ(line_->RequestStatus(port_) & kCarrierDetect, 0);
  EXPECT_EQ(line_->ReadAhead(port_), kNothingWaits);
  EXPECT_EQ(line_->TransmitWithWait(port_, 'x'), 0);
}

// Every byte value both ways, unchanged: 8 data bits without parity, no
// line-end translation, and XON/XOFF (11h, 13h) as data, not flow control.
TEST_F(HostSerialLineTest, BytesOutAndInRaw) {
  ASSERT_EQ(line_->InitializeDriver(port_), kFossilSignature);
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (char c : all) line_->TransmitWithWait(port_, static_cast<uint8_t>(c));
  EXPECT_EQ(Received(all.size()), all);

  EXPECT_EQ(Send(all), 0);
  std::string in;
  for (size_t i = 0; i < all.size(); ++i) {
    in.push_back(static_cast<char>(line_->ReceiveWithWait(port_)));
  }
  EXPECT_EQ(in, all);
  EXPECT_EQ(line_->ReadAhead(port_), kNothingWaits);
}

TEST_F(HostSerialLineTest, ReadAheadAndBreak) {
  ASSERT_EQ(line_->InitializeDriver(port_), kFossilSignature);
  // Read-ahead leaves the character in place; status says input waits.
  EXPECT_EQ(Send("xy\x03"), 'x');
  EXPECT_EQ(line_->ReadAhead(port_), 'x');
  EXPECT_NE(line_->RequestStatus(port_) & kInputWaits, 0);
  EXPECT_EQ(line_->ReceiveWithWait(port_), 'x');
  EXPECT_EQ(line_->ReadAhead(port_), 'y');
  // The Ctrl-C behind 'y' is reported once, and stays readable.
  EXPECT_NE(line_->BreakCheck(port_, kBreakCheckingOn), 0);
  EXPECT_EQ(line_->BreakCheck(port_, kBreakCheckingOn), 0);
  EXPECT_EQ(line_->ReceiveWithWait(port_), 'y');
  EXPECT_EQ(line_->ReceiveWithWait(port_), 0x03);
  line_->ScreenWrite('A');
  EXPECT_EQ(screen_, "A");
}

// The read time-outs return at once: with nothing received the read-ahead
// and the status answer (a read that waited would hang here), and the
// output empties once the caller has taken it.
TEST_F(HostSerialLineTest, ReadsReturnAtOnce) {
  ASSERT_EQ(line_->InitializeDriver(port_), kFossilSignature);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(line_->ReadAhead(port_), kNothingWaits);
  EXPECT_EQ(line_->RequestStatus(port_) & kInputWaits, 0);
  line_->TransmitWithWait(port_, 'z');
  EXPECT_EQ(Received(1), "z");
  uint16_t status = 0;
  for (int tries = 0; tries < 4000 && !(status & kOutputEmpty); ++tries) {
    status = line_->RequestStatus(port_);
    if (!(status & kOutputEmpty)) ::Sleep(1);
  }
  EXPECT_NE(status & kOutputEmpty, 0);
}

TEST_F(HostSerialLineTest, PurgeInput) {
  ASSERT_EQ(line_->InitializeDriver(port_), kFossilSignature);
  EXPECT_EQ(Send("abc"), 'a');
  line_->PurgeInputBuffer(port_);
  EXPECT_EQ(line_->ReadAhead(port_), kNothingWaits);
  line_->PurgeOutputBuffer(port_);
  EXPECT_EQ(Send("d"), 'd');  // the line still carries bytes after the purges
  line_->DeinitializeDriver(port_);
  EXPECT_EQ(line_->RequestStatus(port_), 0);
}

// The modem lines of a port that has none: the host's error is what the
// driver reports, no carrier and a refused DTR, never a carrier or success.
TEST_F(HostSerialLineTest, ModemLinesTheHostCannotGive) {
  std::unique_ptr<SerialHost> host = MakeSerialHost("");
  std::unique_ptr<SerialPort> port = host->OpenPort(port_);
  ASSERT_NE(port, nullptr) << "COM" << pair_.driver << ": error " << ::GetLastError();
  DWORD lines = 0;
  if (::GetCommModemStatus(caller_, &lines)) {
    GTEST_SKIP() << "this port has modem lines (a real port, not wine's pseudo-terminal)";
  }
  ::SetLastError(0);
  EXPECT_FALSE(port->Carrier());
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  for (bool raise : {false, true}) {
    ::SetLastError(0);
    EXPECT_FALSE(port->SetDtr(raise));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  }
  port.reset();

  // Through the driver: the status has no carrier, bytes still pass.
  ASSERT_EQ(line_->InitializeDriver(port_), kFossilSignature);
  EXPECT_EQ(line_->RequestStatus(port_) & kCarrierDetect, 0);
  line_->RaiseLowerDtr(port_, false);
  EXPECT_EQ(line_->TransmitWithWait(port_, 'q') & kCarrierDetect, 0);
  EXPECT_EQ(Received(1), "q");
}

}  // namespace
}  // namespace platform
