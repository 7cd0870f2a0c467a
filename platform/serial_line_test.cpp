// The serial driver's own logic over a scripted host: the look-ahead and its
// limit, the break report, what each service gives the port, the status word,
// the key queue and the tick count. The host's ports themselves are tested by
// serial_line_posix_test.cpp.
#include "platform/serial_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/screen.h"
#include "platform/serial_host.h"

namespace platform {
namespace {

constexpr uint16_t kPort = 1;

// What the scripted port holds and what was done to it; it outlives the port
// object, so that a test sees its close.
struct Line {
  std::deque<uint8_t> arriving;  // received, not yet read by the driver
  std::deque<uint8_t> on_wait;   // arrives when the driver waits for input
  std::string written;
  std::vector<std::string> calls;  // "purge output", "dtr 0", ...
  bool carrier = true;
  bool output_empty = true;
  int opens = 0;
  bool closed = false;
};

class ScriptedPort : public SerialPort {
 public:
  explicit ScriptedPort(Line& line) : line_(line) {}
  ~ScriptedPort() override { line_.closed = true; }

  size_t Read(uint8_t* bytes, size_t size) override {
    size_t got = std::min(size, line_.arriving.size());
    std::copy_n(line_.arriving.begin(), got, bytes);
    line_.arriving.erase(line_.arriving.begin(), line_.arriving.begin() + got);
    return got;
  }
  bool WaitForInput() override {
    line_.calls.push_back("wait");
    if (line_.on_wait.empty()) return false;
    line_.arriving.push_back(line_.on_wait.front());
    line_.on_wait.pop_front();
    return true;
  }
  void Write(uint8_t byte) override { line_.written.push_back(static_cast<char>(byte)); }
  void PurgeOutput() override { line_.calls.push_back("purge output"); }
  void PurgeInput() override {
    line_.calls.push_back("purge input");
    line_.arriving.clear();
  }
  bool SetDtr(bool raise) override {
    line_.calls.push_back(raise ? "dtr 1" : "dtr 0");
    return true;
  }
  bool OutputEmpty() override { return line_.output_empty; }
  bool Carrier() override { return line_.carrier; }

 private:
  Line& line_;
};

// Port kPort only; keys typed come in one at a time, and each wait for keys
// brings the next of keys_on_wait.
class ScriptedHost : public SerialHost {
 public:
  ScriptedHost(Line& line, std::deque<uint16_t>& typed, std::deque<uint16_t>& on_wait)
      : line_(line), typed_(typed), on_wait_(on_wait) {}

  std::unique_ptr<SerialPort> OpenPort(uint16_t port) override {
    if (port != kPort) return nullptr;
    ++line_.opens;
    line_.closed = false;
    return std::make_unique<ScriptedPort>(line_);
  }
  void ReadKeys(std::deque<uint16_t>& keys) override {
    keys.insert(keys.end(), typed_.begin(), typed_.end());
    typed_.clear();
  }
  bool WaitForKeys() override {
    if (on_wait_.empty()) return false;
    typed_.push_back(on_wait_.front());
    on_wait_.pop_front();
    return true;
  }

 private:
  Line& line_;
  std::deque<uint16_t>& typed_;
  std::deque<uint16_t>& on_wait_;
};

class SerialLineTest : public testing::Test {
 protected:
  void SetUp() override {
    serial_ = MakeSerialLine(std::make_unique<ScriptedHost>(line_, typed_, keys_on_wait_),
                             [this](uint8_t byte) { screen_.push_back(static_cast<char>(byte)); });
  }
  void Arrive(const std::string& bytes) {
    line_.arriving.insert(line_.arriving.end(), bytes.begin(), bytes.end());
  }

