// The host's clock on Windows: local time of day and date, and the tick
// count of the system since it started, which never goes back.
#include <windows.h>

#include <cstdio>

#include "platform/clock.h"

namespace platform {
namespace {

class HostClock : public Clock {
 public:
  LocalTime Now() override {
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond);
    return {t.wDay, t.wMonth, text, t.wYear};
  }
  int64_t MonotonicMillis() override { return static_cast<int64_t>(::GetTickCount64()); }
};

HostClock g_host_clock;
Clock* g_clock = nullptr;

}  // namespace

Clock& Time() { return g_clock ? *g_clock : g_host_clock; }
void SetClock(Clock* clock) { g_clock = clock; }

}  // namespace platform
