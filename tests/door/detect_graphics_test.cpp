// The ANSI query at start-up: the wait for the terminal's answer ends as
// soon as the answer is in, whatever moment it arrives at.
#include <gtest/gtest.h>

#include <functional>

#include "records/session.h"
#include "door/startup.h"
#include "support/fakes.h"
#include "system/serial.h"

namespace lotmara::testing {
namespace {

// A caller's terminal whose answer arrives during the line's n-th carrier
// probe, as the line's probe reads what has arrived into its buffer.
class AnswerDuringProbe final : public Line {
 public:
  AnswerDuringProbe(std::shared_ptr<FakeLine::State> state, int probe, std::function<void()> arrived)
      : fake_(state), state_(std::move(state)), probe_(probe), arrived_(std::move(arrived)) {}
  void Send(std::string_view bytes) override { fake_.Send(bytes); }
  int ReadChar() override { return fake_.ReadChar(); }
  bool CharWaiting() override { return fake_.CharWaiting(); }
  bool CarrierLost() override {
    if (++probes_ == probe_) {
      for (char c : std::string("\x1b[24;80R")) state_->incoming.push_back(static_cast<unsigned char>(c));
      arrived_();
    }
    return false;
  }
  void FlushInput() override { fake_.FlushInput(); }
  int PollFd() const override { return -1; }

 private:
  FakeLine fake_;
  std::shared_ptr<FakeLine::State> state_;
  int probe_, probes_ = 0;
  std::function<void()> arrived_;
};

class DetectGraphicsTest : public DoorTest {
 protected:
  // A remote caller whose drop file said no ANSI; the terminal answers
  // during the probe-th carrier probe (never, for 0).
  void Connect(int probe) {
    ConnectCaller(false);
    SetLineOpener([this, probe](int, std::string*) {
      return std::make_unique<AnswerDuringProbe>(line, probe, [this] { arrivedAt = clock.MonotonicMs(); });
    });
    int16_t irq = 0;
    SerialOpen(1, irq, 0, 0, 0, 3, 0);
  }
  int64_t arrivedAt = -1;
};

TEST_F(DetectGraphicsTest, TheWaitEndsWhenTheAnswerArrivesWhateverTheMoment) {
  // The probes during the query, during the check for waiting input, and
  // just before the wait blocks.
  for (int probe = 1; probe <= 3; ++probe) {
    SCOPED_TRACE("the answer arrives during probe " + std::to_string(probe));
    Connect(probe);
    DetectGraphics();
    EXPECT_TRUE(Session().ansiMode);
    EXPECT_EQ(clock.MonotonicMs(), arrivedAt) << "the door waited after the answer was in";
    ResetSerial();
  }
}

TEST_F(DetectGraphicsTest, ASilentTerminalCostsTwoAttemptsAndKeepsTheDropFilesSetting) {
  Connect(0);
  const int64_t start = clock.MonotonicMs();
  DetectGraphics();
  EXPECT_FALSE(Session().ansiMode);
  EXPECT_EQ(clock.MonotonicMs() - start, 4000);
  EXPECT_EQ(line->sent, "\x1b[6n\x1b[6n");
}

}  // namespace
}  // namespace lotmara::testing
