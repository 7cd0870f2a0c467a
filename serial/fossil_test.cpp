// The FOSSIL module over the fake driver: the character wait's checks and
// flags, the two time-outs on the tick clock, carrier loss, the break and
// pause keys of a send, BBSLN's line end, SETPORT and SETREMOTE.
#include "serial/fossil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "serial/fake_serial_line.h"

namespace {

using Calls = std::vector<std::string>;

constexpr uint16_t kKeyA = 0x1E61;      // 'a'
constexpr uint16_t kKeyB = 0x3062;      // 'b'
constexpr uint16_t kKeyEnter = 0x1C0D;  // Enter
constexpr uint16_t kKeyCtrlS = 0x1F13;

class FossilTest : public testing::Test {
 protected:
  void SetUp() override {
    fossil::ResetState();
    fossil::SetDriver(&line);
  }
  void TearDown() override {
    fossil::SetDriver(nullptr);
    fossil::ResetState();
  }
  // A first wait that takes a key, so that later waits show what they keep.
  void TakeKey(uint16_t key) {
    line.keys.push_back(key);
    WAITCHAR();
    line.calls.clear();
    line.ports.clear();
  }
  void Flags(int local_key, int timed_out, int carrier_lost) {
    EXPECT_EQ(LOCALKEY(), local_key);
    EXPECT_EQ(TIMEDOUT(), timed_out);
    EXPECT_EQ(NOCARRIER(), carrier_lost);
  }

