// The console keyboard: the pauses that a key may end. On a terminal the keys
// are read in non-canonical mode without echo; otherwise a pause is a sleep.
#ifndef VADIZOD_PLATFORM_KEYBOARD_H_
#define VADIZOD_PLATFORM_KEYBOARD_H_

namespace platform {

// The pause service, swappable so that tests can run a one-minute wait in a
// millisecond.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Waits up to seconds for a key and takes it. True when a key ended the
  // pause. Returns at once when a stop signal has arrived.
  virtual bool WaitKey(double seconds) = 0;
};

Keyboard& Keys();
void SetKeys(Keyboard* keys);  // nullptr restores the console's

inline bool WaitKey(double seconds) { return Keys().WaitKey(seconds); }

}  // namespace platform

#endif  // VADIZOD_PLATFORM_KEYBOARD_H_
