// DOOR32.SYS as today's hosts write it: a caller on standard I/O with comm
// type 0, a caller on an inherited socket with comm type 2, the time limit as
// the host wrote it, and the drop file left as it was.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/door_files.h"
#include "support/door_walk.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

constexpr const char* kBoard = "Test Board";
constexpr int kSocketFd = 5;

PtyDoor::Launch DoorLaunch() {
  PtyDoor::Launch launch;
  launch.program = kDoorBinary;
  launch.args = {"AUCTION.CFG"};
  return launch;
}

// A host running the door on the caller's pty writes comm type 0 and no handle.
TEST(Door32Test, CommTypeZeroWithTheCallerOnStandardIo) {
  PtyDoor door;
  const std::string drop = Door32Sys(0, -1, 45);
  door.WriteFile("AUCTION.CFG", Door32Config(kBoard));
  door.WriteFile("DOOR32.SYS", drop);
  PtyDoor::Launch launch = DoorLaunch();
  launch.line = PtyDoor::LineMode::kStdio;
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  ASSERT_NO_FATAL_FAILURE(WalkToMainMenu(door, true, kBoard));
  ExpectMainMenu(door.LineScreen(), kBoard);
  if (HasFailure()) ADD_FAILURE() << door.Describe();
  EXPECT_EQ(QuitFromMainMenu(door, true, kBoard), 0) << door.Describe();
  EXPECT_EQ(door.ReadFile("DOOR32.SYS"), drop);
}

// The caller's end of a socket pair, read into a code page 437 screen.
class SocketCaller {
 public:
  explicit SocketCaller(int fd) : fd_(fd) {}
  ~SocketCaller() { close(fd_); }
  void Drain() {
    char buf[4096];
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      screen.Feed(std::string_view(buf, static_cast<size_t>(n)));
      received += static_cast<size_t>(n);
    }
    Send(screen.TakeReplies());  // the terminal answers the door's queries
  }
  void Send(std::string_view bytes) {
    if (bytes.empty()) return;
    EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  VtermScreen screen{25, 80, VtermScreen::Charset::kCp437};
  size_t received = 0;

 private:
  int fd_;
};

// A host passing the caller's socket writes comm type 2 and its number; this
// one writes the time limit in seconds, which the door shows as written.
TEST(Door32Test, CommTypeTwoUsesTheInheritedSocketAndShowsTheLimitAsWritten) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  SocketCaller caller(pair[0]);
  PtyDoor door;
  const std::string drop = Door32Sys(2, kSocketFd, 3600);
  door.WriteFile("AUCTION.CFG", Door32Config(kBoard));
  door.WriteFile("DOOR32.SYS", drop);
  PtyDoor::Launch launch = DoorLaunch();
  launch.args.insert(launch.args.begin(), "--view");  // the sysop watches beside the socket
  launch.inherit = {{pair[1], kSocketFd}};
  bool started = door.Start(launch);
  close(pair[1]);
  ASSERT_TRUE(started) << door.Failure();

  VtermScreen& screen = caller.screen;
  auto wait = [&](const std::function<bool()>& done) {
    return door.WaitFor([&] {
      caller.Drain();
      return done();
    }, kDoorWaitMs);
  };
  auto settle = [&] {  // until the caller's end has had no output for a while
    size_t seen = caller.received;
    auto since = std::chrono::steady_clock::now();
    return wait([&] {
      auto now = std::chrono::steady_clock::now();
      if (caller.received != seen) {
        seen = caller.received;
        since = now;
      }
      return now - since >= std::chrono::milliseconds(kDoorQuietMs);
    });
  };
  auto describe = [&] { return door.Describe() + "--- caller's socket ---\n" + screen.Dump(); };

  ASSERT_TRUE(wait([&] { return screen.Contains("to Continue"); })) << describe();
  ASSERT_TRUE(settle()) << describe();
  caller.Send("\r");
  ASSERT_TRUE(wait([&] { return screen.Contains("   either expressed or implied."); })) << describe();
  ASSERT_TRUE(settle()) << describe();
  caller.Send("\r");
  ASSERT_TRUE(wait([&] { return MenuShown(screen, kBoard); })) << describe();
  ASSERT_TRUE(settle()) << describe();
  ExpectMainMenu(screen, kBoard);
  ExpectMainMenu(door.Console(), kBoard);

  // The sysop's status rows: the caller, and the minutes left as written
  // (one less once a minute has turned since the start).
  EXPECT_TRUE(door.Console().RowText(24).starts_with("1 (38400) Ada Lovelace")) << describe();
  std::string left = door.Console().Text(25, 70, 4);
  EXPECT_TRUE(left == "3600" || left == "3599") << describe();
  if (HasFailure()) ADD_FAILURE() << describe();

  caller.Send("6");
  EXPECT_TRUE(wait([&] { return screen.Contains("Please wait while Test Board reloads."); }))
      << describe();
  EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << describe();
  EXPECT_EQ(door.ReadFile("DOOR32.SYS"), drop);
}

}  // namespace
}  // namespace lotmara::testing
