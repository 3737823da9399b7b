#include "system/clock.h"

#include <cerrno>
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
  if (ms < 0) ms = 0;
  int64_t until = MonotonicMs() + ms;
  for (;;) {
    int left = static_cast<int>(until - MonotonicMs());
    if (left < 0) left = 0;
    int n = poll(fds.data(), fds.size(), left);
    if (n >= 0 || errno != EINTR) return;
    // A signal (SIGHUP, SIGWINCH) woke us: let the caller look at the world again.
    return;
  }
}

}  // namespace lotmara
