// Shared pieces of the fuzz targets: a fresh door state per input, a clock
// that gives up when the door would wait forever, and file helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/fakes.h"

namespace lotmara::fuzz {

// Thrown by the clock once a single input has made the door wait longer than
// any prompt or time-out of the door allows; the target treats it as the end
// of the input (the door kept waiting for keys that never came).
struct OutOfTime {};

// The fake clock, with a bound on how many waits one input may cost.
class BoundedClock final : public Clock {
 public:
  WallTime Now() override { return inner.Now(); }
  int64_t MonotonicMs() override { return inner.MonotonicMs(); }
  void Wait(std::span<pollfd> fds, int ms) override;
  lotmara::testing::FakeClock inner;
  int waits = 0;
  int maxWaits = 4000;  // a little over an hour of whole-second waits
};

// The host and records of one input: everything the door keeps between
// calls is back at a fresh start, the working directory (created once per
// process) is empty and current, and the fakes are installed.
struct FuzzState {
  BoundedClock clock;
  lotmara::testing::FakeKeyboard keyboard;
  std::shared_ptr<lotmara::testing::FakeLine::State> line;
  std::string dir;
};
FuzzState& Reset();
// The state of the current input, as Reset left it.
FuzzState& State();

// Opens the fake line as the caller's and makes the session remote (as the
// unit tests' ConnectCaller does).
void ConnectCaller(bool ansi);

// Writes bytes as the file name in the working directory.
void WriteFile(const std::string& name, std::string_view bytes);
std::string ReadFile(const std::string& name);
bool FileExists(const std::string& name);

// Stops the process with a message when an invariant of the door is broken,
// so libFuzzer records the input as a crash.
[[noreturn]] void Broken(const std::string& what);
inline void Check(bool ok, const std::string& what) {
  if (!ok) Broken(what);
}

}  // namespace lotmara::fuzz
