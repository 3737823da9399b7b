// The line backends on real descriptors: a pty as the caller's modem and a
// socketpair as a connection a BBS passes on.
#include "system/line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace lotmara {
namespace {

using namespace std::chrono_literals;

// Drives OpenLine and the lines it returns over kernel descriptors, with the test holding the far
// end and playing the caller. LineSpecFor turns a setting into a spec and OpenLine turns the spec
// into a line; two table tests cover settings and error texts, and two fixtures open a pty or a
// socketpair for the rest. ReadFrom and WriteAll work the caller's end, Receive the door's. Where
// Send has to block, it runs on a second thread while the first one reads, stalls or closes the
// far end.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

// A megabyte whose every byte says where it belongs.
std::string Megabyte() {
  std::string s(1 << 20, '\0');
  // Seven is odd, so a run of 256 bytes holds each value once, and i >> 8 shifts the next run by
  // one: byte 1 is 7, byte 256 is 1792 + 1, cut to 1. The pattern repeats only after 65536 bytes,
  // so a swapped or dropped run shows.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7 + (i >> 8)) & 0xFF);
  return s;
}

// Reads from fd until n bytes arrived or timeoutMs passed without any; each
// read takes at most chunk bytes, after pauseUs of sleep (a slow caller).
std::string ReadFrom(int fd, size_t n, int timeoutMs = 5000, size_t chunk = 65536,
                     int pauseUs = 0) {
  std::string got;
  std::string buf(chunk, '\0');
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) break;
    if (pauseUs) usleep(pauseUs);
    // Asking for no more than is still missing leaves later bytes in the descriptor for the next
    // call.
    ssize_t r = read(fd, buf.data(), std::min(chunk, n - got.size()));
    // End of file or an error, as on a pty whose other side is gone, returns what came so far, so
    // callers must check the length.
    if (r <= 0) break;
    got.append(buf.data(), static_cast<size_t>(r));
  }
  return got;
}

// Everything that arrives at the door within timeoutMs, up to n bytes.
std::string Receive(Line& line, size_t n, int timeoutMs = 5000) {
  std::string got;
  // This limit covers the whole call, while ReadFrom's starts anew with each wait.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < n && std::chrono::steady_clock::now() < until) {
    // The line is asked before the descriptor because it may already hold bytes it has read, which
    // poll cannot see. The 50 ms limit brings the loop back to the deadline, even when PollFd is
    // -1, which poll ignores.
    if (!line.CharWaiting()) {
      pollfd p{line.PollFd(), POLLIN, 0};
      poll(&p, 1, 50);
      continue;
    }
    got += static_cast<char>(line.ReadChar());
  }
  return got;
}

// Repeats after short writes. A failed assertion leaves this function only: the test is marked
// failed but runs on.
void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t w = write(fd, s.data() + done, s.size() - done);
    ASSERT_GT(w, 0);
    done += static_cast<size_t>(w);
  }
}

// The caller's modem: a pty whose slave the door opens by name.
class PtyLineTest : public ::testing::Test {
 protected:
  // The fixture keeps its own slave descriptor beside the line's, so a test can read the terminal
  // settings before, during and after the line's life.
  void SetUp() override {
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
  }
  void TearDown() override {
    // The line goes first, while the terminal is still there to take its old settings back.
    line.reset();
    if (master >= 0) close(master);
    close(slave);
  }
  void Open() {
    std::string error;
    // On a second Open the new line is made before the assignment destroys the old one, so the two
    // overlap briefly.
    line = OpenLine(LineSpecFor(1, path.c_str()), &error);
    ASSERT_TRUE(line) << error;
  }
  // Closing the master hangs up the slave side. The -1 keeps TearDown from closing the same number
  // twice.
  void HangUp() {
    close(master);
    master = -1;
  }

  int master = -1, slave = -1;
  std::string path;
  std::unique_ptr<Line> line;
};

