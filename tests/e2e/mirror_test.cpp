// The sysop's screen mirrors the caller's colour for colour: for an opening
// screen that leaves its colour set, and after a chat has replayed the
// caller's screen, with the local display on and after it was switched off.
#include <gtest/gtest.h>

#include <string>

#include "support/caller_session.h"
#include "support/door_files.h"
#include "support/door_walk.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

constexpr const char* kBoard = "Test Board";

// The cells of rows 1-23 whose character or colour differ between the two
// screens, as text for a failure message; "" when they agree.
std::string Differences(PtyDoor& door) {
  std::string out;
  int shown = 0;
  for (int row = 1; row <= 23; ++row)
    for (int col = 1; col <= 80; ++col) {
      const ScreenCell a = door.LineScreen().Cell(row, col), b = door.Console().Cell(row, col);
      const bool blank = a.ch == U' ' && b.ch == U' ';
      if (a.ch != b.ch || (!blank && a.fg != b.fg) || a.bg != b.bg || a.blink != b.blink) {
        if (shown++ < 12)
          out += std::to_string(row) + "," + std::to_string(col) + ": caller " +
                 std::to_string(a.ch) + " " + std::to_string(a.fg) + "/" + std::to_string(a.bg) +
                 ", sysop " + std::to_string(b.ch) + " " + std::to_string(b.fg) + "/" +
                 std::to_string(b.bg) + "\n";
      }
    }
  if (shown > 12) out += std::to_string(shown) + " cells in all\n";
  return out;
}

PtyDoor::Launch Session(PtyDoor& door, const std::string& openAns) {
  WriteDoorSysFiles(door);
  door.WriteFile("open.ans", openAns);
  return DoorOnLine();
}

// F10 opens a chat; Esc and Enter leave it, and the caller's screen is
// replayed on both sides.
void ChatAndLeave(PtyDoor& door) {
  door.SendConsole("\x1b[21~");  // F10
  ASSERT_TRUE(door.WaitForLine("Sysop CHAT active", kDoorWaitMs)) << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs));
  door.SendConsole("\x1b");
  door.Pump(300);
  door.SendConsole("\r");
}

TEST(MirrorTest, OpeningScreenThatLeavesItsColourSetLooksTheSameOnBothSides) {
  PtyDoor door;
  ASSERT_TRUE(door.Start(Session(door, "\x1b[10;5H\x1b[31mRed without a reset\r\nand a second line\r\n"
                                       "\x1b[44mon blue\x1b[0m plain\r\n")))
      << door.Failure();
  ASSERT_TRUE(door.WaitForLine("to Continue", kDoorWaitMs)) << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs));
  EXPECT_EQ(Differences(door), "") << door.Describe();
  door.HangUpLine();
  door.WaitExit(kDoorWaitMs);
}

TEST(MirrorTest, ChatReplaysTheCallersScreenColourForColour) {
  for (bool displayOff : {false, true}) {
    SCOPED_TRACE(displayOff ? "display off" : "display on");
    PtyDoor door;
    ASSERT_TRUE(door.Start(Session(door, "\x1b[10;5H\x1b[1;32mWelcome\x1b[0m\r\n"))) << door.Failure();
    ASSERT_NO_FATAL_FAILURE(WalkToMainMenu(door, true, kBoard));
    if (displayOff) {
      door.SendConsole("\x1b[20~");  // F9
      ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs));
    }
    ASSERT_NO_FATAL_FAILURE(ChatAndLeave(door));
    ASSERT_TRUE(door.WaitFor([&] { return MenuShown(door.LineScreen(), kBoard); }, kDoorWaitMs))
        << door.Describe();
    ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs));
    EXPECT_TRUE(MenuShown(door.LineScreen(), kBoard)) << door.Describe();
    if (!displayOff) {
      EXPECT_EQ(Differences(door), "") << door.Describe();
    }
    door.HangUpLine();
    door.WaitExit(kDoorWaitMs);
  }
}

// A chat at the opening screen's pause replays an opening screen that set
// dark and bright colours and left one of them set.
TEST(MirrorTest, ChatReplaysAnOpeningScreenThatLeftItsColourSet) {
  PtyDoor door;
  ASSERT_TRUE(door.Start(Session(door, "\x1b[8;3H\x1b[31mdark red \x1b[1mbright red\r\n"
                                       "\x1b[0;34mdark blue\x1b[44;33m on blue\r\nleft set")))
      << door.Failure();
  ASSERT_TRUE(door.WaitForLine("to Continue", kDoorWaitMs)) << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs));
  ASSERT_NO_FATAL_FAILURE(ChatAndLeave(door));
  ASSERT_TRUE(door.WaitFor([&] { return door.LineScreen().Contains("dark blue"); }, kDoorWaitMs))
      << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs));
  EXPECT_EQ(door.LineScreen().Cell(8, 3).fg, 4) << door.Describe();
  EXPECT_EQ(Differences(door), "") << door.Describe();
  door.HangUpLine();
  door.WaitExit(kDoorWaitMs);
}

}  // namespace
}  // namespace lotmara::testing