  FakeSerialLine line;
};

TEST_F(FossilTest, RemoteWaitChecksCarrierClockKeyboardThenPort) {
  SETREMOTE(1);
  TakeKey(kKeyA);
  EXPECT_EQ(LASTSCAN(), 0x1E);
  int looks = 0;
  line.after_call = [&](FakeSerialLine& l, const std::string& call) {
    if (call == "0Ch" && ++looks == 2) l.Arrive("x");
  };
  WAITCHAR();
  EXPECT_EQ(line.calls, (Calls{"tick", "03h", "tick", "0Dh", "0Ch", "03h", "tick", "0Dh", "0Ch",
                               "03h", "tick", "0Dh", "0Ch", "02h"}));
  Flags(0, 0, 0);
  EXPECT_EQ(LASTCHAR(), 'x');
  EXPECT_EQ(LASTSCAN(), 0);  // a character from the port has no scan code
}

TEST_F(FossilTest, LocalKeyIsServedBeforeThePort) {
  SETREMOTE(1);
  line.Arrive("y");
  line.keys.push_back(kKeyEnter);
  WAITCHAR();
  Flags(1, 0, 0);
  EXPECT_EQ(LASTCHAR(), 0x0D);
  EXPECT_EQ(LASTSCAN(), 0x1C);
  EXPECT_EQ(line.calls, (Calls{"tick", "03h", "tick", "0Dh", "0Eh"}));
  EXPECT_EQ(line.port_input.size(), 1u);  // the caller's character still waits
}

// SETREMOTE keeps the low 8 bits; only exactly 1 is remote. A local wait never
// looks at the port or the carrier, and ends by time-out here.
TEST_F(FossilTest, RemoteFlagValues) {
  struct Case {
    double value;
    int stored;
    bool remote;
  };
  for (const Case& c : {Case{0, 0, false}, Case{2, 2, false}, Case{1, 1, true}, Case{1.9, 1, true},
                        Case{257, 1, true}, Case{-255, 1, true}, Case{-1, 255, false}}) {
    SCOPED_TRACE(c.value);
    line = FakeSerialLine();
    line.carrier = false;
    line.Arrive("z");
    SETREMOTE(c.value);
    EXPECT_EQ(ISREMOTE(), c.stored);
    WAITCHAR();
    if (c.remote) {
      Flags(0, 0, 1);
      EXPECT_EQ(line.calls, (Calls{"tick", "03h"}));
    } else {
      Flags(0, 1, 0);
      EXPECT_TRUE(line.ports.empty());  // no port service at all
      EXPECT_EQ(line.Count("0Dh"), static_cast<int>(fossil::kCharWaitTicks) - 1);
      EXPECT_EQ(line.Count("tick"), line.Count("0Dh") + 2);
    }
  }
}

// The wait ends by time-out once 1092 ticks have passed, also across the
// midnight restart of the tick count; a key one tick earlier is still taken.
// A time-out keeps the last character and scan code.
TEST_F(FossilTest, CharWaitTimesOutAfter1092Ticks) {
  struct Case {
    uint32_t start;
    uint32_t key_at;  // ticks after the start
    bool timed_out;
  };
  for (const Case& c : {Case{100, 1091, false}, Case{100, 1092, true},
                        Case{platform::kTicksPerDay - 10, 1091, false},
                        Case{platform::kTicksPerDay - 10, 1092, true}}) {
    SCOPED_TRACE(testing::Message() << c.start << " +" << c.key_at);
    line = FakeSerialLine();
    fossil::ResetState();
    SETREMOTE(1);
    TakeKey(kKeyA);
    line.ticks = c.start;
    uint32_t key_tick = (c.start + c.key_at) % platform::kTicksPerDay;
    line.after_call = [&](FakeSerialLine& l, const std::string& call) {
      if (call == "tick" && l.last_tick == key_tick) l.keys.push_back(kKeyEnter);
    };
    WAITCHAR();
    if (c.timed_out) {
      Flags(0, 1, 0);
      EXPECT_EQ(LASTCHAR(), 'a');
      EXPECT_EQ(LASTSCAN(), 0x1E);
    } else {
      Flags(1, 0, 0);
      EXPECT_EQ(LASTCHAR(), 0x0D);
    }
  }
}

TEST_F(FossilTest, CarrierLossEndsTheWaitAndKeepsTheCharacter) {
  SETREMOTE(1);
  TakeKey(kKeyB);
  int looks = 0;
  line.after_call = [&](FakeSerialLine& l, const std::string& call) {
    if (call == "0Ch" && ++looks == 5) l.carrier = false;
  };
  WAITCHAR();
  Flags(0, 0, 1);
  EXPECT_EQ(LASTCHAR(), 'b');
  EXPECT_EQ(LASTSCAN(), 0x30);
  EXPECT_EQ(line.calls.back(), "03h");
}

TEST_F(FossilTest, HoldOnASecGoesToTheScreenOnlyWhileLocal) {
  BBSLN("Hold on a Sec!");
  EXPECT_EQ(line.screen, "Hold on a Sec!\n\r");
  EXPECT_EQ(line.Count("13h"), 16);
  EXPECT_EQ(line.calls.size(), 16u);
  EXPECT_TRUE(line.ports.empty());

  for (const FossilText& empty : {FossilText(""), FossilText(std::nullopt)}) {
    line = FakeSerialLine();
    BBSLN(empty);
    EXPECT_EQ(line.screen, "\n\r");
  }

  line = FakeSerialLine();
  SETREMOTE(1);
  BBSLN("Hi");
  EXPECT_EQ(line.transmitted, "Hi\n\r");
  EXPECT_EQ(line.screen, "Hi\n\r");
}

// A transmit whose status has lost carrier stops the send: that byte is not
// shown and the rest is dropped. BBSLN's line end is a send of its own.
TEST_F(FossilTest, CarrierLossEndsASend) {
  for (bool with_line_end : {false, true}) {
    line = FakeSerialLine();
    SETREMOTE(1);
    int sent = 0;
    line.after_call = [&](FakeSerialLine& l, const std::string& call) {
      if (call == "01h" && ++sent == 2) l.carrier = false;
    };
    if (with_line_end) {
      BBSLN("abcdef");
      EXPECT_EQ(line.transmitted, "abc\n");
    } else {
      BBSOUT("abcdef");
      EXPECT_EQ(line.transmitted, "abc");
    }
    EXPECT_EQ(line.screen, "ab");
  }
}

// With the break checks on, a Ctrl-C or Ctrl-K reported by 10h stops the
// send; the line end of BBSLN still goes out.
TEST_F(FossilTest, CtrlCAndCtrlKStopASend) {
  for (bool remote : {false, true}) {
    for (const char* key : {"\x03", "\x0B"}) {
      SCOPED_TRACE(testing::Message() << remote << " " << int{key[0]});
      line = FakeSerialLine();
      SETREMOTE(remote ? 1 : 0);
      BREAKCHECK(true);
      int shown = 0;
      line.after_call = [&](FakeSerialLine& l, const std::string& call) {
        if (call == "13h" && ++shown == 2) l.Arrive(key);
      };
      BBSLN("abcdef");
      EXPECT_EQ(line.screen, "ab\n\r");
      EXPECT_EQ(line.transmitted, remote ? "ab\n\r" : "");
      EXPECT_EQ(line.break_flags, std::vector<uint8_t>(5, platform::kBreakCheckingOn));
    }
  }
}

TEST_F(FossilTest, BreakChecksOffMakeNoChecks) {
  BREAKCHECK(true);
  BREAKCHECK(false);
  EXPECT_EQ(line.break_flags, (std::vector<uint8_t>{1, 0}));
  line.calls.clear();
  line.Arrive("\x03");
  line.keys.push_back(kKeyCtrlS);
  BBSOUT("abc");
  EXPECT_EQ(line.screen, "abc");
  EXPECT_EQ(line.calls, (Calls{"13h", "13h", "13h"}));
}

// A Ctrl-S looked at after a byte starts the pause wait, which takes it as
// its ending character. When remote, a waiting local key ends the pause
// first and the Ctrl-S is met again after the next byte.
TEST_F(FossilTest, CtrlSPausesASend) {
  BREAKCHECK(true);
  line.keys.push_back(kKeyCtrlS);
  BBSOUT("ab");
  EXPECT_EQ(line.screen, "ab");
  EXPECT_TRUE(line.keys.empty());
  EXPECT_EQ(line.Count("0Eh"), 1);

  line = FakeSerialLine();
  SETREMOTE(1);
  line.Arrive("\x13");
  line.keys = {kKeyA, kKeyB};
  BBSOUT("xyz");
  EXPECT_EQ(line.screen, "xyz");
  EXPECT_EQ(line.Count("0Eh"), 2);
  EXPECT_EQ(line.Count("02h"), 1);
  EXPECT_TRUE(line.port_input.empty());
  EXPECT_TRUE(line.keys.empty());
}

// The pause wait ends at the latest 2184 ticks after it began; a key one
// tick earlier ends it and is taken. (The Ctrl-S is taken away by the test
// as the pause begins, so the pause has to wait.)
TEST_F(FossilTest, PauseWaitTimesOutAfter2184Ticks) {
  for (uint32_t key_at : {2183u, 2184u}) {
    SCOPED_TRACE(key_at);
    line = FakeSerialLine();
    line.ticks = platform::kTicksPerDay - 1000;  // crosses midnight too
    BREAKCHECK(true);
    line.keys.push_back(kKeyCtrlS);
    uint32_t start = 0;
    bool pausing = false;
    line.after_call = [&](FakeSerialLine& l, const std::string& call) {
      if (call != "tick") return;
      if (!pausing) {
        pausing = true;
        start = l.last_tick;
        l.keys.clear();
      } else if (fossil::TicksSince(start, l.last_tick) == key_at) {
        l.keys.push_back(kKeyA);
      }
    };
    BBSOUT("ab");
    EXPECT_EQ(line.screen, "ab");
    EXPECT_EQ(line.Count("tick"), 1 + static_cast<int>(std::min(key_at, 2184u)));
    EXPECT_EQ(line.keys.size(), key_at == 2184u ? 1u : 0u);
    Flags(0, 0, 0);
  }
}

// Carrier lost in a pause sets the carrier-lost flag and leaves the others;
// the next byte's transmit then ends the send.
TEST_F(FossilTest, CarrierLossInAPause) {
  SETREMOTE(1);
  TakeKey(kKeyA);
  line.carrier = true;
  line.ticks = 0;
  line.tick_step = 600;
  WAITCHAR();  // times out after two readings of the clock
  Flags(0, 1, 0);
  line = FakeSerialLine();
  BREAKCHECK(true);
  line.Arrive("\x13");
  line.after_call = [&](FakeSerialLine& l, const std::string& call) {
    if (call == "tick") l.carrier = false;
  };
  BBSOUT("ab");
  EXPECT_EQ(line.transmitted, "ab");
  EXPECT_EQ(line.screen, "a");
  Flags(0, 1, 1);
}

TEST_F(FossilTest, PortNumbers) {
  struct Case {
    double value;
    uint16_t port;
  };
  for (const Case& c : {Case{15, 15}, Case{16, 0}, Case{-1, 0}, Case{3.7, 3}, Case{65551, 15},
                        Case{-65521, 15}, Case{0, 0}}) {
    SCOPED_TRACE(c.value);
    SETPORT(7);
    SETPORT(c.value);
    line.ports.clear();
    INITFOSS();
    EXPECT_EQ(line.ports, std::vector<uint16_t>{c.port});
  }
}

TEST_F(FossilTest, DriverServices) {
  SETPORT(2);
  EXPECT_TRUE(INITFOSS());
  line.driver_present = false;
  EXPECT_FALSE(INITFOSS());
  DEINITFOSS();
  line.status_bits = 0xE008;
  EXPECT_TRUE(CARRIER());
  EXPECT_EQ(FOSSTATUS(), -8056);  // E088h
  line.carrier = false;
  EXPECT_FALSE(CARRIER());
  EXPECT_EQ(FOSSTATUS(), -8184);  // E008h
  DTRUP();
  DTRDOWN();
  EXPECT_EQ(line.dtr, (std::vector<int>{1, 0}));
  line.calls.clear();
  PURGEBUF();
  EXPECT_EQ(line.calls, (Calls{"0Ah", "09h"}));
  EXPECT_EQ(line.ports, std::vector<uint16_t>(line.ports.size(), 2));
}

TEST_F(FossilTest, CharReadyLooksWithoutTaking) {
  struct Case {
    bool remote;
    const char* port;
    bool key;
    bool ready;
    Calls calls;
  };
  for (const Case& c :
       {Case{true, "p", false, true, {"0Ch"}}, Case{true, "", true, true, {"0Ch", "0Dh"}},
        Case{true, "", false, false, {"0Ch", "0Dh"}}, Case{false, "p", false, false, {"0Dh"}},
        Case{false, "", true, true, {"0Dh"}}}) {
    line = FakeSerialLine();
    SETREMOTE(c.remote ? 1 : 0);
    line.Arrive(c.port);
    if (c.key) line.keys.push_back(kKeyA);
    EXPECT_EQ(CHARREADY(), c.ready);
    EXPECT_EQ(line.calls, c.calls);
    EXPECT_EQ(line.port_input.size() + line.keys.size(), c.key || *c.port ? 1u : 0u);
  }
}

// Without a driver set, the module talks to the host's ports, made once: a
// port with no device behind it (the fifteenth, on a test machine) has no
// driver and no carrier.
TEST(FossilHostTest, TheHostsPortsServeWhenNoDriverIsSet) {
  fossil::ResetState();
  fossil::SetDriver(nullptr);
  SETPORT(15);
  EXPECT_FALSE(INITFOSS());
  EXPECT_FALSE(CARRIER());
  EXPECT_EQ(&fossil::Driver(), &fossil::Driver());
  fossil::ResetState();
}

}  // namespace
