// The clock: time of day as the system's time text, day of the month, month,
// and a monotonic tick count. Swappable so tests can cross midnight at will.
#ifndef VADIZOD_PLATFORM_CLOCK_H_
#define VADIZOD_PLATFORM_CLOCK_H_

#include <cstdint>
#include <string>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // "HH:MM:SS", 24-hour local time.
  virtual std::string TimeText() = 0;
  virtual int DayOfMonth() = 0;  // 1..31
  virtual int Month() = 0;       // 1..12
  // Milliseconds of a monotonic clock (never goes back).
  virtual int64_t MonotonicMillis() = 0;
};

Clock& Time();
void SetClock(Clock* clock);  // nullptr restores the host's

}  // namespace platform

#endif  // VADIZOD_PLATFORM_CLOCK_H_
