#include "door/supervise.h"

#include <algorithm>
#include <string>

#include "door/helpers.h"
#include "door/prompt.h"
#include "records/session.h"
#include "records/caller_info.h"
#include "screen/print.h"
#include "system/door_error.h"
#include "system/serial.h"

namespace lotmara::testing {
namespace {

// The fake line as a tty device that the port reset may close and open again.
class ReopenableLine final : public Line {
 public:
  // Both the old and the reopened line wrap this one shared state, so a carrier lost before the
  // reset is still lost after it.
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

class SuperviseTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ConnectCaller();
    Caller().dropFileFormat = 9;  // a format with nothing to write back
    Caller().boardName = "Board";
  }
  void Menu() {
    answer = PromptAndRead(MainMenuSelection());
  }
  std::string answer;  // what the last prompt returned
  // Opens the caller's line as a device the port reset can reopen; returns
  // how often it has been opened so far.
  int UseReopenableLine() {
    ResetSerial();
    auto state = line;
    auto count = openCount;
    SetLineOpener([state, count](int, std::string*) {
      ++*count;
      return std::make_unique<ReopenableLine>(state);
    });
    int16_t irq = 0;
    SerialOpen(1, irq, 0, 0, 0, 3, 0);
    return *openCount;
  }
  std::shared_ptr<int> openCount = std::make_shared<int>(0);
  // A fresh line after an ending closed it.
  void Reconnect() {
    ResetSerial();
    ConnectCaller();
  }
  // Runs fn and reports whether it ended the session.
  template <typename Fn>
  bool Ends(Fn fn) {
    try {
      fn();
    } catch (const ProgramExit&) {
      return true;
    }
    return false;
  }
  ConsoleModel& con = TheHost().console;
};

// The limit itself is still allowed: 10:05:00 is 300 seconds after 36000 and goes on, 10:05:01
// ends. Across midnight, 00:04:00 is second 240, and 240 - 86340 + 86400 gives 300 again. Without
// the added day the difference would be negative and the session would never time out.
TEST_F(SuperviseTest, KeyboardTimeOutComesAfterTheLimitAndCountsAcrossMidnight) {
  struct Case {
    int hour, minute, second;
    int32_t activity;
    bool ends;
  } cases[] = {
      {10, 5, 0, 36000, false},  {10, 5, 1, 36000, true},
      {0, 4, 0, 86340, false},   {0, 4, 1, 86340, true},  // last key at 23:59:00
      {23, 59, 59, 86399, false},
  };
  for (const Case& c : cases) {
    // Shows the time as digits in the trace: 10:05:01 appears as 100501.
    SCOPED_TRACE(c.hour * 10000 + c.minute * 100 + c.second);
    Reconnect();
    clock.Set(2026, 12, 22, c.hour, c.minute, c.second);
    TakeSent();
    int32_t activity = c.activity;
    EXPECT_EQ(Ends([&] { SuperviseTime(activity); }), c.ends);
    EXPECT_EQ(Session().inactivitySeconds, 300);
    if (c.ends) {
      const std::string sent = TakeSent();
      EXPECT_NE(sent.find("Keyboard timeout after 5.0 minutes . . .\x1b[0m\a"), std::string::npos)
          << sent;
    }
  }
}

TEST_F(SuperviseTest, TimeOutTextGivesTheLimitInHundredthsOfAMinute) {
  Session().inactivitySeconds = 90;
  // One second past the 90-second limit set above, which the message then gives as 1.50 minutes.
  int32_t activity = SecondsOfDay() - 91;
  EXPECT_TRUE(Ends([&] { SuperviseTime(activity); }));
  EXPECT_NE(TakeSent().find("Keyboard timeout after 1.50 minutes . . ."), std::string::npos);
}

TEST_F(SuperviseTest, MenuRedrawnAfterItsOwnTimeOutStillEndsByInactivity) {
  int prompts = 0;
  EXPECT_TRUE(Ends([&] {
    for (;;) {
      ++prompts;
      Menu();
      ASSERT_EQ(answer, "-1");
    }
  }));
  EXPECT_EQ(prompts, 2);
  // No key since 10:00:00: the end comes at 10:05:01, then the 3-second wait.
  EXPECT_EQ(SecondsOfDay(), 10 * 3600 + 301 + 3);
  const std::string sent = TakeSent();
  EXPECT_NE(sent.find("Keyboard timeout after"), std::string::npos);
  EXPECT_NE(sent.find("Thank you for using"), std::string::npos);
}

TEST_F(SuperviseTest, TimeUpEndsBelowTwoMinutes) {
  for (int16_t left : {int16_t{3}, int16_t{2}, int16_t{1}, int16_t{0}}) {
    SCOPED_TRACE(left);
    Reconnect();
    Session().minutesLeftNow = left;
    // Activity is set to the present, which rules out the idle limit as the cause of an ending.
    int32_t activity = SecondsOfDay();
    TakeSent();
    EXPECT_EQ(Ends([&] { SuperviseTime(activity); }), left < 2);
    if (left < 2) {
      EXPECT_NE(TakeSent().find("Sorry, but your time has expired!\x1b[0m\a"), std::string::npos);
      // The clock has not moved from 10:00:00, unlike the idle ending, which waits three seconds.
      EXPECT_EQ(SecondsOfDay(), 36000) << "no wait before the end";
    }
  }
}

TEST_F(SuperviseTest, TimeUpAtAPromptFollowsTheStatusRefresh) {
  clock.Set(2026, 12, 22, 10, 0, 1);
  Caller().timeLimit = 2;
  Session().minutesLeftNow = 2;
  EXPECT_TRUE(Ends([&] { PromptAndRead(kCallerLine); }));
  // 10:01:00 leaves one minute; the next pass ends the session.
  EXPECT_EQ(SecondsOfDay(), 10 * 3600 + 61);
  EXPECT_NE(TakeSent().find("Sorry, but your time has expired!"), std::string::npos);
}

TEST_F(SuperviseTest, SysopTimeReachesTheCallerAtTheNextRefresh) {
  Caller().timeLimit = 60;
  Session().minutesLeftNow = 60;
  clock.Set(2026, 12, 22, 10, 0, 10);
  Session().lastActivitySec = SecondsOfDay();
  keyboard.keys = {kUp, kUp, kDown};
  answer = PromptAndRead(
      {.timeoutSeconds = 25, .echoFg = kLightGreen, .echoBg = kGreen, .promptFg = kBlack});
  EXPECT_EQ(Session().sysopTimeAdjust, -5);
  EXPECT_EQ(Session().minutesLeftNow, 65);
}

TEST_F(SuperviseTest, HangUpAtAPromptEndsTheSession) {
  PrintAt("Menu", {.row = 2, .col = 1});
  Type("ab");
  line->carrierLost = true;
  EXPECT_TRUE(Ends([&] { Menu(); }));
  EXPECT_EQ(RowText(10).substr(19, 30), "Carrier lost ... Loading Board") << con.Dump();
  EXPECT_EQ(RowText(2).substr(0, 4), "    ");
  EXPECT_EQ(con.Dump().find("Thank you"), std::string::npos) << "no farewell";
  EXPECT_FALSE(SerialIsOpen());
}

TEST_F(SuperviseTest, HangUpBeforeTheSessionStartedOnlyDropsTheLine) {
  Session().sessionStarted = 0;
  CarrierLost();
  EXPECT_EQ(Session().carrierLost, 1);
  EXPECT_TRUE(Session().localMode);
  EXPECT_FALSE(SerialIsOpen());
}


TEST_F(SuperviseTest, PortResetInALongPauseKeepsTheCaller) {
  int opened = UseReopenableLine();
  answer = PromptAndRead(
      {.timeoutSeconds = 130, .echoFg = kLightGreen, .echoBg = kGreen, .promptFg = kBlack});
  EXPECT_EQ(answer, "-1");
  EXPECT_GE(*openCount - opened, 4);  // two or three resets in each window
  EXPECT_LE(*openCount - opened, 6);
  EXPECT_TRUE(SerialIsOpen());
  EXPECT_FALSE(Session().localMode);
  std::string shown = TakeSent();  // all but the empty prompt's positioning and colour
  for (size_t esc = shown.find('\x1b'); esc != std::string::npos; esc = shown.find('\x1b'))
    shown.erase(esc, shown.find_first_of("fm", esc) - esc + 1);
  EXPECT_EQ(shown, "") << "the caller sees nothing of the resets";
}

TEST_F(SuperviseTest, PortResetFindingNoCarrierEndsAsAHangUp) {
  UseReopenableLine();
  line->carrierLost = true;
  // An idle time of 52 seconds falls into the window in which the port is reset.
  int32_t activity = SecondsOfDay() - 52;
  EXPECT_TRUE(Ends([&] { SuperviseTime(activity); }));
  EXPECT_EQ(RowText(10).substr(19, 16), "Carrier lost ...") << con.Dump();
}

// A line that cannot be reopened (a pty) is left open at the port reset, the
// caller stays, and a hang-up in the window is a lost carrier as at any time.
TEST_F(SuperviseTest, PortResetLeavesALineThatCannotReopenAndNoticesItsHangUp) {
  int32_t activity = SecondsOfDay() - 52;
  EXPECT_FALSE(Ends([&] { SuperviseTime(activity); }));
  EXPECT_TRUE(SerialIsOpen());
  EXPECT_EQ(Session().localMode, 0);
  line->carrierLost = true;
  EXPECT_TRUE(Ends([&] { SuperviseTime(activity); }));
  EXPECT_EQ(RowText(10).substr(19, 16), "Carrier lost ...") << con.Dump();
}

// The door's end-to-end tests move the first window; the second follows a
// minute later; a value out of range keeps 50.
TEST_F(SuperviseTest, TestSettingMovesThePortResetWindows) {
  struct Case {
    const char* setting;
    int idle;
    bool resets;
  } cases[] = {{"3", 2, false},  {"3", 3, true},   {"3", 8, true},   {"3", 9, false},
               {"3", 63, true},  {"3", 68, true},  {"3", 69, false}, {"3", 50, false},
               {"0", 50, true},  {"99", 50, true}, {"99", 3, false}, {"x", 115, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " at " + std::to_string(c.idle) + " s");
    ::setenv("LOTMARA_TEST_PORT_RESET_SECONDS", c.setting, 1);
    const int opened = UseReopenableLine();
    int32_t activity = SecondsOfDay() - c.idle;
    SuperviseTime(activity);
    EXPECT_EQ(*openCount - opened, c.resets ? 1 : 0);
  }
  ::unsetenv("LOTMARA_TEST_PORT_RESET_SECONDS");
}

TEST_F(SuperviseTest, NoPortResetWithoutALine) {
  UseReopenableLine();
  Session().localMode = 1;
  Caller().baudRate = "LOCAL";
  // Taken after the first open; the same 52 idle seconds that reset a caller's port must leave
  // this number unchanged for a local session.
  const int opened = *openCount;
  int32_t activity = SecondsOfDay() - 52;
  SuperviseTime(activity);
  EXPECT_EQ(*openCount, opened);
}

}  // namespace
}  // namespace lotmara::testing
