// A LOCAL session from start-up to the main menu and out again, read off the
// sysop's terminal cell by cell: what the sysop sees at the keyboard.
#include <gtest/gtest.h>

#include <string>

#include "pty_door.h"

namespace lotmara::testing {
namespace {

constexpr int kWaitMs = 20000;  // generous: the start-up alone waits 2 seconds
constexpr const char* kTitle = "Morvex's Lotmara Version 1.0 Online Auction Door";
constexpr const char* kPrompt = " Please Enter Selection : ";

// A small opening screen of our own: bright yellow text and CP437 blocks.
constexpr const char* kOpenAns =
    "\x1b[2J\x1b[3;5H\x1b[1;33mOpening screen of the test board \xdb\xdb\xdf\x1b[0m\r\n";

class LocalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    door.WriteFile("open.ans", kOpenAns);
    PtyDoor::Launch launch;
    launch.program = kDoorBinary;
    launch.args = {"LOCAL"};
    ASSERT_TRUE(door.Start(launch)) << door.Failure();
  }

  VtermScreen& screen() { return door.Console(); }

  // Checks the text at (row, col) and the colours of every one of its cells.
  void ExpectText(int row, int col, const std::string& text, int fg, int bg) {
    SCOPED_TRACE("\"" + text + "\" at " + std::to_string(row) + "," + std::to_string(col));
    ASSERT_EQ(screen().Text(row, col, static_cast<int>(text.size())), text) << door.Describe();
    for (int i = 0; i < static_cast<int>(text.size()); ++i) {
      ScreenCell cell = screen().Cell(row, col + i);
      EXPECT_EQ(cell.fg, fg) << "column " << col + i;
      EXPECT_EQ(cell.bg, bg) << "column " << col + i;
    }
  }

  void ExpectCell(int row, int col, char32_t ch, int fg, int bg) {
    ScreenCell cell = screen().Cell(row, col);
    EXPECT_EQ(cell.ch, ch) << "at " << row << "," << col;
    EXPECT_EQ(cell.fg, fg) << "at " << row << "," << col;
    EXPECT_EQ(cell.bg, bg) << "at " << row << "," << col;
  }

  bool MenuShown() {
    return screen().Text(18, 7, 26) == kPrompt && screen().Text(15, 6, 18) == " [6] Quit to Local";
  }

  // Start-up: environment report, opening screen, disclaimer, then the menu.
  void ReachMainMenu() {
    ASSERT_TRUE(door.WaitForConsole(" Initializing System Set-Up For Debug Operations....", kWaitMs))
        << door.Describe();
    ASSERT_TRUE(door.WaitForConsole(" Share.EXE Active.", kWaitMs)) << door.Describe();
    EXPECT_TRUE(screen().Contains(" Dos Version : ")) << door.Describe();
    EXPECT_TRUE(screen().Contains(" CPU : 80386 to 80486")) << door.Describe();

    ASSERT_TRUE(door.WaitFor([&] { return screen().Contains("to Continue"); }, kWaitMs))
        << door.Describe();
    auto opening = screen().Find("Opening screen of the test board ██▀");
    ASSERT_TRUE(opening) << door.Describe();
    EXPECT_EQ(*opening, (std::pair{3, 5}));
    EXPECT_EQ(screen().Cell(3, 5).fg, 14);
    EXPECT_TRUE(screen().Contains(" Lotmara Version 1.0 Online Auction Door")) << door.Describe();
    EXPECT_TRUE(screen().Contains(" Press (ENTER) to Continue ")) << door.Describe();
    door.SendConsole("\r");

    ASSERT_TRUE(door.WaitFor([&] {
      return screen().Contains("DISCLAIMER!") && screen().Contains("to Continue");
    }, kWaitMs)) << door.Describe();
    EXPECT_TRUE(screen().Contains("   either expressed or implied.")) << door.Describe();
    door.SendConsole("\r");

    ASSERT_TRUE(door.WaitFor([&] { return MenuShown(); }, kWaitMs)) << door.Describe();
  }

  PtyDoor door;
};

