#include "door/prompt.h"

#include <algorithm>
#include <string>

#include "door/helpers.h"
#include "door/supervise.h"
#include "records/session.h"
#include "screen/caller_screen.h"
#include "screen/print.h"
#include "support/vterm_screen.h"

namespace lotmara::testing {
namespace {

class PromptTest : public DoorTest {
 protected:
  // A line of free entry: no limit, no time-out, echoed.
  void FreeLine() { answer = PromptAndRead(kCallerLine); }
  // The main menu's hot key.
  void HotKey() {
    answer = PromptAndRead(MainMenuSelection());
  }
  ConsoleModel& con = TheHost().console;
  std::string answer;  // what the last prompt returned
};

TEST_F(PromptTest, HotKeyAnswersWithoutEnter) {
  ConnectCaller();
  Type("3x");
  HotKey();
  EXPECT_EQ(answer, "3");
  EXPECT_EQ(line->incoming.size(), 1u) << "the next key waits for the next prompt";
  VtermScreen caller(25, 80, VtermScreen::Charset::kCp437);
  caller.Feed(TakeSent());
  EXPECT_EQ(caller.Text(18, 7, 27), " Please Enter Selection : 3") << caller.Dump();
  EXPECT_EQ(TheCallerScreen().Row(), 19);  // the answer ends its line
  EXPECT_EQ(con.At(18, 33).ch, '3');
}

TEST_F(PromptTest, AtTheLimitKeysOnlyBeepOnTheCallersLine) {
  ConnectCaller();
  Type(std::string(81, 'k') + "\r");
  answer =
      PromptAndRead({.maxLength = 80, .echoFg = kLightGreen, .echoBg = kGreen, .promptFg = kBlack});
  EXPECT_EQ(answer, std::string(80, 'k'));
  const std::string sent = TakeSent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), '\a'), 1);
  EXPECT_EQ(con.TakeBells(), 0);
}

TEST_F(PromptTest, EnterOnAnEmptyLineAndBackspaceWithNothingTyped) {
  ConnectCaller();
  Type("\b\b\r");
  FreeLine();
  EXPECT_EQ(answer, "");
  EXPECT_EQ(TakeSent().find('\b'), std::string::npos);
}

// What the caller's keys do in a line of free entry: controls and high bytes
// are refused, Backspace and DEL erase, and the escape sequences of cursor and
// function keys (and strings a terminal sends) are taken whole and ignored.
TEST_F(PromptTest, CallerKeyCases) {
  ConnectCaller();
  struct Case {
    const char* what;
    std::string typed, answer;
  } cases[] = {
      {"controls and high bytes", "a\x01\x80\xff" "b\r", "ab"},
      {"DEL erases", "abc\x7f" "d\r", "abd"},
      {"Backspace erases", "abc\bd\r", "abd"},
      {"DEL on an empty line", "\x7f\x7fx\r", "x"},
      {"Left", "abc\x1b[DZ\r", "abcZ"},
      {"Right, Up, Down, Home, End", "ab\x1b[C\x1b[A\x1b[B\x1b[H\x1b[F" "c\r", "abc"},
      {"application cursor keys", "a\x1bOA\x1bOD" "b\r", "ab"},
      {"Insert, Delete, PgUp, PgDn, Ctrl-Right", "a\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[1;5C" "b\r", "ab"},
      {"F1, F2, F5, F10, Shift-F12", "a\x1bOP\x1bOQ\x1b[15~\x1b[21~\x1b[24;2~" "b\r", "ab"},
      {"Alt and a key", "a\x1bx" "b\r", "ab"},
      {"a late cursor report", "a\x1b[24;80R" "b\r", "ab"},
      {"a string ended by BEL", "a\x1b]0;title\x07" "b\r", "ab"},
      {"a string ended by ESC backslash", "a\x1b]11;rgb:0/0/0\x1b\\" "b\r", "ab"},
      {"lone Esc, then Enter", "ab\x1b\r", "ab"},
      {"lone Esc, then DEL", "ab\x1b\x7f\r", "a"},
      {"Esc Esc and a cursor key", "a\x1b\x1b[A" "b\r", "ab"},
      {"a sequence cut short by Enter", "ab\x1b[1;\r", "ab"},
  };
  for (const Case& c : cases) {
    line->incoming.clear();
    Type(c.typed);
    FreeLine();
    EXPECT_EQ(answer, c.answer) << c.what;
    EXPECT_TRUE(line->incoming.empty()) << c.what;
  }
}

