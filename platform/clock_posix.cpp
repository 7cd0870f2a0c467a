// The host's clock: local time of day and date, and a monotonic clock.
#include <time.h>

#include <cstdio>

#include "platform/clock.h"

namespace platform {
namespace {

struct tm LocalNow() {
  time_t t = ::time(nullptr);
  struct tm local;
  ::localtime_r(&t, &local);
  return local;
}

class HostClock : public Clock {
 public:
  LocalTime Now() override {
    struct tm t = LocalNow();
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    // tm_mon counts from 0 and tm_year from 1900: 11 and 99 become month 12 of 1999.
    return {t.tm_mday, t.tm_mon + 1, text, t.tm_year + 1900};
  }
  int64_t MonotonicMillis() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Both parts are whole numbers and the division drops the rest: 2 s and 1999999 ns give 2001.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
};

HostClock g_host_clock;
Clock* g_clock = nullptr;

}  // namespace

Clock& Time() { return g_clock ? *g_clock : g_host_clock; }
// Only the pointer is kept, so the clock must outlive its use here.
void SetClock(Clock* clock) { g_clock = clock; }

}  // namespace platform
