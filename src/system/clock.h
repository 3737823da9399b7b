// Wall time, monotonic time and the one blocking wait of the door.
#pragma once

#include <fcntl.h>
#include <poll.h>

#include <cstdint>
#include <span>

namespace lotmara {

struct WallTime {
  int year = 1980, month = 1, day = 1;  // month 1-12, day 1-31
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The door's only source of time and its only way to block. Tests replace it
// with a clock they drive; the real one reads the system clock and polls.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime Now() = 0;
  virtual int64_t MonotonicMs() = 0;
  // Blocks until one of fds is ready or ms milliseconds have passed (ms >= 0).
  virtual void Wait(std::span<pollfd> fds, int ms) = 0;
  // Blocks in the lock request cmd (F_OFD_SETLKW or F_SETLKW) for fl on fd
  // for at most ms milliseconds: 0 once the lock is set, -1 with errno
  // ETIMEDOUT when ms passed first, -1 with EINTR when a signal asked the
  // session to end, -1 with the request's errno when it failed. The lock is
  // granted the moment its holder lets go.
  virtual int LockWithin(int fd, int cmd, struct flock& fl, int ms) {
    return BlockingLockFor(fd, cmd, fl, ms);
  }

  // The kernel's blocking lock request, ended by a timer after ms.
  static int BlockingLockFor(int fd, int cmd, struct flock& fl, int ms);
};

class SystemClock final : public Clock {
 public:
  WallTime Now() override;
  int64_t MonotonicMs() override;
  void Wait(std::span<pollfd> fds, int ms) override;
};

// Seconds of the day, 0 to 86399.
inline int32_t SecondsOf(const WallTime& t) { return t.hour * 3600 + t.minute * 60 + t.second; }

}  // namespace lotmara
