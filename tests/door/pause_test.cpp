/*
 * Drives ShowFile and PressEnter against a fake caller line, a sysop keyboard and a console model,
 * and checks what each side sees. A test first connects a caller, then queues keys with Type or
 * keyboard.keys, since both calls read their keys while they run and return only when done. What
 * went to the caller is read back with TakeSent, which also empties the record, so text printed
 * earlier has to be taken before the call under test. Where the look of the caller's screen
 * matters, those bytes are replayed into a terminal emulator instead of being compared one by one.
 */
#include "door/pause.h"

#include <fstream>
#include <string>

#include "door/helpers.h"
#include "door/supervise.h"
#include "records/caller_info.h"
#include "records/session.h"
#include "screen/caller_screen.h"
#include "screen/print.h"
#include "screen/video.h"
#include "support/vterm_screen.h"
#include "system/door_error.h"
#include "system/serial.h"

namespace lotmara::testing {
namespace {

class ShowFileTest : public DoorTest {
 protected:
  // A file of n bytes, the letters a-z over and over.
  std::string File(const std::string& name, size_t n) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>('a' + i % 26);
    std::ofstream(name, std::ios::binary) << bytes;
    return bytes;
  }
  void Reconnect() {
    ResetSerial();
    ConnectCaller();
  }
  ConsoleModel& con = TheHost().console;
};

// Full pieces go out first and the rest follows: 600 bytes are sent as 256 + 256 + 88. An exact
// multiple such as 512 gets no empty piece at the end, and an empty file sends nothing.
TEST_F(ShowFileTest, SendsPiecesOf256Bytes) {
  struct Case {
    size_t size;
    int pieces;
  } cases[] = {{600, 3}, {256, 1}, {512, 2}, {1, 1}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Reconnect();
    const std::string bytes = File("screen.ans", c.size);
    TakeSent();
    line->sends = 0;
    // ShowFile takes the path by reference and trims it in place, so the caller's own string is
    // changed.
    std::string path = "  screen.ans ";
    ShowFile(path, 0, 0);
    EXPECT_EQ(path, "screen.ans");
    EXPECT_EQ(line->sends, c.pieces);
    EXPECT_EQ(TakeSent(), bytes);
    EXPECT_EQ(con.WindowTop(), 1);
    EXPECT_EQ(con.WindowBottom(), 23);
  }
}

// One key is read before each of the three pieces of 700 bytes. With "aq" the a is dropped, one
// piece goes out, and q stops the second. With nonStop set the keys are not read at all, which is
// why Q is still waiting.
TEST_F(ShowFileTest, StopKeysEndTheDisplayAfterTheCurrentPiece) {
  struct Case {
    std::string typed;
    int nonStop;
    int pieces;
    size_t left;  // caller bytes still waiting afterwards
  } cases[] = {
      {"", 0, 3, 0},   {"q", 0, 0, 0},  {"aq", 0, 1, 0}, {"abX", 0, 2, 0},
      {"a ", 0, 1, 0}, {"Q", 1, 3, 1},  {"abc", 0, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed + "/" + std::to_string(c.nonStop));
    Reconnect();
    line->incoming.clear();
    File("long.asc", 700);
    Type(c.typed);
    line->sends = 0;
    std::string path = "long.asc";
    ShowFile(path, 0, c.nonStop);
    EXPECT_EQ(line->sends, c.pieces);
    EXPECT_EQ(line->incoming.size(), c.left);
  }
}

TEST_F(ShowFileTest, SysopKeyStopsTheDisplay) {
  ConnectCaller();
  File("long.asc", 700);
  keyboard.keys = {"x"};
  line->sends = 0;
  std::string path = "long.asc";
  ShowFile(path, 0, 0);
  EXPECT_EQ(line->sends, 0);
  EXPECT_TRUE(keyboard.keys.empty()) << "the key is taken";
}

// The file addresses row 25 itself, below the window that ends at row 23. Bold adds 8 to red's 4,
// which gives the attribute 0x0C.
TEST_F(ShowFileTest, LocalConsoleInterpretsTheFileOverTheStatusRows) {
  ConnectCaller();
  std::ofstream("open.ans", std::ios::binary) << "\x1b[2J\x1b[25;1H\x1b[1;31mRed";
  std::string path = "open.ans";
  ShowFile(path, 0, 0);
  EXPECT_EQ(RowText(25).substr(0, 3), "Red") << con.Dump();
  EXPECT_EQ(con.At(25, 1).attr, 0x0C);
}

TEST_F(ShowFileTest, DisplayOffSendsOnlyToTheCaller) {
  ConnectCaller();
  Session().localDisplay = 0;
  const std::string bytes = File("long.asc", 600);
  ScreenBuffer before{}, after{};
  ScreenSave(before, 0, 1);
  std::string path = "long.asc";
  ShowFile(path, 0, 0);
  ScreenSave(after, 0, 1);
  EXPECT_EQ(before, after);
  EXPECT_EQ(TakeSent(), bytes);
}

TEST_F(ShowFileTest, FileFoundInAnotherCaseAndMissingFile) {
  ConnectCaller();
  const std::string bytes = File("OPEN.ASC", 10);
  std::string path = "open.asc";
  ShowFile(path, 0, 0);
  EXPECT_EQ(TakeSent(), bytes);

  // The two seconds are the pause that leaves the message readable before the display goes on.
  const int32_t start = SecondsOfDay();
  path = "nothing.ans";
  ShowFile(path, 0, 0);
  EXPECT_NE(TakeSent().find("File not found!\x1b[0m\a"), std::string::npos);
  EXPECT_EQ(SecondsSince(start, SecondsOfDay()), 2);
}

TEST_F(ShowFileTest, PauseModesWaitAfterTheFile) {
  ConnectCaller();
  File("open.asc", 10);
  std::string path = "open.asc";
  Type("zQ");
  ShowFile(path, 2, 0);  // z is dropped, Q ends the wait
  EXPECT_TRUE(line->incoming.empty());

  keyboard.keys = {"a", "\r"};
  ShowFile(path, 1, 1);  // PressEnter collects until Enter
  EXPECT_TRUE(keyboard.keys.empty());
}

TEST_F(ShowFileTest, HangUpDuringTheWaitForAKeyEndsTheSession) {
  ConnectCaller();
  Caller().dropFileFormat = 9;
  File("open.asc", 10);
  std::string path = "open.asc";
  // The carrier drops only after the connection stands, so the wait for a key is what has to
  // notice it; without that check the wait would have no end.
  line->carrierLost = true;
  EXPECT_THROW(ShowFile(path, 2, 0), ProgramExit);
}

class PressEnterTest : public DoorTest {};

// The emulator gets the screen before the pause and then the pause's own bytes, so any row the
// pause failed to put back would show. "here" starts at column 5 and is four long, so the cursor
// must return to column 9.
TEST_F(PressEnterTest, AnsiPauseLeavesTheScreenAndPutsTheCursorBack) {
  ConnectCaller();
  VtermScreen caller(25, 80, VtermScreen::Charset::kCp437);
  for (int row = 1; row <= 22; ++row) PrintAt("row " + std::to_string(row), {.row = row, .col = 1});
  PrintAt("here", {.row = 10, .col = 5});
  caller.Feed(TakeSent());
  std::string localBefore;
  for (int row = 1; row <= 22; ++row) localBefore += RowText(row);
  Type("ab\r");
  const std::string typed = PressEnter();
  const std::string sent = TakeSent();
  EXPECT_NE(sent.find("ENTER"), std::string::npos);
  EXPECT_EQ(sent.find("ab"), std::string::npos) << "keys before Enter are not echoed";
  caller.Feed(sent);
  for (int row = 1; row <= 22; ++row)
    EXPECT_EQ(caller.RowText(row, true), row == 10 ? "row here" : "row " + std::to_string(row))
        << caller.Dump();
  EXPECT_EQ(caller.RowText(23, true), "");
  EXPECT_EQ(typed, "ab");
  EXPECT_EQ(TheCallerScreen().Row(), 10);
  EXPECT_EQ(TheCallerScreen().Col(), 9);
  std::string localAfter;
  for (int row = 1; row <= 22; ++row) localAfter += RowText(row);
  EXPECT_EQ(localAfter, localBefore);
  EXPECT_EQ(RowText(23), std::string(80, ' '));
}

TEST_F(PressEnterTest, PlainPauseTextIsFollowedByTheNextText) {
  ConnectCaller(false);
  PrintAt("text", {.row = 5, .col = 1});
  TakeSent();
  Type("\r");
  PressEnter();
  // Without ANSI nothing can be erased, so the pause text stays. The 27 blanks and the 27
  // characters of text leave the cursor in column 55.
  EXPECT_EQ(TakeSent(), "\r\n" + std::string(27, ' ') + " Press (ENTER) to Continue ");
  EXPECT_EQ(TheCallerScreen().Row(), 6);
  EXPECT_EQ(TheCallerScreen().Col(), 55);
}

}  // namespace
}  // namespace lotmara::testing