// DEL erases like Backspace in every kind of prompt; at a hot key it is no
// answer, nor is any byte of a cursor key.
TEST_F(PromptTest, DelErasesInEveryPrompt) {
  ConnectCaller();
  struct Case {
    const char* what;
    int maxLength, timeout;
    bool autoReturn, echo;
    std::string typed, answer;
  } cases[] = {
      {"main menu", 1, 180, true, true, "\x7f\x1b[A5", "5"},
      {"free line entry", 0, 180, false, true, "xy\x7fz\r", "xz"},
      {"pause for Enter", 80, 0, false, false, "xy\x7fz\r", "xz"},
      {"chat line", 0, 0, true, true, "xy\x7fz\r", "xz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrintAt("Prompt", {.row = 5, .col = 1});
    TakeSent();
    Type(c.typed);
    answer = PromptAndRead({.maxLength = c.maxLength,
                            .timeoutSeconds = c.timeout,
                            .echoFg = kLightGreen,
                            .echoBg = kGreen,
                            .autoReturn = c.autoReturn,
                            .promptFg = kLightCyan,
                            .echo = c.echo});
    EXPECT_EQ(answer, c.answer);
    VtermScreen caller(25, 80, VtermScreen::Charset::kCp437);
    caller.Feed("\x1b[5;1HPrompt");
    caller.Feed(TakeSent());
    // Echoed input shows the answer; silent input leaves the prompt untouched.
    EXPECT_EQ(caller.RowText(5, true), c.echo == 1 ? "Prompt" + c.answer : "Prompt") << caller.Dump();
  }
}

TEST_F(PromptTest, KeyTypedAfterALoneEscIsTaken) {
  ConnectCaller();
  TimedKeyboard timed(clock);
  timed.CallerAt(0, "\x1b", line);
  timed.CallerAt(2, "q\r", line);
  TheHost().keyboard = &timed;
  FreeLine();
  EXPECT_EQ(answer, "q");
}

// A row without a blank cannot wrap: it fills to column 80 and then refuses
// keys with a beep until a Backspace, which erases column 80 on both screens.
TEST_F(PromptTest, RowWithoutABlankStopsAtColumn80) {
  ConnectCaller();
  for (bool display : {true, false}) {
    SCOPED_TRACE(display);
    Session().localDisplay = display;
    con.Clear();
    PrintAt("", {.row = 1, .col = 1});
    TakeSent();
    Type(std::string(85, 'w') + "\bz\r");
    FreeLine();
    EXPECT_EQ(answer, std::string(79, 'w') + "z");
    const std::string sent = TakeSent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '\a'), 5);
    VtermScreen caller(25, 80, VtermScreen::Charset::kCp437);
    caller.Feed(sent);
    EXPECT_EQ(caller.RowText(1, true), std::string(79, 'w') + "z") << caller.Dump();
    if (display) {
      EXPECT_EQ(RowText(1), std::string(79, 'w') + "z") << con.Dump();
    }
  }
}

// Typing that wraps row after row stops with a beep once twenty rows have
// wrapped and the twenty-first is full: the line never runs off the screen.
TEST_F(PromptTest, WrappedInputStopsAtTwentyRows) {
  ConnectCaller();
  PrintAt("", {.row = 1, .col = 1});
  TakeSent();
  std::string words;
  for (int i = 0; i < 30 * 16; ++i) words += "wwww ";
  Type(words + "\r");
  FreeLine();
  const std::string sent = TakeSent();
  VtermScreen caller(25, 80, VtermScreen::Charset::kCp437);
  caller.Feed(sent);
  EXPECT_NE(caller.RowText(21, true), "") << caller.Dump();
  EXPECT_EQ(caller.RowText(22, true), "") << caller.Dump();
  EXPECT_EQ(TheCallerScreen().Row(), 22);
  EXPECT_GT(std::count(sent.begin(), sent.end(), '\a'), 0);
}

TEST_F(PromptTest, LocalKeyWinsOverRemoteKeyInOnePass) {
  ConnectCaller();
  Type("r");
  keyboard.keys = {"k"};
  HotKey();
  EXPECT_EQ(answer, "k");
  EXPECT_TRUE(line->incoming.empty()) << "the caller's key of that pass is lost";
}

TEST_F(PromptTest, LineFeedAfterEnterIsIgnoredAtTheNextPrompt) {
  ConnectCaller();
  Type("abc\r\n5");
  FreeLine();
  EXPECT_EQ(answer, "abc");
  HotKey();
  EXPECT_EQ(answer, "5");
}

TEST_F(PromptTest, FossilStarIsIgnored) {
  ConnectCaller();
  Session().useFossil = 1;
  Type("a*b\r");
  FreeLine();
  EXPECT_EQ(answer, "ab");
}

TEST_F(PromptTest, WrapMovesTheLastWordAndBackspaceBringsTheRowBack) {
  ConnectCaller();
  const std::string first = std::string(70, 'a') + " ";
  for (bool display : {true, false}) {
    SCOPED_TRACE(display);
    Session().localDisplay = display;
    line->incoming.clear();
    TakeSent();
    PrintAt("", {.row = 1, .col = 1});
    con.Clear();
    Type(first + "bbbbbbbb\r");  // the 79th character reaches column 80
    FreeLine();
    EXPECT_EQ(answer, first + "bbbbbbbb");
    EXPECT_EQ(TheCallerScreen().Row(), 3);  // the word went to row 2; Enter moved on
    VtermScreen caller(25, 80, VtermScreen::Charset::kCp437);
    caller.Feed(TakeSent());
    EXPECT_EQ(caller.RowText(1, true), first.substr(0, 70)) << caller.Dump();
    EXPECT_EQ(caller.RowText(2, true), "bbbbbbbb");

    // Backspacing over the word takes the first row back; typing goes on after it.
    PrintAt("", {.row = 1, .col = 1});
    Type(first + "bbbbbbbb" + std::string(8, '\b') + "z\r");
    caller.Feed("\x1b[2J");
    FreeLine();
    EXPECT_EQ(answer, first + "z");
    caller.Feed(TakeSent());
    EXPECT_EQ(caller.RowText(1, true), first + "z") << caller.Dump();
    EXPECT_EQ(caller.RowText(2, true), "");
    if (display) {
      EXPECT_EQ(con.At(1, 72).ch, 'z') << con.Dump();
      EXPECT_EQ(con.At(2, 1).ch, ' ');
    }
  }
}