TEST_F(LocalSessionTest, MainMenuIsDrawnWhereAndHowTheSysopExpects) {
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu());

  const int titleCol = (80 - 48) / 2;  // centred by the plain length
  ExpectText(1, titleCol, kTitle, 8, 7);
  ExpectText(21, titleCol, kTitle, 8, 7);
  ExpectText(6, 10, " Lotmara Main Menu ", 11, 0);

  const char* entries[] = {" [1] View / Bid on Items ",
                           " [2] View / Delete Items You've Entered ",
                           " [3] Add Items to the Auction ",
                           " [4] QuickScan Items and Top Bids ",
                           " [5] View Items You Have Top Bid On ",
                           " [6] Quit to Local "};
  for (int i = 0; i < 6; ++i) {
    std::string entry = entries[i];
    SCOPED_TRACE(entry);
    ASSERT_EQ(screen().Text(10 + i, 6, static_cast<int>(entry.size())), entry) << door.Describe();
    EXPECT_EQ(screen().Cell(10 + i, 7).fg, 3);  // the bracket in cyan,
    EXPECT_EQ(screen().Cell(10 + i, 8).fg, 11);  // the digit in light cyan,
    EXPECT_EQ(screen().Cell(10 + i, 10).fg, 3);  // the words in cyan again
  }
  ExpectText(18, 7, kPrompt, 12, 4);
  EXPECT_EQ(screen().CursorRow(), 18);
  EXPECT_EQ(screen().CursorCol(), 7 + 26);

  // The double-line frame in light magenta: rows 5-7, columns 5-40.
  ExpectCell(5, 5, U'╔', 13, 0);
  ExpectCell(5, 40, U'╗', 13, 0);
  ExpectCell(7, 5, U'╚', 13, 0);
  ExpectCell(7, 40, U'╝', 13, 0);
  ExpectCell(6, 5, U'║', 13, 0);
  ExpectCell(6, 40, U'║', 13, 0);
  for (int col = 6; col <= 39; ++col) {
    ExpectCell(5, col, U'═', 13, 0);
    ExpectCell(7, col, U'═', 13, 0);
  }
  // The shadow on magenta: two columns right of rows 6-7, the row below from column 7.
  for (int row : {6, 7}) {
    for (int col : {41, 42}) EXPECT_EQ(screen().Cell(row, col).bg, 5) << row << "," << col;
    EXPECT_EQ(screen().Cell(row, 43).bg, 0) << row;
  }
  for (int col = 7; col <= 42; ++col) EXPECT_EQ(screen().Cell(8, col).bg, 5) << "8," << col;
  EXPECT_EQ(screen().Cell(8, 6).bg, 0);
  EXPECT_EQ(screen().Cell(8, 43).bg, 0);
  EXPECT_EQ(screen().Cell(5, 41).bg, 0);  // the top row casts no shadow
  if (HasFailure()) ADD_FAILURE() << door.Describe();

  door.SendConsole("6");
  EXPECT_TRUE(door.WaitForConsole("Returning you to DOS", kWaitMs)) << door.Describe();
  EXPECT_EQ(door.WaitExit(kWaitMs), 0) << door.Describe();
}

TEST_F(LocalSessionTest, KeysThatChooseNothingRedrawTheMenuAndSixStillQuits) {
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu());
  for (const char* key : {"7", "x", "\r"}) {
    SCOPED_TRACE(std::string("key ") + (key[0] == '\r' ? "ENTER" : key));
    size_t before = door.ConsoleBytes().size();
    door.SendConsole(key);
    // The echo may or may not be drawn before the menu replaces it; either
    // way the menu stands again with an empty answer field.
    door.WaitFor([&] { return door.ConsoleBytes().size() > before && MenuShown(); }, 1000);
    ASSERT_TRUE(door.WaitFor([&] {
      return MenuShown() && screen().Text(18, 33, 1) == " " && door.Running();
    }, kWaitMs)) << door.Describe();
  }
  door.SendConsole("6");
  EXPECT_TRUE(door.WaitForConsole("Returning you to DOS", kWaitMs)) << door.Describe();
  EXPECT_EQ(door.WaitExit(kWaitMs), 0) << door.Describe();
}

}  // namespace
}  // namespace lotmara::testing
