// Fakes of the host for unit tests: a clock the test drives, a line whose far
// end the test holds, a keyboard the test types on, and a fixture that puts
// the door's global state back to a fresh start.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "system/clock.h"
#include "system/keyboard.h"
#include "system/line.h"

namespace lotmara::testing {

// A wall clock that moves only when the door waits or the test says so.
class FakeClock final : public Clock {
 public:
  WallTime Now() override;
  int64_t MonotonicMs() override { return monoMs_; }
  void Wait(std::span<pollfd> fds, int ms) override;
  // A lock wait blocks for real only briefly (realLockMs), then moves the
  // clock by the whole wait as if it had passed. beforeLockWait runs first
  // with the clock's time (a test lets another node go there).
  int LockWithin(int fd, int cmd, struct flock& fl, int ms) override;
  void Set(int year, int month, int day, int hour, int minute, int second);
  void Advance(int64_t ms);
  int waits = 0;  // how often the door blocked
  std::function<void(int64_t monotonicMs)> beforeLockWait;
  int realLockMs = 100;

 private:
  int64_t wallMs_ = 0;  // milliseconds since 1980-01-01 00:00 local
  int64_t monoMs_ = 1000000;
};

// The caller's end of a line. What the door sends collects in sent; what the
// test queues with Type arrives byte by byte.
class FakeLine final : public Line {
 public:
  struct State {
    std::string sent;
    std::deque<unsigned char> incoming;
    bool carrierLost = false;
    int sends = 0;  // how many Send calls (one per PrintAt)
    // Actions run just before the door reads typed byte number at (counted
    // from 0 by typedRead): another node at work while the caller types.
    std::vector<std::pair<std::size_t, std::function<void()>>> whileTyping;
    std::size_t typedRead = 0;
  };
  explicit FakeLine(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void Send(std::string_view bytes) override;
  int ReadChar() override;
  bool CharWaiting() override { return !state_->incoming.empty(); }
  bool CarrierLost() override { return state_->carrierLost; }
  void FlushInput() override { state_->incoming.clear(); }
  int PollFd() const override { return -1; }

 private:
  std::shared_ptr<State> state_;
};

// The sysop's keyboard: keys queued by the test, one per ReadKey.
class FakeKeyboard final : public Keyboard {
 public:
  std::deque<std::string> keys;
  std::string ReadKey() override;
  bool KeyWaiting() override { return !keys.empty(); }
  void Flush() override { keys.clear(); }
  int PollFd() const override { return -1; }
};

// Resets Session(), Caller(), the console model and the serial link; installs
// the fake clock (2026-12-22 10:00:00) and keyboard; runs each test in a fresh
// temporary directory. Tests that need a caller call ConnectCaller().
class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens the fake line as the caller's line and makes the session remote.
  void ConnectCaller(bool ansi = true);
  // A local session as LOCAL starts it, with the local display on.
  void LocalSession();
  // Queues bytes from the caller.
  void Type(const std::string& bytes);
  // What the door has sent to the caller since the last Take.
  std::string TakeSent();

  FakeClock clock;
  FakeKeyboard keyboard;
  std::shared_ptr<FakeLine::State> line = std::make_shared<FakeLine::State>();
  std::string dir;      // the test's working directory
  std::string oldDir;
};

}  // namespace lotmara::testing
