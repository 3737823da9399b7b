#include "door/prompt.h"

#include <algorithm>
#include <string>

#include "door/helpers.h"
#include "door/session.h"
#include "door/supervise.h"
#include "screen/print.h"
#include "support/vterm_screen.h"

namespace lotmara::testing {
namespace {

class PromptTest : public DoorTest {
 protected:
  // A line of free entry: no limit, no time-out, echoed.
  void FreeLine() { PromptAndRead(0, 0, 10, 2, 0, "", 0, 0, 0, 0, 1); }
  // The main menu's hot key.
  void HotKey() { PromptAndRead(1, 180, 10, 2, 1, " Please Enter Selection : ", 12, 4, 18, 7, 1); }
  ConsoleModel& con = TheHost().console;
};

TEST_F(PromptTest, HotKeyAnswersWithoutEnter) {
  ConnectCaller();
  Type("3x");
  HotKey();
  EXPECT_EQ(Session().inputLine, "3");
  EXPECT_EQ(line->incoming.size(), 1u) << "the next key waits for the next prompt";
  VtermScreen caller(25, 80, VtermScreen::Charset::kCp437);
  caller.Feed(TakeSent());
  EXPECT_EQ(caller.Text(18, 7, 27), " Please Enter Selection : 3") << caller.Dump();
  EXPECT_EQ(Session().cursorRow, 19);  // the answer ends its line
  EXPECT_EQ(con.At(18, 33).ch, '3');
}

TEST_F(PromptTest, AtTheLimitKeysOnlyBeepOnTheCallersLine) {
  ConnectCaller();
  Type(std::string(81, 'k') + "\r");
  PromptAndRead(80, 0, 10, 2, 0, "", 0, 0, 0, 0, 1);
  EXPECT_EQ(Session().inputLine, std::string(80, 'k'));
  const std::string sent = TakeSent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), '\a'), 1);
  EXPECT_EQ(con.TakeBells(), 0);
}

TEST_F(PromptTest, EnterOnAnEmptyLineAndBackspaceWithNothingTyped) {
  ConnectCaller();
  Type("\b\b\r");
  FreeLine();
  EXPECT_EQ(Session().inputLine, "");
  EXPECT_EQ(TakeSent().find('\b'), std::string::npos);
}

TEST_F(PromptTest, KeysOutsideThePrintableRangeAreRefused) {
  ConnectCaller();
  Type(std::string("a\x01\x80\xff\x1b\x7f" "b\r"));
  FreeLine();
  EXPECT_EQ(Session().inputLine, "a\x7f" "b");
}

TEST_F(PromptTest, LocalKeyWinsOverRemoteKeyInOnePass) {
  ConnectCaller();
  Type("r");
  keyboard.keys = {"k"};
  HotKey();
  EXPECT_EQ(Session().inputLine, "k");
  EXPECT_TRUE(line->incoming.empty()) << "the caller's key of that pass is lost";
}

TEST_F(PromptTest, LineFeedAfterEnterIsIgnoredAtTheNextPrompt) {
  ConnectCaller();
  Type("abc\r\n5");
  FreeLine();
  EXPECT_EQ(Session().inputLine, "abc");
  HotKey();
  EXPECT_EQ(Session().inputLine, "5");
}

TEST_F(PromptTest, FossilStarIsIgnored) {
  ConnectCaller();
  Session().useFossil = 1;
  Type("a*b\r");
  FreeLine();
  EXPECT_EQ(Session().inputLine, "ab");
}

TEST_F(PromptTest, WrapMovesTheLastWordAndBackspaceBringsTheRowBack) {
  ConnectCaller();
  const std::string first = std::string(70, 'a') + " ";
  for (bool display : {true, false}) {
    SCOPED_TRACE(display);
    Session().localDisplay = display ? -1 : 0;
    line->incoming.clear();
    TakeSent();
    PrintAt("", 15, 0, 0, 0, 1, 1, 0, 0, 0, 0);
    con.Clear();
    Type(first + "bbbbbbbb\r");  // the 79th character reaches column 80
    FreeLine();
    EXPECT_EQ(Session().inputLine, first + "bbbbbbbb");
    EXPECT_EQ(Session().cursorRow, 3);  // the word went to row 2; Enter moved on
    VtermScreen caller(25, 80, VtermScreen::Charset::kCp437);
    caller.Feed(TakeSent());
    EXPECT_EQ(caller.RowText(1, true), first.substr(0, 70)) << caller.Dump();
    EXPECT_EQ(caller.RowText(2, true), "bbbbbbbb");

    // Backspacing over the word takes the first row back; typing goes on after it.
    PrintAt("", 15, 0, 0, 0, 1, 1, 0, 0, 0, 0);
    Type(first + "bbbbbbbb" + std::string(8, '\b') + "z\r");
    caller.Feed("\x1b[2J");
    FreeLine();
    EXPECT_EQ(Session().inputLine, first + "z");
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
  const std::string& answer = Session().inputLine;
  EXPECT_LT(answer.size(), 21u * 80);
  EXPECT_EQ(answer, typed.substr(0, answer.size())) << "nothing lost or reordered before the stop";
  EXPECT_GT(answer.size(), 20u * 70);
  EXPECT_LE(Session().cursorRow, 23);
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
  EXPECT_EQ(Session().inputLine, "k");

  PromptAndRead(0, 180, 10, 2, 0, "", 0, 0, 0, 0, 1);
  EXPECT_EQ(Session().inputLine, "-1");
  EXPECT_EQ(SecondsSince(start, SecondsOfDay()), 10 + 181);
}

TEST_F(PromptTest, TimeOutCountsAcrossMidnight) {
  ConnectCaller();
  clock.Set(2026, 12, 22, 23, 58, 30);
  Session().lastActivitySec = SecondsOfDay();
  PromptAndRead(0, -180, 10, 2, 0, "", 0, 0, 0, 0, 1);  // a negative limit counts as its size
  EXPECT_EQ(Session().inputLine, "-1");
  EXPECT_EQ(SecondsOfDay(), 91);  // 00:01:31
}

TEST_F(PromptTest, WaitingBlocksOncePerSecond) {
  ConnectCaller();
  clock.waits = 0;
  PromptAndRead(0, 20, 10, 2, 0, "", 0, 0, 0, 0, 1);
  EXPECT_EQ(Session().inputLine, "-1");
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