TEST_F(PromptTest, AnswerStopsGrowingAtTheTwentyFirstRow) {
  ConnectCaller();
  const std::string word = "abcdefghi ";  // eight words fill a row to column 80
  std::string typed;
  for (int i = 0; i < 8 * 22; ++i) typed += word;
  Type(typed + "\r");
  FreeLine();
  EXPECT_LT(answer.size(), 21u * 80);
  EXPECT_EQ(answer, typed.substr(0, answer.size())) << "nothing lost or reordered before the stop";
  EXPECT_GT(answer.size(), 20u * 70);
  EXPECT_LE(TheCallerScreen().Row(), 23);
  const std::string sent = TakeSent();
  EXPECT_GT(std::count(sent.begin(), sent.end(), '\a'), 0);
}

TEST_F(PromptTest, TimeOutCountsFromEntryNotFromTheLastKey) {
  ConnectCaller();
  TimedKeyboard timed(clock);
  for (int second = 10; second <= 200; second += 10) timed.At(second, "k");
  TheHost().keyboard = &timed;
  const int32_t start = SecondsOfDay();
  HotKey();  // a hot key from the line would end it: only local keys here, below the limit
  EXPECT_EQ(answer, "k");

  answer = PromptAndRead(
      {.timeoutSeconds = 180, .echoFg = kLightGreen, .echoBg = kGreen, .promptFg = kBlack});
  EXPECT_EQ(answer, "-1");
  EXPECT_EQ(SecondsSince(start, SecondsOfDay()), 10 + 181);
}

// The sysop's chat interrupts the prompt: its time is not the caller's, and
// the answer typed before it goes on.
TEST_F(PromptTest, TimeInTheSysopsChatDoesNotCountAgainstTheTimeOut) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "the caller finishes the answer" : "the caller types no more");
    ConnectCaller();
    TimedKeyboard timed(clock);
    timed.CallerAt(0, "ab", line);
    timed.At(10, kF10);
    for (int second = 60; second < 250; second += 60) timed.At(second, "x");  // the sysop chats
    timed.At(250, "\x1b");
    timed.At(251, "\r");  // the pause after the chat
    if (answered) timed.CallerAt(300, "c\r", line);
    TheHost().keyboard = &timed;
    const int32_t start = SecondsOfDay();
    answer = PromptAndRead(
        {.timeoutSeconds = 180, .echoFg = kLightGreen, .echoBg = kGreen, .promptFg = kBlack});
    TheHost().keyboard = &keyboard;
    EXPECT_TRUE(timed.Empty());
    if (answered) {
      EXPECT_EQ(answer, "abc");
    } else {
      EXPECT_EQ(answer, "-1");
      // 181 seconds of waiting, and the chat from F10 to the end of its pause.
      EXPECT_EQ(SecondsSince(start, SecondsOfDay()), 181 + 241);
    }
  }
}

TEST_F(PromptTest, TimeOutCountsAcrossMidnight) {
  ConnectCaller();
  clock.Set(2026, 12, 22, 23, 58, 30);
  Session().lastActivitySec = SecondsOfDay();
  answer = PromptAndRead({.timeoutSeconds = -180,
                          .echoFg = kLightGreen,
                          .echoBg = kGreen,
                          .promptFg = kBlack});  // a negative limit counts as its size
  EXPECT_EQ(answer, "-1");
  EXPECT_EQ(SecondsOfDay(), 91);  // 00:01:31
}

TEST_F(PromptTest, WaitingBlocksOncePerSecond) {
  ConnectCaller();
  clock.waits = 0;
  answer = PromptAndRead(
      {.timeoutSeconds = 20, .echoFg = kLightGreen, .echoBg = kGreen, .promptFg = kBlack});
  EXPECT_EQ(answer, "-1");
  EXPECT_GE(clock.waits, 20);
  EXPECT_LE(clock.waits, 22);
}

TEST_F(PromptTest, KeyCodes) {
  struct Case {
    std::string key;
    int16_t code;
  } cases[] = {{"3", 0x33}, {"\r", 13}, {Ext(0x48), 0x4800}, {Ext(0x2D), 0x2D00}, {"", 0}};
  for (const Case& c : cases) {
    KeyCodeOf(c.key);
    EXPECT_EQ(Session().lastKeyCode, c.code) << c.code;
  }
}

}  // namespace
}  // namespace lotmara::testing
