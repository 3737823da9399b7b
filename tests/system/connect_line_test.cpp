// The line a door makes by connecting to the port its host offers on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/loopback.h"
#include "system/connect_line.h"

namespace lotmara::testing {
namespace {

// Waits up to about two seconds, in 200 rounds of 10 ms, for the line to have a character to read.
// The line is asked before its descriptor is polled, because a byte the line has already taken in
// would no longer wake the poll. The result of the poll is ignored: it only paces the loop, and
// CharWaiting decides.
bool WaitChar(Line& line) {
  for (int i = 0; i < 200; ++i) {
    if (line.CharWaiting()) return true;
    pollfd p{line.PollFd(), POLLIN, 0};
    poll(&p, 1, 10);
  }
  return false;
}

TEST(ConnectLineTest, ConnectsToTheHostsPortAndCarriesBytesBothWays) {
  for (std::string form : {"tcp:%d", "TCP:127.0.0.1:%d", "tcp:localhost:%d"}) {
    Listener host;
    std::string setting = form.replace(form.find("%d"), 2, std::to_string(host.port));
    std::string error;
    std::unique_ptr<Line> line = OpenConnectBack(setting, &error, 2000);
    ASSERT_TRUE(line) << setting << ": " << error;
    // One thread can play both ends because the kernel completes a connection into the listen
    // backlog; the accept can therefore follow the connect.
    int peer = accept(host.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    line->Send("\xff\x1b[2J");
    char got[8] = {};
    // Five bytes are 0xFF, ESC, "[", "2" and "J". A line that doubled 0xFF, as telnet does, would
    // deliver six.
    ASSERT_EQ(read(peer, got, sizeof got), 5);
    EXPECT_EQ(std::string(got, 5), "\xff\x1b[2J");
    ASSERT_EQ(write(peer, "B", 1), 1);
    ASSERT_TRUE(WaitChar(*line)) << setting;
    EXPECT_EQ(line->ReadChar(), 'B');
    EXPECT_FALSE(line->CarrierLost());
    close(peer);  // the host hangs up
    // The hang-up takes a moment to reach this end, so it is looked for every 10 ms for up to a
    // second.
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
  // The first two settings hold no port number, 70000 is above the highest port, 65535, and the
  // last two name hosts other than loopback. Each error must repeat the setting as it was given.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(OpenConnectBack(c.setting, &error, 500)) << c.setting;
    EXPECT_EQ(error, std::string("LOTMARA_LINE=") + c.setting + " " + c.error +
                         " (expected tcp:PORT or tcp:127.0.0.1:PORT)");
  }
  int port;
  {
    Listener gone;
    port = gone.port;
  }  // nothing listens there now
  std::string error;
  EXPECT_FALSE(OpenConnectBack("tcp:" + std::to_string(port), &error, 2000));
  EXPECT_EQ(error, "cannot connect to tcp:" + std::to_string(port) + ": Connection refused");
}

// A listener of another user (nobody), in a child process: on a loopback
// port, or on a Unix-domain socket at path. It reports what reached it.
class OthersListener {
 public:
  // The constructor returns only after the child has sent its port through the ready pipe, which
  // it does once it is listening, so a test can connect at once. The child then waits on its own
  // and leaves its finding in the report pipe.
  explicit OthersListener(const std::string& unixPath = "") {
    int ready[2], report[2];
    if (pipe(ready) != 0 || pipe(report) != 0) ADD_FAILURE() << "pipe";
    const passwd* nobody = getpwnam("nobody");
    uid_ = nobody ? nobody->pw_uid : 65534;
    pid_ = fork();
    if (pid_ == 0) {
      int fd = -1;
      if (unixPath.empty()) {
        // A socket belongs to whoever made it: made after the change of user.
        if (setgid(65534) != 0 || setuid(uid_) != 0) _exit(3);
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) _exit(4);
        // The port was left at 0 for the bind, so the kernel chose a free one; this reads back
        // which.
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        if (listen(fd, 4) != 0) _exit(5);
        port_ = ntohs(addr.sin_port);
      } else {
        // Bound where root may, listening as nobody: the credentials are the listener's.
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", unixPath.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(4);
        // The group is changed first, since after setuid has given up root the process may no
        // longer change it.
        if (setgid(65534) != 0 || setuid(uid_) != 0) _exit(3);
        if (listen(fd, 4) != 0) _exit(5);
      }
      // On a Unix-domain socket the port is still 0, and the write serves only as the signal that
      // the listener is up.
      if (write(ready[1], &port_, sizeof port_) != sizeof port_) _exit(6);
      // Whatever connects within two seconds, and what it sends.
      std::string seen = "nothing";
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 2000) == 1) {
        int peer = accept(fd, nullptr, nullptr);
        seen = "a connection";
        char buf[256];
        pollfd q{peer, POLLIN, 0};
        // A peer that connects and closes without sending also wakes the poll, but the read then
        // returns 0 and the report stays "a connection".
        if (poll(&q, 1, 500) == 1 && read(peer, buf, sizeof buf) > 0) seen = "bytes";
      }
      ssize_t ignored = write(report[1], seen.data(), seen.size());
      (void)ignored;
      // _exit skips the exit handlers and the buffered output that the fork copied from the test
      // process.
      _exit(0);
    }
    // With the parent's write ends closed, a child that dies early gives end of file on the pipes
    // instead of leaving the parent blocked in read.
    close(ready[1]);
    close(report[1]);
    if (read(ready[0], &port_, sizeof port_) != sizeof port_) ADD_FAILURE() << "the listener did not start";
    close(ready[0]);
    report_ = report[0];
  }
  ~OthersListener() {
    // The child may still be in its wait, so it is killed rather than waited out. One that has
    // already exited keeps its pid until waitpid collects it.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(report_);
  }
  // What reached the listener, once it has waited.
  std::string Seen() {
    // Blocks until the child reports, about two seconds when nothing connects. The report can be
    // read once; a later call finds the pipe at its end and returns "no report".
    char buf[64];
    const ssize_t n = read(report_, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "no report";
  }
  int port() const { return port_; }
  uid_t uid() const { return uid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int report_ = -1;
  uid_t uid_ = 65534;
};

// Another user who listens first where the host's line should be gets
// nothing: not a connection on a port, not a byte on a socket; the refusal
// names the place and the owner. Named as the host's user, it is used.
TEST(ConnectLineTest, AnotherUsersListenerIsRefusedAndNothingIsSent) {
  if (geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root to make";
  // The process id keeps test runs going on at the same time out of each other's directory.
  const std::string dir = std::filesystem::temp_directory_path() / ("connect-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const passwd* nobody = getpwnam("nobody");
  const std::string owner = nobody ? "user nobody (uid " + std::to_string(nobody->pw_uid) + ")" : "uid 65534";
  struct Case {
    bool onUnixSocket;
    const char* hostUser;  // LOTMARA_HOST_USER, or null
    // The two accepted cases name the host's user once by name and once by number.
    bool refused;
  } cases[] = {{false, nullptr, true}, {true, nullptr, true}, {false, "nobody", false}, {true, "65534", false}};
  for (const Case& c : cases) {
    const std::string path = dir + "/node1.sock";
    // A socket file outlives its listener, and bind fails on a path that exists, so the second
    // socket case needs the first one's file gone.
    std::filesystem::remove(path);
    SCOPED_TRACE(std::string(c.onUnixSocket ? "unix" : "tcp") + (c.hostUser ? " as host user" : ""));
    OthersListener other(c.onUnixSocket ? path : "");
    const std::string setting = c.onUnixSocket ? "unix:" + path : "tcp:" + std::to_string(other.port());
    if (c.hostUser) setenv("LOTMARA_HOST_USER", c.hostUser, 1);
    std::string error;
    std::unique_ptr<Line> line = OpenConnectBack(setting, &error, 2000);
    // Cleared before any assertion can leave the test, so the setting does not reach later cases
    // or tests.
    unsetenv("LOTMARA_HOST_USER");
    if (c.refused) {
      EXPECT_FALSE(line);
      const std::string what = c.onUnixSocket ? "the socket" : "port " + std::to_string(other.port());
      EXPECT_EQ(error, "the door does not connect to " + setting + ": " + what + " is listened on by " + owner +
                           ", not by the host's user (root); set LOTMARA_HOST_USER to the user the host runs as");
      // A port is refused before any connection is made, while a socket may be connected to but
      // must receive no byte.
      EXPECT_EQ(other.Seen(), c.onUnixSocket ? "a connection" : "nothing");
    } else {
      ASSERT_TRUE(line) << error;
      line->Send("x");
      EXPECT_EQ(other.Seen(), "bytes");
    }
  }
  std::string error;
  setenv("LOTMARA_HOST_USER", "no-such-user-here", 1);
  // The last case's socket file is still there, yet the error must be about the unknown user, not
  // about a failed connection.
  EXPECT_FALSE(OpenConnectBack("unix:" + dir + "/node1.sock", &error, 500));
  unsetenv("LOTMARA_HOST_USER");
  EXPECT_EQ(error, "LOTMARA_HOST_USER=no-such-user-here names no user of this machine");
  std::filesystem::remove_all(dir);
}

// The host's own Unix-domain socket carries the session both ways; a path
// that no socket can have is refused with what is expected.
TEST(ConnectLineTest, TheHostsUnixSocketCarriesBytesBothWays) {
  const std::string path = std::filesystem::temp_directory_path() / ("host-" + std::to_string(getpid()) + ".sock");
  std::filesystem::remove(path);
  int host = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(host, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(host, 1), 0);
  std::string error;
  // This listener belongs to the user running the test, so no host user has to be named. The
  // capitals check that the prefix is taken in either case.
  std::unique_ptr<Line> line = OpenConnectBack("UNIX:" + path, &error, 2000);
  ASSERT_TRUE(line) << error;
  int peer = accept(host, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  line->Send("\x1b[2J");
  char got[8] = {};
  ASSERT_EQ(read(peer, got, sizeof got), 4);
  ASSERT_EQ(write(peer, "B", 1), 1);
  ASSERT_TRUE(WaitChar(*line));
  EXPECT_EQ(line->ReadChar(), 'B');
  close(peer);
  for (int i = 0; i < 100 && !line->CarrierLost(); ++i) usleep(10000);
  EXPECT_TRUE(line->CarrierLost());
  close(host);
  std::filesystem::remove(path);
  // The two bad paths lie on either side of what is allowed: one is empty, the other has 200 bytes
  // where 107 is the limit.
  for (const std::string& bad : {std::string("unix:"), "unix:" + std::string(200, 'a')}) {
    EXPECT_FALSE(OpenConnectBack(bad, &error, 500)) << bad;
    EXPECT_NE(error.find("names no socket (expected unix:PATH, a path of at most 107 bytes)"), std::string::npos)
        << error;
  }
  // This path is well formed, so the refusal comes from the connection attempt and carries the
  // system's own reason.
  EXPECT_FALSE(OpenConnectBack("unix:/nonexistent/node1.sock", &error, 500));
  EXPECT_EQ(error, "cannot connect to unix:/nonexistent/node1.sock: No such file or directory");
}

}  // namespace
}  // namespace lotmara::testing
