// The clock: the local date and time of day (the system's time text), read
// together, and a monotonic tick count. Swappable so tests can cross midnight at will.
#ifndef VADIZOD_PLATFORM_CLOCK_H_
#define VADIZOD_PLATFORM_CLOCK_H_

#include <cstdint>
#include <string>

namespace platform {

// One reading of the local date and time: the parts of a text that shows the
// date and the time come from one moment, never from two readings that a
// midnight may fall between.
struct LocalTime {
  int day = 1;            // of the month, 1..31
  int month = 1;          // 1..12
  std::string time_text;  // "HH:MM:SS", 24-hour clock
  int year = 0;           // four digits; 0 from a clock that does not tell it
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  // The time of day of a reading of its own.
  std::string TimeText() { return Now().time_text; }
  // Milliseconds of a monotonic clock (never goes back).
  virtual int64_t MonotonicMillis() = 0;
};

Clock& Time();
void SetClock(Clock* clock);  // nullptr restores the host's

}  // namespace platform

#endif  // VADIZOD_PLATFORM_CLOCK_H_
