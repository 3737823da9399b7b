// The sysop's adjustments within what the drop files hold, the status rows
// at the extremes a drop file may give, the shell setting, and the session's
// supervision while the caller holds the output or the line cannot reopen.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "door/helpers.h"
#include "door/prompt.h"
#include "records/session.h"
#include "door/supervise.h"
#include "door/sysop.h"
#include "records/caller_info.h"
#include "screen/status.h"
#include "system/door_error.h"
#include "system/serial.h"

namespace lotmara::testing {
namespace {

// Base for tests that reach the sysop's keys through a running prompt. It also plants a fake shell
// and tells whether a call ended the program.
class SessionLimitsTest : public DoorTest {
 protected:
  // The environment belongs to the whole test process, so a shell setting left behind would reach
  // the tests that follow.
  void TearDown() override {
    ::unsetenv("LOTMARA_SYSOP_SHELL");
    ::unsetenv("SHELL");
    DoorTest::TearDown();
  }
  // Sysop keys are served while a prompt waits, so a test queues them in keyboard.keys and closes
  // with Enter to get the prompt to return.
  void Prompt() { answer = PromptAndRead({.echoFg = kLightGreen, .promptFg = kLightCyan}); }
  std::string answer;  // what the last prompt returned
  template <typename Fn>
  bool Ends(Fn fn) {
    // Only ProgramExit counts as an end. Any other exception passes through and fails the test.
    try {
      fn();
    } catch (const ProgramExit&) {
      return true;
    }
    return false;
  }
  // A shell that leaves a file behind when it runs.
  void PlantShell() {
    // The shell runs as a process of its own and cannot set a variable of the test, so a file in
    // the test's directory is its sign of life.
    std::ofstream(dir + "/shell") << "#!/bin/sh\ntouch " << dir << "/ran\n";
    ::chmod((dir + "/shell").c_str(), 0755);
    ::setenv("SHELL", (dir + "/shell").c_str(), 1);
  }
  bool ShellRan() { return std::ifstream(dir + "/ran").good(); }
};

// The step is taken before the limits apply: 300 with Left becomes 299 and then 255, where
// limiting first would give 254. Right at 2147483647 must not overflow on its way to 32767.
TEST_F(SessionLimitsTest, SecurityStaysWithinWhatTheDropFileHolds) {
  struct Case {
    int32_t level;
    int step;
    bool oneByte;
    int32_t after;
  } cases[] = {
      {20, 1, false, 21},           {0, -1, false, 0},
      {32767, 1, false, 32767},     {2147483647, 1, false, 32767},
      {2147483647, -1, false, 32767}, {-5, 1, false, 0},
      {255, 1, true, 255},          {300, -1, true, 255},
      {0, -1, true, 0},             {100, 1, true, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + (c.step > 0 ? " Right" : " Left") +
                 (c.oneByte ? " one byte" : ""));
    EXPECT_EQ(SecurityAfter(c.level, c.step, c.oneByte), c.after);
  }
  // The keys themselves, by the drop file's format.
  ConnectCaller();
  // This format keeps the level in one byte. Two presses of Right would make 257 under the wider
  // limit, so 255 shows that the key handler passes the format's limit on.
  Caller().dropFileFormat = 1;  // PCBOARD.SYS
  Caller().securityLevel = 255;
  keyboard.keys = {kRight, kRight, "\r"};
  Prompt();
  EXPECT_EQ(Caller().securityLevel, 255);
}

TEST_F(SessionLimitsTest, TimeGivenNeverTakesTheMinutesLeftPastTheCounters) {
  ConnectCaller();
  Caller().timeLimit = 32760;
  // Ten presses ask for more than fits, and only 32767 - 32760 = 7 minutes are given. Time given
  // is booked as a negative adjustment, hence -7.
  for (int i = 0; i < 10; ++i) keyboard.keys.push_back(kUp);
  keyboard.keys.push_back("\r");
  Prompt();
  EXPECT_EQ(Session().minutesLeftNow, 32767);
  EXPECT_EQ(Session().sysopTimeAdjust, -7);
  // Down takes five minutes from the capped value, 32767 - 5 = 32762; the presses that had no
  // effect are not stored up.
  keyboard.keys = {kDown, "\r"};  // taking time back works from there
  Prompt();
  EXPECT_EQ(Session().minutesLeftNow, 32762);
}

// The fields of row 25 lie end to end, each starting at the offset where the one before it stops
// (2, 14, 26, 42, 59, 68, 74). A value one character too wide would push into its neighbour, so
// numbers that do not fit turn into asterisks and the date is cut.
TEST_F(SessionLimitsTest, StatusFieldsStayInTheirColumnsAtTheExtremes) {
  ConnectCaller();
  CallerInfo& c = Caller();
  c.node = 32767;
  c.baudRate = "115200";
  c.fullName = std::string(70, 'N');
  c.securityLevel = 2147483647;
  c.timesOn = 32767;
  c.uploads = 2147483647;
  c.downloads = 2147483647;
  c.lastDateOn = "12/31/2026-and-more";
  c.timeLimit = 32767;
  c.logonTime = "10:00";
  DrawStatusLine();
  const std::string r24 = RowText(24), r25 = RowText(25);
  SCOPED_TRACE("\n" + r24 + "\n" + r25);
  EXPECT_EQ(r24.substr(0, 5), "32767");
  // The 70-letter name is longer than its room, so these two blanks prove that it was cut before
  // the minutes.
  EXPECT_EQ(r24.substr(66, 2), "  ");  // the name and title stop short of the minutes
  EXPECT_EQ(r24.substr(74, 5), "10:00");
  EXPECT_EQ(r25.substr(2, 12), "(12/31/2026-");
  EXPECT_EQ(r25.substr(14, 12), "Sec(0)=*****");
  EXPECT_EQ(r25.substr(26, 16), "Times On=32,767 ");
  EXPECT_EQ(r25.substr(42, 17), " Up:Dn=****:*****");
  EXPECT_EQ(r25.substr(59, 9), "HOME=Help");
  EXPECT_EQ(r25.substr(68, 6), "32767 ");
  EXPECT_EQ(r25.substr(74, 5), "10:00");

  // Ordinary values keep their places.
  c.securityLevel = 32767;
  c.uploads = 12;
  c.downloads = 3;
  Caller().timeLimit = 45;
  DrawStatusLine();
  EXPECT_EQ(RowText(25).substr(14, 12), "Sec(0)=32767");
  EXPECT_EQ(RowText(25).substr(42, 11), " Up:Dn=12:3");
  // The minutes are right-aligned: 45 ends at offset 72, the same place where 32767 ends.
  EXPECT_EQ(RowText(25).substr(70, 3), " 45");
}

TEST_F(SessionLimitsTest, ShellIsOffUnlessSetOnAndSaysSoOnTheSysopsScreenOnly) {
  PlantShell();
  // Keeps the shell's terminal away from the one the tests run in. The setting outlives the test,
  // so it is put back at the end.
  SetShellTerminal("/dev/null");
  struct Case {
    const char* setting;  // null: unset
    const char* notice;
  } cases[] = {
      {nullptr, "The sysop shell is off (LOTMARA_SYSOP_SHELL=on turns it on)"},
      {"off", "The sysop shell is off (LOTMARA_SYSOP_SHELL=on turns it on)"},
      {"yes", "LOTMARA_SYSOP_SHELL=yes is not on or off: the shell is off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    // Every case needs a fresh line, because the session of the case before has already used this
    // one.
    ResetSerial();
    ConnectCaller();
    if (c.setting) {
      ::setenv("LOTMARA_SYSOP_SHELL", c.setting, 1);
    } else {
      ::unsetenv("LOTMARA_SYSOP_SHELL");
    }
    TakeSent();
    // The q typed before F5 must still be the answer, so a refused shell does not disturb the line
    // being entered.
    keyboard.keys = {"q", kF5, "\r"};
    Prompt();
    EXPECT_FALSE(ShellRan());
    EXPECT_EQ(answer, "q");
    EXPECT_TRUE(RowText(25).starts_with(c.notice)) << RowText(25);
    // The caller must learn nothing of the attempt; the notice belongs to the sysop's row 25
    // alone.
    EXPECT_EQ(TakeSent().find("exited"), std::string::npos);
  }
  SetShellTerminal("/dev/tty");
}

TEST_F(SessionLimitsTest, ShellStartsOnAClearedTerminalWithTheWayBack) {
  PlantShell();
  ::setenv("LOTMARA_SYSOP_SHELL", "on", 1);
  const std::string terminal = dir + "/terminal";
  // An ordinary file stands in for the terminal, so all that was written to it can be read back.
  // The planted script prints nothing, which lets the whole content be compared.
  std::ofstream(terminal).flush();
  SetShellTerminal(terminal);
  ConnectCaller();
  keyboard.keys = {kF5, "\r", "\r"};
  Prompt();
  SetShellTerminal("/dev/tty");
  EXPECT_TRUE(ShellRan());
  std::ifstream in(terminal);
  std::stringstream shown;
  shown << in.rdbuf();
  EXPECT_EQ(shown.str(),
            "\x1b[0m\x1b[H\x1b[2JLotmara: the caller is waiting. Type exit to return to the door.\r\n");
}

// The fake line as a tty device that can be closed and opened again.
class ReopenableLine final : public Line {
 public:
  // Each line built on the same state shares its queues, so the test's own pointer goes on seeing
  // the traffic after the port has been opened again.
  explicit ReopenableLine(std::shared_ptr<FakeLine::State> state) : line_(std::move(state)) {}
  void Send(std::string_view bytes) override { line_.Send(bytes); }
  int ReadChar() override { return line_.ReadChar(); }
  bool CharWaiting() override { return line_.CharWaiting(); }
  bool CarrierLost() override { return line_.CarrierLost(); }
  void FlushInput() override { line_.FlushInput(); }
  int PollFd() const override { return -1; }
  bool Reopenable() const override { return true; }

 private:
  FakeLine line_;
};

TEST_F(SessionLimitsTest, LineThatCannotReopenAtThePortResetIsALostCarrier) {
  ConnectCaller();
  // The opener needs this state after ResetSerial, so a shared pointer to it is kept before the
  // reset.
  auto state = line;
  auto opens = std::make_shared<int>(0);
  ResetSerial();
  SetLineOpener([state, opens](int, std::string* error) -> std::unique_ptr<Line> {
    // The first open succeeds for SerialOpen below; the second, made by the port reset, fails.
    if (++*opens > 1) {
      *error = "cannot open /dev/pts/9: No such file or directory";
      return nullptr;
    }
    return std::make_unique<ReopenableLine>(state);
  });
  int16_t irq = 0;
  SerialOpen(1, irq, 0, 0, 0, 3, 0);
  Caller().boardName = "Board";
  Caller().dropFileFormat = 9;  // nothing to write back
  Session().lastActivitySec = 10 * 3600 - 51;  // 51 seconds idle: the reset's window
  int32_t activity = Session().lastActivitySec;
  EXPECT_TRUE(Ends([&] { SuperviseTime(activity); }));
  // Exactly two opens: the reset did happen, and a failed one is not tried again. The text on the
  // console tells this end from one by time limit or inactivity.
  EXPECT_EQ(*opens, 2);
  EXPECT_NE(TheHost().console.Dump().find("Carrier lost ..."), std::string::npos)
      << TheHost().console.Dump();
}

// A line whose caller holds the output: every send waits, as a full buffer
// makes it, until the session gives the send up or the test lets it go.
class HeldLine final : public Line {
 public:
  explicit HeldLine(std::shared_ptr<FakeLine::State> state) : line_(std::move(state)) {}
  void Send(std::string_view bytes) override {
    while (held) {
      ++waits;
      // AwaitLine returns false once the session gives the send up. The bytes are then dropped,
      // not sent late.
      if (!AwaitLine(-1, 0)) return;
    }
    line_.Send(bytes);
  }
  int ReadChar() override { return line_.ReadChar(); }
  bool CharWaiting() override { return line_.CharWaiting(); }
  bool CarrierLost() override { return line_.CarrierLost(); }
  void FlushInput() override { line_.FlushInput(); }
  int PollFd() const override { return -1; }
  // Static because the opener hands the line over to the serial code and leaves the test no
  // pointer to it.
  static inline bool held = true;
  static inline int waits = 0;

 private:
  FakeLine line_;
};

class HeldOutputTest : public SessionLimitsTest {
 protected:
  void SetUp() override {
    SessionLimitsTest::SetUp();
    auto state = line;
    // The opener must be in place before SerialOpen, which calls it to get the line.
    SetLineOpener([state](int, std::string*) { return std::make_unique<HeldLine>(state); });
    int16_t irq = 0;
    SerialOpen(1, irq, 0, 0, 0, 3, 0);
    DoorSession& s = Session();
    s.localMode = 0;
    s.localDisplay = true;
    s.ansiMode = s.graphicsOn = true;
    s.sessionStarted = 1;
    Caller().baudRate = "38400";
    Caller().dropFileFormat = 9;  // nothing to write back
    Caller().boardName = "Board";
    SetCarrierLostHandler(CarrierLost);
    WatchHeldOutput();
    // Static members outlive a test, so both are set afresh for each one.
    HeldLine::held = true;
    HeldLine::waits = 0;
  }
  void TearDown() override {
    // Let go before the base class tears down, so that nothing sent there has to wait.
    HeldLine::held = false;
    SessionLimitsTest::TearDown();
  }
};

TEST_F(HeldOutputTest, TimeLimitEndsTheSessionWhileTheOutputIsHeld) {
  Caller().timeLimit = 2;  // the time is up when the minute turns
  const int64_t start = clock.MonotonicMs();
  EXPECT_TRUE(Ends([] { SerialSend("a screen the caller never takes"); }));
  const int64_t waited = clock.MonotonicMs() - start;
  EXPECT_GE(waited, 59000);
  EXPECT_LE(waited, 65000);  // on time, with the few seconds the farewell may wait
  EXPECT_NE(TheHost().console.Dump().find("Sorry, but your time has expired!"), std::string::npos);
  // Even the farewell never reaches the caller; it appears on the local console only.
  EXPECT_EQ(line->sent, "");
}

// The keys come at fixed seconds of the test clock while one SerialSend is still waiting. The
// level going from 20 to 21 shows that the wait serves keys, and F8 is what breaks it off.
TEST_F(HeldOutputTest, SysopKeysAreServedWhileTheOutputIsHeld) {
  Caller().securityLevel = 20;
  TimedKeyboard timed(clock);
  timed.At(2, kRight);
  timed.At(4, kF10);  // the chat needs the line: not now
  timed.At(6, kF8);
  TheHost().keyboard = &timed;
  const bool ended = Ends([] { SerialSend("held"); });
  // The timed keyboard is local to this test, so the host must get its own back before the pointer
  // goes stale.
  TheHost().keyboard = &keyboard;
  EXPECT_TRUE(ended);
  EXPECT_EQ(Caller().securityLevel, 21);
  EXPECT_EQ(Session().chatActive, 0);
  // The remainder equals the time passed only if the test clock starts at a whole multiple of
  // 1,000,000 ms.
  EXPECT_LE(clock.MonotonicMs() % 1000000, 12000);  // F8 at 6 s, the farewell given up by 9 s
}

TEST_F(HeldOutputTest, KeyboardInactivityEndsTheSessionWhileTheOutputIsHeld) {
  Session().inactivitySeconds = 300;
  // Activity is stamped at 10:00:00 in seconds of the day, so the limit of 300 seconds is reached
  // at 10:05:00.
  Session().lastActivitySec = 10 * 3600;
  const int64_t start = clock.MonotonicMs();
  EXPECT_TRUE(Ends([] { SerialSend("held"); }));
  EXPECT_GE(clock.MonotonicMs() - start, 300000);
  EXPECT_LE(clock.MonotonicMs() - start, 310000);
  EXPECT_NE(TheHost().console.Dump().find("Keyboard timeout after"), std::string::npos);
}

// A keyboard whose terminal has gone.
class GoneKeyboard final : public Keyboard {
 public:
  // Reads like an idle keyboard; only Gone tells the two apart.
  std::string ReadKey() override { return ""; }
  bool KeyWaiting() override { return false; }
  void Flush() override {}
  int PollFd() const override { return -1; }
  bool Gone() override { return true; }
};

TEST_F(SessionLimitsTest, SysopsTerminalGoneEndsTheSessionAtTheNextPass) {
  GoneKeyboard gone;
  TheHost().keyboard = &gone;
  LocalSession();
  Session().startedLocal = true;
  const bool ended = Ends([this] { Prompt(); });
  TheHost().keyboard = &keyboard;
  EXPECT_TRUE(ended);
  // At most one wait may pass: the lost terminal is noticed by the prompt's own loop, not by a
  // time-out.
  EXPECT_LE(clock.waits, 1);
}

}  // namespace
}  // namespace lotmara::testing
