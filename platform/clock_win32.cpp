// The host's clock on Windows: local time of day and date, and the tick
// count of the system since it started, which never goes back.
#include <windows.h>

#include <cstdio>

#include "platform/clock.h"

namespace platform {
namespace {

SYSTEMTIME Now() {
  SYSTEMTIME local;
  ::GetLocalTime(&local);
  return local;
}

class HostClock : public Clock {
 public:
  std::string TimeText() override {
    SYSTEMTIME t = Now();
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond);
    return text;
  }
  int DayOfMonth() override { return Now().wDay; }
  int Month() override { return Now().wMonth; }
  int64_t MonotonicMillis() override { return static_cast<int64_t>(::GetTickCount64()); }
};

HostClock g_host_clock;
Clock* g_clock = nullptr;

}  // namespace

Clock& Time() { return g_clock ? *g_clock : g_host_clock; }
void SetClock(Clock* clock) { g_clock = clock; }

}  // namespace platform