// An unset or empty setting picks the device by port number less one: port 4 gives /dev/ttyS3, and
// port 0 counts as the first. A bad number after "fd:" keeps the kind kFd with fd -1, so "fd:3x"
// is not taken for descriptor 3, nor 99999999999, too big for an int, for some other number.
TEST(LineSpecTest, SettingsOfLotmaraLine) {
  struct Case {
    int comPort;
    const char* setting;
    LineSpec::Kind kind;
    std::string device;
    int fd;
  } cases[] = {
      {1, nullptr, LineSpec::kDevice, "/dev/ttyS0", -1},
      {2, "", LineSpec::kDevice, "/dev/ttyS1", -1},
      {4, nullptr, LineSpec::kDevice, "/dev/ttyS3", -1},
      {0, nullptr, LineSpec::kDevice, "/dev/ttyS0", -1},
      {1, "/dev/ttyUSB0", LineSpec::kDevice, "/dev/ttyUSB0", -1},
      {1, "stdio", LineSpec::kStdio, "", -1},
      {1, "fd:5", LineSpec::kFd, "fd:5", 5},
      {1, "fd:0", LineSpec::kFd, "fd:0", 0},
      {1, "fd:", LineSpec::kFd, "fd:", -1},
      {1, "fd:-3", LineSpec::kFd, "fd:-3", -1},
      {1, "fd:3x", LineSpec::kFd, "fd:3x", -1},
      {1, "fd: 3", LineSpec::kFd, "fd: 3", -1},
      {1, "fd:99999999999", LineSpec::kFd, "fd:99999999999", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    LineSpec s = LineSpecFor(c.comPort, c.setting);
    EXPECT_EQ(s.kind, c.kind);
    if (c.kind != LineSpec::kStdio) {
      EXPECT_EQ(s.device, c.device);
    }
    EXPECT_EQ(s.fd, c.fd);
  }
}

TEST(LineOpenTest, FailuresSayWhatAndWhy) {
  char file[] = "/tmp/lotmara-line-XXXXXX";
  int plain = mkstemp(file);
  ASSERT_GE(plain, 0);
  // Duplicating and closing yields a number that was valid a moment ago and now names nothing,
  // which is what the last case needs.
  int closedFd = dup(plain);
  close(closedFd);
  struct Case {
    std::string setting, message;
  } cases[] = {
      {"/nonexistent/tty", "cannot open /nonexistent/tty: No such file or directory"},
      {file, std::string("cannot use ") + file + " as the caller's line: Inappropriate ioctl for device"},
      {"fd:abc", "LOTMARA_LINE=fd:abc names no descriptor (expected fd:N, N a number)"},
      {"fd:" + std::to_string(closedFd),
       "cannot use descriptor " + std::to_string(closedFd) + ": Bad file descriptor"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(OpenLine(LineSpecFor(1, c.setting.c_str()), &error), nullptr) << c.setting;
    EXPECT_EQ(error, c.message);
  }
  close(plain);
  unlink(file);
}

TEST_F(PtyLineTest, RawWithHandshakeWhileOpenAndPutBackOnClose) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  Open();
  EXPECT_FALSE(line->Reopenable());  // a pty is never closed and opened again: its number may pass on
  termios t{};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | ISTRIP), 0u);
  // Both bits are compared, since a plain truth test would pass with only one direction of the
  // handshake on.
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_FALSE(t.c_cflag & PARENB);
  EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&before));
  line.reset();
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  // HUPCL is the one flag expected not to come back: with it set, the last close of a serial port
  // drops the modem lines and so the call.
  EXPECT_EQ(after.c_cflag, before.c_cflag & ~tcflag_t(HUPCL));
}

