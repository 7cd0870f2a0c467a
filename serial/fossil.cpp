// The FOSSIL module's state, the character wait, the pause wait and the send
// loop, over the driver services of platform/serial_line.h.
#include "serial/fossil.h"

#include <memory>

#include "platform/program.h"

namespace {

constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kCtrlS = 0x13;
constexpr uint8_t kRemote = 1;
constexpr uint8_t kChecksOn = 1;
constexpr uint16_t kLastPort = 15;

// The module-wide state, all zero at program start.
struct FossilState {
  uint16_t port = 0;
  uint8_t remote = 0;       // exactly kRemote: a caller is on the line
  uint8_t break_check = 0;  // exactly kChecksOn: break and pause checks
  uint8_t last_char = 0;
  uint8_t last_scan = 0;
  uint8_t local_key = 0;
  uint8_t timed_out = 0;
  uint8_t carrier_lost = 0;
};

FossilState state;
platform::SerialLine* set_driver = nullptr;
std::unique_ptr<platform::SerialLine> host_driver;

bool Remote() { return state.remote == kRemote; }

bool HasCarrier(uint16_t status) { return (status & platform::kCarrierDetect) != 0; }

// Sets the three outcome flags of a character wait.
void WaitOutcome(uint8_t local_key, uint8_t timed_out, uint8_t carrier_lost) {
  state.local_key = local_key;
  state.timed_out = timed_out;
  state.carrier_lost = carrier_lost;
}

// How a wait for input ended.
enum class WaitEnd { kCarrierLost, kTimedOut, kKey, kCharacter };

// The wait of the pause and of WAITCHAR: polls without pause, as the driver's
// own waits do, until the carrier is lost (remote), the ticks are up, a key
// waits at the console or a character from the caller (remote); the key or
// character is left to the caller to take.
WaitEnd WaitForInput(platform::SerialLine& line, uint32_t ticks) {
  const uint32_t start = line.Ticks();
  for (;;) {
    platform::StopIfRequested();  // a stop signal ends the run inside a wait
    if (Remote() && !HasCarrier(line.RequestStatus(state.port))) return WaitEnd::kCarrierLost;
    if (fossil::TicksSince(start, line.Ticks()) >= ticks) return WaitEnd::kTimedOut;
    if (line.KeyboardPeek() != platform::kNothingWaits) return WaitEnd::kKey;
    if (Remote() && line.ReadAhead(state.port) != platform::kNothingWaits) {
      return WaitEnd::kCharacter;
    }
  }
}

// The pause of a send that met Ctrl-S: ends on carrier loss (noted), after
// 120 seconds, or on a key or a character from the caller, which is taken and
// thrown away.
void PauseWait() {
  platform::SerialLine& line = fossil::Driver();
  switch (WaitForInput(line, fossil::kPauseWaitTicks)) {
    case WaitEnd::kCarrierLost:
      state.carrier_lost = 1;
      return;
    case WaitEnd::kTimedOut:
      return;
    case WaitEnd::kKey:
      line.KeyboardReadWithWait();
      return;
    case WaitEnd::kCharacter:
      line.ReceiveWithWait(state.port);
      return;
  }
}

// Sends the bytes to the caller (when remote) and the local screen. Carrier
// loss on a transmit, or Ctrl-C/Ctrl-K with the break checks on, drops the
// rest; a waiting Ctrl-S pauses.
void SendLoop(const std::string& bytes) {
  platform::SerialLine& line = fossil::Driver();
  for (char c : bytes) {
    uint8_t byte = static_cast<uint8_t>(c);
    if (Remote() && !HasCarrier(line.TransmitWithWait(state.port, byte))) return;
    line.ScreenWrite(byte);
    if (state.break_check != kChecksOn) continue;
    if (line.BreakCheck(state.port, platform::kBreakCheckingOn) != 0) return;
    uint16_t next = Remote() ? line.ReadAhead(state.port) : line.KeyboardPeek();
    // The look leaves the character in place: the pause wait takes it.
    if (next != platform::kNothingWaits && (next & 0xFF) == kCtrlS) PauseWait();
  }
}

const std::string& TextOf(const FossilText& text) {
  static const std::string kEmpty;
  return text ? *text : kEmpty;
}

}  // namespace

