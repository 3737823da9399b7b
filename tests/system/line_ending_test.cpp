// How a line ends and waits: the signals that end a session, a pty that hung
// up before it was opened, and flow control taken from decoded data when the
// tty driver must not see the wire's bytes.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "system/flow_line.h"
#include "system/line.h"

namespace lotmara {
namespace {

// Runs fn in a child process; its exit status as waitpid gives it.
template <typename Fn>
int InChild(Fn fn) {
  pid_t pid = fork();
  if (pid == 0) {
    fn();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(EndSignalTest, FirstSignalIsNotedAndWakesTheWaitsSecondEndsAtOnce) {
  for (int first : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(first);
    const int status = InChild([first] {
      InstallLineSignals();
      raise(first);
      if (EndSignal() != first || !HangupSignalled()) _exit(1);
      pollfd p{SignalPollFd(), POLLIN, 0};
      if (poll(&p, 1, 0) != 1) _exit(2);
      DrainSignalPipe();
      if (poll(&p, 1, 0) != 0) _exit(3);
      raise(SIGTERM);  // a second signal while the first one's ending runs
      _exit(4);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
  }
}

TEST(HungUpDeviceTest, PtyWhoseCallerHungUpOpensAsALostLine) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(master);  // the caller hangs up; the pty stays while the slave is held
  std::string error;
  auto line = OpenLine(LineSpecFor(1, name), &error);
  ASSERT_TRUE(line) << error;
  EXPECT_TRUE(line->CarrierLost());
  EXPECT_FALSE(line->Reopenable());
  close(slave);
  // Gone altogether: the same, once the name has vanished with the pty.
  line = OpenLine(LineSpecFor(1, name), &error);
  ASSERT_TRUE(line) << error;
  EXPECT_TRUE(line->CarrierLost());
  // Any other device that does not exist is an error.
  EXPECT_EQ(OpenLine(LineSpecFor(1, "/dev/no-such-line"), &error), nullptr);
}

TEST(HungUpDeviceTest, DeviceForTelnetLeavesXonXoffToTheDecodedData) {
  for (bool ttyFlow : {true, false}) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    LineSpec where = LineSpecFor(1, name);
    where.ttyFlowControl = ttyFlow;
    std::string error;
    auto line = OpenLine(where, &error);
    ASSERT_TRUE(line) << error;
    termios t{};
    tcgetattr(slave, &t);
    EXPECT_EQ((t.c_iflag & IXON) != 0, ttyFlow);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, ttyFlow);
    line.reset();
    close(master);
    close(slave);
  }
}

// The decoded side of a line, held in the test.
class ScriptedLine final : public Line {
 public:
  std::deque<unsigned char> incoming;
  std::string sent;
  void Send(std::string_view bytes) override { sent.append(bytes); }
  int ReadChar() override {
    if (incoming.empty()) return -1;
    int c = incoming.front();
    incoming.pop_front();
    return c;
  }
  bool CharWaiting() override { return !incoming.empty(); }
  bool CarrierLost() override { return false; }
  void FlushInput() override { incoming.clear(); }
  int PollFd() const override { return -1; }
};

ScriptedLine* scripted = nullptr;
int waits = 0;
bool giveUp = false;

// The session's wait: the caller sends XON on the third pass.
bool ThirdPassSendsXon(int, short) {
  if (++waits == 3) scripted->incoming.push_back(0x11);
  return !giveUp;
}

TEST(FlowLineTest, XoffInTheDataHoldsSendsUntilXonAndNeitherReachesTheDoor) {
  auto inner = std::make_unique<ScriptedLine>();
  scripted = inner.get();
  FlowLine line(std::move(inner));
  SetLineWaitHook(ThirdPassSendsXon);
  waits = 0;
  giveUp = false;
  for (unsigned char c : std::string("a\x13" "b")) scripted->incoming.push_back(c);
  EXPECT_EQ(line.ReadChar(), 'a');
  EXPECT_EQ(line.ReadChar(), 'b');
  EXPECT_EQ(line.ReadChar(), -1);
  EXPECT_TRUE(line.Held());
  line.Send("screen");
  EXPECT_EQ(waits, 3);  // the session's supervision ran while held
  EXPECT_EQ(scripted->sent, "screen");
  EXPECT_FALSE(line.Held());

  // A held send that the session gives up sends nothing.
  scripted->incoming.push_back(0x13);
  giveUp = true;
  line.Send("more");
  EXPECT_EQ(scripted->sent, "screen");
  SetLineWaitHook(nullptr);
}

}  // namespace
}  // namespace lotmara
