#include "system/clock.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "system/file_ops.h"
#include "system/line.h"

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

namespace {

void OnLockTimer(int) {}

// The signal that ends a lock request: installed once, without SA_RESTART,
// so that the blocked fcntl returns EINTR.
int LockTimerSignal() {
  static const int signal = [] {
    struct sigaction sa {};
    sa.sa_handler = OnLockTimer;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGRTMIN, &sa, nullptr);
    return SIGRTMIN;
  }();
  return signal;
}

timespec FromMs(int64_t ms) {
  return timespec{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
}

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int Clock::BlockingLockFor(int fd, int cmd, struct flock& fl, int ms) {
  if (ms < 1) ms = 1;
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = LockTimerSignal();
  ev._sigev_un._tid = gettid();  // this thread, the one blocked in fcntl
  timer_t timer{};
  if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) return -1;
  // The timer fires at the deadline and every 10 ms after it, so a firing
  // that lands just before the request starts to block is followed by one
  // that ends it.
  itimerspec firing{};
  firing.it_value = FromMs(ms);
  firing.it_interval = FromMs(10);
  const int64_t deadline = NowMs() + ms;
  int result = -1;
  if (timer_settime(timer, 0, &firing, nullptr) == 0) {
    for (;;) {
      if (Ops().fcntlLock(fd, cmd, &fl) == 0) {
        result = 0;
        break;
      }
      if (errno != EINTR) break;
      // A signal that ends the session ends the wait too (errno EINTR), so
      // the door can end at once; the timer, or any other signal, waits on.
      if (HangupSignalled()) break;
      if (NowMs() >= deadline) {
        errno = ETIMEDOUT;
        break;
      }
    }
  }
  const int err = errno;
  timer_delete(timer);
  errno = err;
  return result;
}

void SystemClock::Wait(std::span<pollfd> fds, int ms) {
  // A signal (SIGHUP, SIGWINCH) ends the wait early: the caller looks again.
  poll(fds.data(), fds.size(), ms < 0 ? 0 : ms);
}

}  // namespace lotmara
