// Loopback sockets for the tests of socket lines: a listener on a free port,
// a connected pair, and the caller's raw end of a socket a host relays.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "vterm_screen.h"

namespace lotmara::testing {

// A loopback TCP listener on a free port.
struct Listener {
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // Whether a connection waits to be accepted.
  bool Pending() const;
  int Accept() const;
  int fd = -1;
  int port = 0;
};

// A loopback TCP connection: {the host's end, the end handed to the door};
// {-1, -1} when it cannot be made.
std::pair<int, int> LoopbackPair();

// The caller's end of a socket, as a host that has done the telnet itself
// relays it: raw bytes, read into a code page 437 screen that answers the
// door's questions. Owns the descriptor.
class RawCaller {
 public:
  explicit RawCaller(int fd) : fd_(fd) {}
  ~RawCaller() { Close(); }
  RawCaller(const RawCaller&) = delete;
  RawCaller& operator=(const RawCaller&) = delete;
  // Reads what has arrived into the screen and sends the screen's answers.
  void Drain();
  void Send(std::string_view bytes);
  // The host hangs up.
  void Close();
  VtermScreen screen{25, 80, VtermScreen::Charset::kCp437};
  std::string bytes;  // every byte received

 private:
  int fd_;
};

}  // namespace lotmara::testing