namespace fossil {

void SetDriver(platform::SerialLine* driver) { set_driver = driver; }

platform::SerialLine& Driver() {
  if (set_driver != nullptr) return *set_driver;
  if (!host_driver) host_driver = platform::MakeHostSerialLine();
  return *host_driver;
}

void ResetState() { state = FossilState(); }

uint32_t TicksSince(uint32_t start, uint32_t now) {
  // The count restarts from 0 at midnight: a count below the start has
  // crossed it.
  if (now >= start) return now - start;
  return now + platform::kTicksPerDay - start;
}

}  // namespace fossil

void WAITCHAR() {
  platform::SerialLine& line = fossil::Driver();
  switch (WaitForInput(line, fossil::kCharWaitTicks)) {
    case WaitEnd::kCarrierLost:
      WaitOutcome(0, 0, 1);
      return;
    case WaitEnd::kTimedOut:
      WaitOutcome(0, 1, 0);
      return;
    case WaitEnd::kKey: {
      WaitOutcome(1, 0, 0);
      uint16_t key = line.KeyboardReadWithWait();
      state.last_scan = static_cast<uint8_t>(key >> 8);
      state.last_char = static_cast<uint8_t>(key & 0xFF);
      return;
    }
    case WaitEnd::kCharacter:
      WaitOutcome(0, 0, 0);
      state.last_char = static_cast<uint8_t>(line.ReceiveWithWait(state.port) & 0xFF);
      state.last_scan = 0;
      return;
  }
}

bool INITFOSS() {
  return fossil::Driver().InitializeDriver(state.port) == platform::kFossilSignature;
}

void DEINITFOSS() { fossil::Driver().DeinitializeDriver(state.port); }

bool CARRIER() { return HasCarrier(fossil::Driver().RequestStatus(state.port)); }

int FOSSTATUS() { return static_cast<int16_t>(fossil::Driver().RequestStatus(state.port)); }

void DTRUP() { fossil::Driver().RaiseLowerDtr(state.port, true); }

void DTRDOWN() { fossil::Driver().RaiseLowerDtr(state.port, false); }

void PURGEBUF() {
  fossil::Driver().PurgeInputBuffer(state.port);
  fossil::Driver().PurgeOutputBuffer(state.port);
}

void BREAKCHECK(bool on) {
  state.break_check = on ? kChecksOn : 0;
  fossil::Driver().BreakCheck(state.port, on ? platform::kBreakCheckingOn : 0);
}

bool CHARREADY() {
  platform::SerialLine& line = fossil::Driver();
  if (Remote() && line.ReadAhead(state.port) != platform::kNothingWaits) return true;
  return line.KeyboardPeek() != platform::kNothingWaits;
}

void BBSOUT(const FossilText& text) { SendLoop(TextOf(text)); }

void BBSLN(const FossilText& text) {
  SendLoop(TextOf(text));
  // The line end is a send of its own: it goes out even when the text's send
  // was stopped.
  SendLoop(std::string{static_cast<char>(kLineFeed), static_cast<char>(kCarriageReturn)});
}

void SETPORT(double port) {
  uint16_t value = fossil::Word(port);
  state.port = value > kLastPort ? 0 : value;
}

void SETREMOTE(double value) { state.remote = static_cast<uint8_t>(fossil::Word(value) & 0xFF); }

int LASTCHAR() { return state.last_char; }
int LASTSCAN() { return state.last_scan; }
int ISREMOTE() { return state.remote; }
int LOCALKEY() { return state.local_key; }
int TIMEDOUT() { return state.timed_out; }
int NOCARRIER() { return state.carrier_lost; }
