// The serial link over one line: the carrier-lost report, and the wait for
// input that ends however late the input arrives.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "support/fakes.h"
#include "system/charset_line.h"
#include "system/host.h"
#include "system/serial.h"
#include "system/telnet_line.h"

namespace lotmara::testing {
namespace {

class SerialTest : public DoorTest {};

// Regression: the handler prints a goodbye through the same link; reporting
// the loss again from inside it recursed until the stack ran out.
TEST_F(SerialTest, LostCarrierIsReportedOnceEvenWhenTheHandlerSends) {
  ConnectCaller();
  int reports = 0;
  SetCarrierLostHandler([&] {
    ++reports;
    SerialSend("Carrier lost ...");
  });
  SerialSend("hello");
  EXPECT_EQ(reports, 0);
  line->carrierLost = true;
  SerialSend("menu");
  SerialCharWaiting();
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(SerialCarrierLost(), 1);
}

TEST_F(SerialTest, ClosedLineReadsNothingAndHasNoCarrierToLose) {
  EXPECT_EQ(SerialReadChar(), 0);
  EXPECT_EQ(SerialCharWaiting(), 0);
  EXPECT_EQ(SerialCarrierLost(), 0);
  SerialSend("nobody hears this");
  ConnectCaller();
  Type("x");
  EXPECT_EQ(SerialCharWaiting(), 1);
  EXPECT_EQ(SerialReadChar(), 'x');
  EXPECT_EQ(SerialReadChar(), 0);
}

// A line on which the caller's key arrives at the worst moment: after the
// door has found nothing waiting and just before the carrier probe, which
// reads what has arrived into the line's own buffer.
class KeyDuringProbe final : public Line {
 public:
  KeyDuringProbe(std::unique_ptr<Line> inner, std::function<void()> deliver)
      : inner_(std::move(inner)), deliver_(std::move(deliver)) {}
  void Send(std::string_view bytes) override { inner_->Send(bytes); }
  int ReadChar() override { return inner_->ReadChar(); }
  bool CharWaiting() override { return inner_->CharWaiting(); }
  bool CarrierLost() override {
    if (auto deliver = std::exchange(deliver_, nullptr)) deliver();
    return inner_->CarrierLost();
  }
  void FlushInput() override { inner_->FlushInput(); }
  int PollFd() const override { return inner_->PollFd(); }

 private:
  std::unique_ptr<Line> inner_;
  std::function<void()> deliver_;
};

// Writes the key at the caller's end and holds until the door's end can
// read it, so the probe finds it.
std::function<void()> Arrives(int callerFd, int doorFd) {
  return [callerFd, doorFd] {
    ASSERT_EQ(write(callerFd, "\r", 1), 1);
    pollfd p{doorFd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
  };
}

TEST_F(SerialTest, AKeyArrivingJustBeforeTheCarrierProbeEndsTheWaitAtOnce) {
  int master = -1, slave = -1;
  char ptyName[128];
  ASSERT_EQ(openpty(&master, &slave, ptyName, nullptr, nullptr), 0);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const std::string socketSetting = "fd:" + std::to_string(sv[0]);
  const std::string ptySetting = "fd:" + std::to_string(slave);
  auto real = [](const std::string& setting) {
    std::string error;
    std::unique_ptr<Line> raw = OpenLine(LineSpecFor(1, setting.c_str()), &error);
    EXPECT_TRUE(raw) << error;
    return raw;
  };
  auto probed = [&](std::unique_ptr<Line> raw, int callerFd) {
    const int doorFd = raw->PollFd();
    return std::make_unique<KeyDuringProbe>(std::move(raw), Arrives(callerFd, doorFd));
  };

  struct Case {
    const char* kind;
    std::function<std::unique_ptr<Line>()> open;
  };
  const Case cases[] = {
      {"a line that buffers in memory",
       [&] {
         return std::make_unique<KeyDuringProbe>(std::make_unique<FakeLine>(line),
                                                 [&] { line->incoming.push_back('\r'); });
       }},
      {"a tty device", [&] { return probed(real(ptyName), master); }},
      {"an inherited tty (standard I/O)", [&] { return probed(real(ptySetting), master); }},
      {"a socket", [&] { return probed(real(socketSetting), sv[1]); }},
      {"telnet on a socket",
       [&] { return std::make_unique<TelnetLine>(probed(real(socketSetting), sv[1])); }},
      {"UTF-8 on a socket",
       [&] { return std::make_unique<CharsetLine>(probed(real(socketSetting), sv[1])); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SetLineOpener([&](int, std::string*) { return c.open(); });
    int16_t irq = 0;
    SerialOpen(1, irq, 0, 0, 0, 3, 0);
    clock.waits = 0;
    WaitForInput(1000);
    EXPECT_EQ(clock.waits, 0) << "the wait blocked with the key already read";
    EXPECT_EQ(SerialCharWaiting(), 1);
    EXPECT_EQ(SerialReadChar(), '\r');
    SerialClose();
    char drain[64];
    while (recv(sv[1], drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }  // what telnet offered at its start
  }
  close(master);
  close(slave);
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
}  // namespace lotmara::testing
