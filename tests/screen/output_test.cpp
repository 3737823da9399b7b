// Line breaks, clearing and clear-to-end-of-line on both screens.
#include "screen/output.h"

#include <string>

#include "records/session.h"
#include "screen/caller_screen.h"
#include "screen/print.h"
#include "support/fakes.h"
#include "system/host.h"

namespace lotmara {
namespace {

#define ESC "\033"

// The tests drive the shared Session() and TheHost() directly. Within one test that state carries
// over, so the table loops below set the cursor again and empty the line with TakeSent() before
// each case.
class OutputTest : public testing::DoorTest {};

// Three breaks from row 22: the first reaches row 23, the other two pass it.
// Past row 23 an ANSI caller is sent to the last row of their terminal before
// the line feed; a plain caller gets the line feeds alone.
TEST_F(OutputTest, NewLinesPastRow23ScrollTheCallerByOneLineEach) {
  const std::string bottom = ESC "[99B\r\n";
  struct {
    bool ansi;
    std::string sent;
  } cases[] = {
      {true, "\r\n" + bottom + bottom},
      {false, "\r\n\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ansi ? "ansi" : "plain");
    ConnectCaller(c.ansi);
    TakeSent();
    TheCallerScreen().MoveTo(22, 17);
    NewLines(3);
    EXPECT_EQ(TakeSent(), c.sent);
    EXPECT_EQ(TheCallerScreen().Row(), 23);
    EXPECT_EQ(TheCallerScreen().Col(), 1);
  }
}

TEST_F(OutputTest, NewLinesLocallySendsNothingButMovesTheTrackedCursor) {
  LocalSession();
  ConnectCaller();
  Session().localMode = 1;
  TheCallerScreen().MoveTo(4, 9);
  TheHost().console.Locate(4, 9);
  NewLines(2);
  EXPECT_EQ(line->sends, 0);
  EXPECT_EQ(TheCallerScreen().Row(), 6);
  EXPECT_EQ(TheCallerScreen().Col(), 1);
  EXPECT_EQ(TheHost().console.CursorRow(), 6);
  EXPECT_EQ(TheHost().console.CursorCol(), 1);
}

TEST_F(OutputTest, NewLinesWithNoCountChangesNothing) {
  ConnectCaller();
  TheCallerScreen().MoveTo(5, 9);
  NewLines(0);
  NewLines(-2);
  EXPECT_EQ(line->sends, 0);
  EXPECT_EQ(TheCallerScreen().Row(), 5);
  EXPECT_EQ(TheCallerScreen().Col(), 9);
}

TEST_F(OutputTest, NewLinesAtRow23ScrollsOnlyTheTextWindow) {
  ConnectCaller();
  TheHost().console.SetWindow(1, 23);
  TheHost().console.Put(25, 1, 'S', 0x70);
  PrintAt("top", {.fg = kLightGrey, .row = 1, .col = 1});
  PrintAt("last", {.fg = kLightGrey, .row = 23, .col = 1, .newLine = true});
  const ConsoleModel& con = TheHost().console;
  EXPECT_EQ(con.At(22, 1).ch, 'l') << con.Dump();
  EXPECT_EQ(con.At(1, 1).ch, ' ');
  EXPECT_EQ(con.At(25, 1).ch, 'S');
}

TEST_F(OutputTest, ClearScreenNormalisesTheBackground) {
  struct {
    int bg, want;
    std::string erase;
  } cases[] = {
      {12, 4, ESC "[1;37;41m" ESC "[2J"},
      {40, 0, ESC "[1;37;40m" ESC "[2J"},
      {1, 1, ESC "[1;37;44m" ESC "[2J"},
      {23, 7, ESC "[1;37;47m" ESC "[2J"},
      {-3, -3, ESC "[1;37;40m" ESC "[2J"},
  };
  for (const auto& c : cases) {
    ConnectCaller();
    TakeSent();
    TheCallerScreen().MoveTo(9, 9);
    EXPECT_EQ(ClearScreen(c.bg), c.want) << c.bg;
    EXPECT_EQ(TakeSent(), c.erase) << c.bg;
    EXPECT_EQ(TheCallerScreen().Row(), 1);
    EXPECT_EQ(TheCallerScreen().Col(), 1);
    const ConsoleModel& con = TheHost().console;
    int bg = c.want < 0 ? 0 : c.want;
    EXPECT_EQ(con.At(12, 40).attr >> 4, bg) << c.bg;
    EXPECT_EQ(con.At(24, 1).attr, 0x4E) << con.Dump();  // the status rows are back
    EXPECT_EQ(con.CursorRow(), 1);
    EXPECT_EQ(con.CursorCol(), 1);
    EXPECT_TRUE(con.CursorVisible());
  }
}

TEST_F(OutputTest, ClearScreenWithoutColourIsWhiteOnBlack) {
  ConnectCaller();
  Session().graphicsOn = 0;
  // Without colour the return value is still the requested background; only the codes sent fall
  // back to black.
  EXPECT_EQ(ClearScreen(1), 1);
  EXPECT_EQ(TakeSent(), ESC "[1;37;40m" ESC "[2J");
}

// A form feed clears a terminal that knows it and is a line feed to one that
// does not: from the middle of a row the caller is taken to the start of the
// next first, so the new screen starts at column 1 either way.
TEST_F(OutputTest, ClearScreenSendsAPlainCallerAFormFeedAtTheStartOfARow) {
  ConnectCaller(/*ansi=*/false);
  NewLines(1);
  TakeSent();
  ClearScreen(0);
  EXPECT_EQ(TakeSent(), "\f");
  PrintAt("old", {.fg = kLightGrey, .row = 3, .col = 3});
  TakeSent();
  ClearScreen(0);
  EXPECT_EQ(TakeSent(), "\r\n\f");
  EXPECT_EQ(TheHost().console.At(3, 3).ch, ' ') << TheHost().console.Dump();
  EXPECT_EQ(TheCallerScreen().PlainAt().row, 1);
  EXPECT_EQ(TheCallerScreen().PlainAt().col, 1);
}

// What a plain caller is sent moves their cursor as it moves a terminal's:
// line breaks stop at row 23 (the terminal scrolls), backspaces at column 1.
TEST_F(OutputTest, PlainCallersCursorFollowsWhatTheyAreSent) {
  ConnectCaller(/*ansi=*/false);
  TheCallerScreen() = CallerScreen({22, 1}, {22, 1});
  NewLines(3);
  EXPECT_EQ(TheCallerScreen().PlainAt().row, 23);
  EXPECT_EQ(TheCallerScreen().PlainAt().col, 1);
  SendToCaller("abc\b\b\b\b\tx\x1b[1;37mz\x1b[0m");
  EXPECT_EQ(TheCallerScreen().PlainAt().col, 11);
  // So a print at the tracked place after untracked bytes still lands there.
  PrintAt("y", {.fg = kLightGrey, .row = 23, .col = 13});
  EXPECT_EQ(TakeSent(), "\r\n\r\n\r\nabc\b\b\b\b\tx\x1b[1;37mz\x1b[0m  y");
}

TEST_F(OutputTest, ClrEolSendsAPlainCallerNoEscape) {
  ConnectCaller(/*ansi=*/false);
  ClrEol(23, 1, 0);
  EXPECT_EQ(TakeSent(), "");
}

TEST_F(OutputTest, ClrEolOutsideTheWindowDoesNothing) {
  ConnectCaller();
  PrintAt("keep", {.fg = kLightGrey, .row = 23, .col = 1});
  TakeSent();
  const int sends = line->sends;
  TheCallerScreen().MoveTo(5, 5);
  for (auto [row, col] : {std::pair{24, 1}, {0, 1}, {23, 0}, {23, 81}}) ClrEol(row, col, 0);
  EXPECT_EQ(line->sends, sends);
  EXPECT_EQ(TheHost().console.At(23, 1).ch, 'k');
  EXPECT_EQ(TheCallerScreen().Row(), 5);
}

TEST_F(OutputTest, ClrEolWithACallerErasesAndLeavesTheCursorThere) {
  ConnectCaller();
  PrintAt("abcdef", {.fg = kLightGrey, .row = 23, .col = 1});
  TheCallerScreen().MoveTo(5, 5);
  TakeSent();
  ClrEol(23, 3, 1);
  EXPECT_EQ(TakeSent(), ESC "[23;3f" ESC "[0;30;40m" ESC "[0m"  // move the caller there
                        ESC "[1;37;44m" ESC "[0K"               // erase
                        ESC "[23;3f" ESC "[0;30;40m" ESC "[0m");
  EXPECT_EQ(TheCallerScreen().Row(), 23);
  EXPECT_EQ(TheCallerScreen().Col(), 3);
  const ConsoleModel& con = TheHost().console;
  EXPECT_EQ(con.At(23, 2).ch, 'b') << con.Dump();
  EXPECT_EQ(con.At(23, 3).ch, ' ');
  EXPECT_EQ(con.At(23, 3).attr >> 4, 1);
  EXPECT_EQ(con.CursorRow(), 23);
  EXPECT_EQ(con.CursorCol(), 3);
}

TEST_F(OutputTest, ClrEolLocallyKeepsTheTrackedPosition) {
  LocalSession();
  PrintAt("abcdef", {.fg = kLightGrey, .row = 10, .col = 1});
  TheCallerScreen().MoveTo(5, 7);
  ClrEol(10, 2, 0);
  EXPECT_EQ(TheCallerScreen().Row(), 5);
  EXPECT_EQ(TheCallerScreen().Col(), 7);
  EXPECT_EQ(TheHost().console.At(10, 1).ch, 'a');
  EXPECT_EQ(TheHost().console.At(10, 2).ch, ' ');
  EXPECT_EQ(TheHost().console.CursorRow(), 5);
  EXPECT_EQ(TheHost().console.CursorCol(), 7);
}

TEST_F(OutputTest, SendToCallerOnlyWithACaller) {
  ConnectCaller();
  // The text goes out as it is, with no positioning, colours or reset around it.
  SendToCaller("\b \b");
  EXPECT_EQ(TakeSent(), "\b \b");
  Session().localMode = 1;
  SendToCaller("x");
  EXPECT_EQ(TakeSent(), "");
}

}  // namespace
}  // namespace lotmara