TEST_F(PtyLineTest, BytesBothWaysUnchanged) {
  Open();
  EXPECT_EQ(line->ReadChar(), -1);
  EXPECT_FALSE(line->CharWaiting());
  // The 256 bytes fit in the pty's buffer, so one thread can send first and read afterwards.
  line->Send(AllBytes());
  EXPECT_EQ(ReadFrom(master, 256), AllBytes());
  // XON and XOFF from the caller are the handshake, not data.
  std::string in;
  for (int i = 0; i < 256; ++i)
    if (i != 0x11 && i != 0x13) in += static_cast<char>(i);
  WriteAll(master, in + in);
  EXPECT_EQ(Receive(*line, 2 * in.size()), in + in);
  EXPECT_EQ(line->ReadChar(), -1);
  EXPECT_FALSE(line->CarrierLost());

  WriteAll(master, "stale");
  // Gives the bytes time to reach the slave side; a flush before they arrive would leave them to
  // be read later.
  usleep(50000);
  line->FlushInput();
  EXPECT_FALSE(line->CharWaiting());
  WriteAll(master, "new");
  EXPECT_EQ(Receive(*line, 3), "new");
}

TEST_F(PtyLineTest, SlowCallerLosesNothing) {
  Open();
  const std::string data = Megabyte();
  // Send blocks once the pty is full, so it needs its own thread. The future from std::async waits
  // for that thread when destroyed, which keeps data and line alive for it even if an assertion
  // ends the test early.
  auto sender = std::async(std::launch::async, [&] { line->Send(data); });
  // At 4096 bytes a read, a megabyte takes at least 256 reads, each after a 300 microsecond sleep,
  // so the sender keeps running into a full buffer.
  std::string got = ReadFrom(master, data.size(), 5000, 4096, 300);
  ASSERT_EQ(sender.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(got.size(), data.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing two megabytes.
  EXPECT_TRUE(got == data);
  EXPECT_FALSE(line->CarrierLost());
}

TEST_F(PtyLineTest, XoffHoldsTheOutputAndXonResumesIt) {
  Open();
  const std::string data = Megabyte();
  auto sender = std::async(std::launch::async, [&] { line->Send(data); });
  std::string got = ReadFrom(master, 65536);
  // The terminal driver acts on this byte itself because the line has IXON set; it never reaches
  // the door as input.
  WriteAll(master, "\x13");
  // What was already on its way drains; then nothing more comes.
  got += ReadFrom(master, data.size(), 300);
  size_t held = got.size();
  got += ReadFrom(master, data.size(), 500);
  EXPECT_EQ(got.size(), held) << "output went on after XOFF";
  EXPECT_LT(got.size(), data.size());
  // The sender must still be stuck inside Send, or the silence could just mean that it had
  // finished or given up.
  EXPECT_EQ(sender.wait_for(0s), std::future_status::timeout);
  WriteAll(master, "\x11");
  got += ReadFrom(master, data.size() - got.size());
  ASSERT_EQ(sender.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST_F(PtyLineTest, HangUpLosesTheCarrier) {
  Open();
  EXPECT_FALSE(line->CarrierLost());
  HangUp();
  EXPECT_TRUE(line->CarrierLost());
  EXPECT_FALSE(line->CharWaiting());
  EXPECT_EQ(line->ReadChar(), -1);
  // With -1 a caller's poll skips the entry instead of waking again and again on a dead
  // descriptor.
  EXPECT_EQ(line->PollFd(), -1);
  line->Send("goodbye");  // returns at once
}

TEST_F(PtyLineTest, HangUpEndsASendHeldByXoff) {
  Open();
  WriteAll(master, "\x13");
  // The XOFF has to take effect before Send starts, so that the hangup finds the send held.
  usleep(50000);
  const std::string data = Megabyte();
  auto sender = std::async(std::launch::async, [&] { line->Send(data); });
  EXPECT_EQ(sender.wait_for(300ms), std::future_status::timeout);
  HangUp();
  ASSERT_EQ(sender.wait_for(3s), std::future_status::ready);
  EXPECT_TRUE(line->CarrierLost());
}

TEST_F(PtyLineTest, HangupSignalLosesTheCarrierOfEveryLine) {
  // Must come before the raise, as SIGHUP's default action would end the test program.
  InstallLineSignals();
  Open();
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_TRUE(line->CarrierLost());
  // A line opened again after the signal (the port reset) has no caller either.
  Open();
  EXPECT_TRUE(line->CarrierLost());
  // The mark left by the signal outlives the line, so it is cleared here; otherwise lines opened
  // later would start without a carrier.
  ClearHangupSignal();
  Open();
  EXPECT_FALSE(line->CarrierLost());
}

TEST_F(PtyLineTest, StdioOnATerminalIsRawUntilClosed) {
  // In a child, so that the test's own standard input and output stay put.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // Assertions in the child would not reach the parent's results, so each failure has its own exit
  // code, 10 to 14. _exit also skips the exit handlers and buffered output inherited from the
  // parent.
  if (pid == 0) {
    termios before{};
    tcgetattr(slave, &before);
    dup2(slave, 0);
    dup2(slave, 1);
    std::string error;
    auto stdio = OpenLine(LineSpecFor(1, "stdio"), &error);
    if (!stdio) _exit(10);
    termios t{};
    tcgetattr(0, &t);
    if (t.c_lflag & (ECHO | ICANON | ISIG)) _exit(11);
    // O_NONBLOCK belongs to the open file, not the descriptor, so setting it would change the
    // terminal for other programs that share it.
    if (fcntl(0, F_GETFL) & O_NONBLOCK) _exit(12);
    if (stdio->Reopenable()) _exit(13);
    // Tells the parent that raw mode is on. Keys typed earlier would meet the old settings, where
    // ^C raises a signal and input is echoed.
    stdio->Send("R");
    std::string got = Receive(*stdio, 3);
    stdio->Send("[" + got + "]");
    stdio = nullptr;
    termios after{};
    tcgetattr(0, &after);
    if (after.c_lflag != before.c_lflag) _exit(14);
    _exit(0);
  }
  ASSERT_EQ(ReadFrom(master, 1), "R");
  WriteAll(master, std::string("a\x03\n", 3));
  std::string echo = ReadFrom(master, 5);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(echo, std::string("[a\x03\n]", 5));  // no echo, no ^C signal, no CR added
}

class SocketLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // sv[0] is the door's end and sv[1] the caller's. The fixture made the pair and closes both
    // itself, the door's end after the line is gone.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::string setting = "fd:" + std::to_string(sv[0]);
    std::string error;
    line = OpenLine(LineSpecFor(1, setting.c_str()), &error);
    ASSERT_TRUE(line) << error;
  }
  void TearDown() override {
    line.reset();
    close(sv[0]);
    if (sv[1] >= 0) close(sv[1]);
  }
  int sv[2] = {-1, -1};
  std::unique_ptr<Line> line;
};

TEST_F(SocketLineTest, BytesBothWaysUnchanged) {
  EXPECT_FALSE(line->Reopenable());
  EXPECT_EQ(line->PollFd(), sv[0]);
  line->Send(AllBytes());
  EXPECT_EQ(ReadFrom(sv[1], 256), AllBytes());
  // Here 0x11 and 0x13 are included: a socket has no XON/XOFF handshake, so they are plain data.
  WriteAll(sv[1], AllBytes());
  EXPECT_EQ(Receive(*line, 256), AllBytes());
  EXPECT_FALSE(line->CarrierLost());
  EXPECT_FALSE(fcntl(sv[0], F_GETFL) & O_NONBLOCK);
}

TEST_F(SocketLineTest, PeerCloseLosesTheCarrierAfterItsLastBytes) {
  WriteAll(sv[1], "bye");
  close(sv[1]);
  sv[1] = -1;
  // Bytes queued before the close stay readable, so they are taken before the carrier is asked
  // about.
  EXPECT_EQ(Receive(*line, 3), "bye");
  EXPECT_TRUE(line->CarrierLost());
}

TEST_F(SocketLineTest, SendToAClosedPeerNeitherKillsNorBlocks) {
  struct sigaction dfl {}, old {};
  // Sets the default action explicitly, under which a plain write to the closed peer would kill
  // the process; an inherited SIG_IGN would hide that.
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  close(sv[1]);
  sv[1] = -1;
  line->Send(Megabyte());
  EXPECT_TRUE(line->CarrierLost());
  sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace lotmara