  Line line_;
  std::deque<uint16_t> typed_;
  std::deque<uint16_t> keys_on_wait_;
  std::string screen_;
  std::unique_ptr<SerialLine> serial_;
};

TEST_F(SerialLineTest, PortNotOpenAnswersNothingAndTouchesNothing) {
  Arrive("x");
  EXPECT_EQ(serial_->InitializeDriver(kPort + 1), 0);  // the host has no such port
  for (uint16_t port : {kPort, static_cast<uint16_t>(kPort + 1)}) {
    EXPECT_EQ(serial_->TransmitWithWait(port, 'a'), 0);
    EXPECT_EQ(serial_->ReceiveWithWait(port), 0);
    EXPECT_EQ(serial_->RequestStatus(port), 0);
    EXPECT_EQ(serial_->ReadAhead(port), kNothingWaits);
    EXPECT_EQ(serial_->BreakCheck(port, kBreakCheckingOn), 0);
    serial_->RaiseLowerDtr(port, false);
    serial_->PurgeOutputBuffer(port);
    serial_->PurgeInputBuffer(port);
    serial_->DeinitializeDriver(port);
  }
  EXPECT_EQ(line_.opens, 0);
  EXPECT_EQ(line_.written, "");
  EXPECT_TRUE(line_.calls.empty());
  EXPECT_EQ(line_.arriving.size(), 1u);
}

TEST_F(SerialLineTest, StartOnceStopCloses) {
  EXPECT_EQ(serial_->InitializeDriver(kPort), kFossilSignature);
  EXPECT_EQ(serial_->InitializeDriver(kPort), kFossilSignature);
  EXPECT_EQ(line_.opens, 1);
  Arrive("ab");
  EXPECT_EQ(serial_->ReadAhead(kPort), 'a');
  serial_->DeinitializeDriver(kPort);
  EXPECT_TRUE(line_.closed);
  EXPECT_EQ(serial_->RequestStatus(kPort), 0);
  // Started again, the port starts with an empty look-ahead: what the old
  // one held went with it.
  EXPECT_EQ(serial_->InitializeDriver(kPort), kFossilSignature);
  EXPECT_EQ(line_.opens, 2);
  EXPECT_EQ(serial_->ReadAhead(kPort), kNothingWaits);
}

TEST_F(SerialLineTest, LookAheadAndBreakReport) {
  ASSERT_EQ(serial_->InitializeDriver(kPort), kFossilSignature);
  Arrive("xy\x03z");
  EXPECT_EQ(serial_->ReadAhead(kPort), 'x');
  EXPECT_EQ(serial_->ReadAhead(kPort), 'x');  // left in place
  // The Ctrl-C behind x and y is reported at once, once, and stays readable.
  EXPECT_EQ(serial_->BreakCheck(kPort, kBreakCheckingOn), 1);
  EXPECT_EQ(serial_->BreakCheck(kPort, kBreakCheckingOn), 0);
  std::string received;
  for (int i = 0; i < 4; ++i)
    received.push_back(static_cast<char>(serial_->ReceiveWithWait(kPort)));
  EXPECT_EQ(received, "xy\x03z");
  Arrive("\x0B");
  EXPECT_EQ(serial_->BreakCheck(kPort, 0), 1);

  // Receive waits on the port until a byte comes, and gives up when the line
  // says none can.
  line_.calls.clear();
  line_.on_wait = {'q'};
  EXPECT_EQ(serial_->ReceiveWithWait(kPort), 0x0B);
  EXPECT_EQ(serial_->ReceiveWithWait(kPort), 'q');
  EXPECT_EQ(serial_->ReceiveWithWait(kPort), 0);
  EXPECT_EQ(line_.calls, (std::vector<std::string>{"wait", "wait"}));
}

TEST_F(SerialLineTest, LookAheadHoldsAtMost4096BytesTheRestWaitsInThePort) {
  ASSERT_EQ(serial_->InitializeDriver(kPort), kFossilSignature);
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  bytes[4500] = '\x03';
  Arrive(bytes);
  EXPECT_EQ(serial_->ReadAhead(kPort), 'a');
  EXPECT_EQ(line_.arriving.size(), 5000u - 4096u);
  // The Ctrl-C still in the port is not seen until the look-ahead reaches it.
  EXPECT_EQ(serial_->BreakCheck(kPort, kBreakCheckingOn), 0);
  std::string received;
  for (size_t i = 0; i < bytes.size(); ++i) {
    received.push_back(static_cast<char>(serial_->ReceiveWithWait(kPort)));
  }
  EXPECT_EQ(received, bytes);
  EXPECT_EQ(serial_->BreakCheck(kPort, kBreakCheckingOn), 1);
}

TEST_F(SerialLineTest, StatusWord) {
  ASSERT_EQ(serial_->InitializeDriver(kPort), kFossilSignature);
  struct Case {
    bool carrier, output_empty;
    std::string arriving;
    uint16_t status;
  };
  const uint16_t base = kAlwaysSet | kOutputRoom;
  for (const Case& c : std::vector<Case>{
           {false, false, "", base},
           {true, false, "", base | kCarrierDetect},
           {false, true, "", base | kOutputEmpty},
           {true, true, "k", base | kCarrierDetect | kOutputEmpty | kInputWaits},
       }) {
    line_.carrier = c.carrier;
    line_.output_empty = c.output_empty;
    Arrive(c.arriving);
    EXPECT_EQ(serial_->RequestStatus(kPort), c.status) << c.carrier << c.output_empty;
  }
  // A transmit sends the byte and answers the status after it.
  line_.carrier = false;
  EXPECT_EQ(serial_->TransmitWithWait(kPort, 'o'), base | kOutputEmpty | kInputWaits);
  EXPECT_EQ(line_.written, "o");
}

TEST_F(SerialLineTest, PurgesAndDtrReachThePort) {
  ASSERT_EQ(serial_->InitializeDriver(kPort), kFossilSignature);
  Arrive("abc");
  EXPECT_EQ(serial_->ReadAhead(kPort), 'a');
  Arrive("def");
  serial_->PurgeOutputBuffer(kPort);
  EXPECT_EQ(serial_->ReadAhead(kPort), 'a');  // output purge leaves the input
  serial_->PurgeInputBuffer(kPort);           // the look-ahead and the port's own
  EXPECT_EQ(serial_->ReadAhead(kPort), kNothingWaits);
  EXPECT_EQ(serial_->RequestStatus(kPort) & kInputWaits, 0);
  serial_->RaiseLowerDtr(kPort, false);
  serial_->RaiseLowerDtr(kPort, true);
  EXPECT_EQ(line_.calls,
            (std::vector<std::string>{"purge output", "purge input", "dtr 0", "dtr 1"}));
}

TEST_F(SerialLineTest, KeysAndScreen) {
  EXPECT_EQ(serial_->KeyboardPeek(), kNothingWaits);
  typed_ = {0x1E61, 0x1C0D};
  EXPECT_EQ(serial_->KeyboardPeek(), 0x1E61);
  EXPECT_EQ(serial_->KeyboardPeek(), 0x1E61);  // left in the queue
  EXPECT_EQ(serial_->KeyboardReadWithWait(), 0x1E61);
  EXPECT_EQ(serial_->KeyboardReadWithWait(), 0x1C0D);
  keys_on_wait_ = {0x011B};
  EXPECT_EQ(serial_->KeyboardReadWithWait(), 0x011B);  // after a wait
  EXPECT_EQ(serial_->KeyboardReadWithWait(), 0);       // no key can come
  serial_->ScreenWrite('A');
  serial_->ScreenWrite(0x1B);
  EXPECT_EQ(screen_, "A\x1B");
}

// Without a writer of its own, the driver writes the local side's bytes with
// the screen's raw writer: off a terminal, after the text the screen holds
// back (a counter rewritten in place), so that the transcript keeps the order.
TEST(SerialLineScreenTest, TheScreensWriterKeepsTheBytesInTheirPlace) {
  if (ConsoleOutputStart()) GTEST_SKIP() << "standard output is a terminal";
  Line line;
  std::deque<uint16_t> typed, on_wait;
  std::unique_ptr<SerialLine> serial =
      MakeSerialLine(std::make_unique<ScriptedHost>(line, typed, on_wait), nullptr);
  ScreenFlush();  // what earlier tests left held back
  testing::internal::CaptureStdout();
  ScreenSay(2, 1, "1");
  ScreenSay(2, 1, "2");
  for (char c : std::string("Hold on a sec\n")) serial->ScreenWrite(static_cast<uint8_t>(c));
  ScreenLine("after");
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string("2") + kConsoleLineEnd + "Hold on a sec\n" + "after" + kConsoleLineEnd);
}

class MillisClock : public Clock {
 public:
  LocalTime Now() override { return {}; }
  int64_t MonotonicMillis() override { return millis; }
  int64_t millis = 0;
};

TEST_F(SerialLineTest, TicksAtTheTimersRateRestartingAfterADay) {
  MillisClock clock;
  SetClock(&clock);
  struct Case {
    int64_t millis;
    uint32_t ticks;
  };
  for (const Case& c : std::vector<Case>{
           {0, 0},
           {54, 0},
           {55, 1},
           {1000, 18},
           {3600000, 65543},
           {86399853, kTicksPerDay - 1},
           {86399854, 0},
           {86400000 + 1000, 20},
       }) {
    clock.millis = c.millis;
    EXPECT_EQ(serial_->Ticks(), c.ticks) << c.millis;
  }
  SetClock(nullptr);
}

}  // namespace
}  // namespace platform
