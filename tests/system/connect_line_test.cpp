// The line a door makes by connecting to the port its host offers on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "system/connect_line.h"

namespace lotmara::testing {
namespace {

// A loopback listener on a free port.
struct Listener {
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the kernel for a free one; getsockname below reads back which it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    // The kernel completes a connection into this queue before accept is called, so a test can
    // connect first and accept afterwards on one thread.
    listen(fd, 1);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Listener() { close(fd); }
  int fd = -1;
  int port = 0;
};

// Waits about two seconds at most, 200 polls of 10 ms. CharWaiting is asked before each poll, so a
// byte already taken in by the line counts without new socket activity.
bool WaitChar(Line& line) {
  for (int i = 0; i < 200; ++i) {
    if (line.CharWaiting()) return true;
    pollfd p{line.PollFd(), POLLIN, 0};
    poll(&p, 1, 10);
  }
  return false;
}

TEST(ConnectLineTest, ConnectsToTheHostsPortAndCarriesBytesBothWays) {
  // form is a copy because replace edits it in place. The forms cover a bare port, an upper-case
  // prefix with an address, and a host name.
  for (std::string form : {"tcp:%d", "TCP:127.0.0.1:%d", "tcp:localhost:%d"}) {
    Listener host;
    std::string setting = form.replace(form.find("%d"), 2, std::to_string(host.port));
    std::string error;
    std::unique_ptr<Line> line = OpenConnectBack(setting, &error, 2000);
    ASSERT_TRUE(line) << setting << ": " << error;
    int peer = accept(host.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    line->Send("\xff\x1b[2J");
    char got[8] = {};
    // Exactly five bytes shows that 0xFF goes out once, not doubled as telnet would send it; the
    // larger buffer leaves room for an extra byte to show.
    ASSERT_EQ(read(peer, got, sizeof got), 5);
    EXPECT_EQ(std::string(got, 5), "\xff\x1b[2J");
    ASSERT_EQ(write(peer, "B", 1), 1);
    ASSERT_TRUE(WaitChar(*line)) << setting;
    EXPECT_EQ(line->ReadChar(), 'B');
    EXPECT_FALSE(line->CarrierLost());
    close(peer);  // the host hangs up
    // The close takes a moment to be seen at the other end, so this allows about a second.
    for (int i = 0; i < 100 && !line->CarrierLost(); ++i) usleep(10000);
    EXPECT_TRUE(line->CarrierLost()) << setting;
    EXPECT_FALSE(line->Reopenable());
  }
}

TEST(ConnectLineTest, OnlyAPortOnThisMachineIsTakenAndAFailureSaysWhy) {
  struct Case {
    const char* setting;
    const char* error;
  } cases[] = {
      {"tcp:", "names no port on this machine"},
      {"tcp:telnet", "names no port on this machine"},
      {"tcp:70000", "names no port on this machine"},
      {"tcp:192.0.2.1:23", "names no port on this machine"},
      {"tcp:bbs.example.org:23", "names no port on this machine"},
  };
  // 70000 is above the highest port, 65535, and the last two settings name hosts other than
  // loopback.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(OpenConnectBack(c.setting, &error, 500)) << c.setting;
    EXPECT_EQ(error, std::string("LOTMARA_LINE=") + c.setting + " " + c.error +
                         " (expected tcp:PORT or tcp:127.0.0.1:PORT)");
  }
  int port;
  {
    // Leaving the block closes the listener, which frees a port that was just in use, so the
    // connection is refused at once instead of timing out.
    Listener gone;
    port = gone.port;
  }  // nothing listens there now
  std::string error;
  EXPECT_FALSE(OpenConnectBack("tcp:" + std::to_string(port), &error, 2000));
  EXPECT_EQ(error, "cannot connect to tcp:" + std::to_string(port) + ": Connection refused");
}

}  // namespace
}  // namespace lotmara::testing
