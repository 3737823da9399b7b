#include "system/clock.h"

#include <ctime>

namespace lotmara {

WallTime SystemClock::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return WallTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min,         local.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
}

int64_t SystemClock::MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SystemClock::Wait(std::span<pollfd> fds, int ms) {
  // A signal (SIGHUP, SIGWINCH) ends the wait early: the caller looks again.
  poll(fds.data(), fds.size(), ms < 0 ? 0 : ms);
}

}  // namespace lotmara
