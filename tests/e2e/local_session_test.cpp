// A LOCAL session from start-up to the main menu and out again, read off the
// sysop's terminal cell by cell: what the sysop sees at the keyboard.
#include <gtest/gtest.h>

#include <string>

#include "support/pty_door.h"
#include "screen_checks.h"

namespace lotmara::testing {
namespace {

constexpr int kWaitMs = 20000;  // generous: the start-up alone waits 2 seconds
constexpr int kQuietMs = 300;   // no output for this long: the screen is drawn whole

// A small opening screen of our own below the banner: bright yellow text and
// code page 437 blocks.
constexpr const char* kOpenAns =
    "\x1b[10;5H\x1b[1;33mOpening screen of the test board \xdb\xdb\xdf\x1b[0m\r\n";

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
  bool MenuShown() { return lotmara::testing::MenuShown(screen(), "Local"); }

  // Start-up: environment report, opening screen, disclaimer, then the menu.
  void ReachMainMenu() {
    ASSERT_TRUE(door.WaitForConsole(" Initializing System Set-Up For Debug Operations....", kWaitMs))
        << door.Describe();
    ASSERT_TRUE(door.WaitForConsole(" Share.EXE Active.", kWaitMs)) << door.Describe();
    EXPECT_TRUE(screen().Contains(" Dos Version : ")) << door.Describe();
    EXPECT_TRUE(screen().Contains(" CPU : 80386 to 80486")) << door.Describe();

    ASSERT_TRUE(door.WaitFor([&] { return screen().Contains("to Continue"); }, kWaitMs))
        << door.Describe();
    ASSERT_TRUE(door.WaitQuiet(kQuietMs, kWaitMs)) << door.Describe();
    auto opening = screen().Find("Opening screen of the test board ██▀");
    ASSERT_TRUE(opening) << door.Describe();
    EXPECT_EQ(*opening, (std::pair{10, 5}));
    EXPECT_EQ(screen().Cell(10, 5).fg, 14);
    EXPECT_TRUE(screen().Contains(" Lotmara Version 1.0 Online Auction Door")) << door.Describe();
    EXPECT_TRUE(screen().Contains(" Press (ENTER) to Continue ")) << door.Describe();
    door.SendConsole("\r");

    ASSERT_TRUE(door.WaitFor([&] {
      return screen().Contains("   either expressed or implied.") && screen().Contains("to Continue");
    }, kWaitMs)) << door.Describe();
    ASSERT_TRUE(door.WaitQuiet(kQuietMs, kWaitMs)) << door.Describe();
    EXPECT_TRUE(screen().Contains("                            DISCLAIMER!")) << door.Describe();
    EXPECT_FALSE(screen().Contains("Opening screen")) << door.Describe();
    door.SendConsole("\r");

    ASSERT_TRUE(door.WaitFor([&] { return MenuShown(); }, kWaitMs)) << door.Describe();
    ASSERT_TRUE(door.WaitQuiet(kQuietMs, kWaitMs)) << door.Describe();
  }

  PtyDoor door;
};

TEST_F(LocalSessionTest, MainMenuIsDrawnWhereAndHowTheSysopExpects) {
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu());

  ExpectMainMenu(screen(), "Local");
  EXPECT_EQ(screen().CursorRow(), 18);  // the answer is typed after the prompt
  EXPECT_EQ(screen().CursorCol(), 7 + 26);
  if (HasFailure()) ADD_FAILURE() << door.Describe();

  door.SendConsole("6");
  EXPECT_TRUE(door.WaitForConsole("Returning you to DOS", kWaitMs)) << door.Describe();
  EXPECT_EQ(door.WaitExit(kWaitMs), 0) << door.Describe();
}

TEST_F(LocalSessionTest, KeysThatChooseNothingRedrawTheMenuAndSixStillQuits) {
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu());
  for (const char* key : {"7", "x", "\r"}) {
    SCOPED_TRACE(std::string("key ") + (key[0] == '\r' ? "ENTER" : key));
    door.SendConsole(key);
    // Whether or not the echo is drawn before the menu replaces it, the
    // menu stands again with an empty answer field.
    ASSERT_TRUE(door.WaitQuiet(kQuietMs, kWaitMs)) << door.Describe();
    EXPECT_TRUE(door.Running());
    EXPECT_TRUE(MenuShown()) << door.Describe();
    EXPECT_EQ(screen().Text(18, 33, 1), " ") << door.Describe();
  }
  door.SendConsole("6");
  EXPECT_TRUE(door.WaitForConsole("Returning you to DOS", kWaitMs)) << door.Describe();
  EXPECT_EQ(door.WaitExit(kWaitMs), 0) << door.Describe();
}

}  // namespace
}  // namespace lotmara::testing
