// A caller on a pty line, started from DOOR.SYS: what reaches the caller's
// terminal (code page 437 bytes, ANSI colour), the sysop's mirror, and the
// two ways out (quitting and hanging up), each writing the drop file back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/caller_session.h"
#include "support/door_files.h"
#include "support/pty_door.h"
#include "screen_checks.h"

namespace lotmara::testing {
namespace {

constexpr int kWaitMs = 20000;
constexpr int kQuietMs = 300;  // no output for this long: the screens are drawn whole
constexpr const char* kBoard = "Test Board";

class RemoteSessionTest : public CallerSessionTest {
 protected:
  void SetUp() override { Start(PtyDoor::LineMode::kDevice); }

  void Start(PtyDoor::LineMode line) {
    door.WriteFile("open.ans", "\x1b[10;5H\x1b[1;32mWelcome, caller \xfe\xb0\xb1\xb2\x1b[0m\r\n");
    StartDoor(AdaDoorSys(), DoorOnLine(line));
  }

  // The caller answers the ANSI query (the emulator does), presses Enter twice.
  void ReachMainMenu() {
    ASSERT_TRUE(door.WaitForLine("to Continue", kWaitMs)) << door.Describe();
    ASSERT_TRUE(door.WaitQuiet(kQuietMs, kWaitMs)) << door.Describe();
    auto welcome = caller().Find("Welcome, caller ■░▒▓");
    ASSERT_TRUE(welcome) << door.Describe();
    EXPECT_EQ(*welcome, (std::pair{10, 5}));
    EXPECT_EQ(caller().Cell(10, 5).fg, 10);
    door.SendLine("\r");
    ASSERT_TRUE(door.WaitFor([&] {
      return caller().Contains("   either expressed or implied.") && caller().Contains("to Continue");
    }, kWaitMs)) << door.Describe();
    ASSERT_TRUE(door.WaitQuiet(kQuietMs, kWaitMs)) << door.Describe();
    door.SendLine("\r");
    ASSERT_TRUE(door.WaitFor([&] { return MenuShown(caller(), kBoard); }, kWaitMs))
        << door.Describe();
    ASSERT_TRUE(door.WaitQuiet(kQuietMs, kWaitMs)) << door.Describe();
  }

  // The 45 minutes of line 19, as written back (the call took under two).
  int MinutesLeftWritten() {
    std::string text = door.ReadFile("DOOR.SYS");
    size_t at = 0;
    for (int line = 1; line < 19 && at != std::string::npos; ++line) {
      at = text.find('\n', at);
      if (at != std::string::npos) ++at;
    }
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at);
  }
};

TEST_F(RemoteSessionTest, CallerSeesTheMainMenuInColourAndTheSysopAMirrorOfIt) {
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu());
  ExpectMainMenu(caller(), kBoard);
  if (HasFailure()) ADD_FAILURE() << door.Describe();

  ExpectMainMenu(door.Console(), kBoard);
  if (HasFailure()) ADD_FAILURE() << door.Describe();

  door.SendLine("6");
  EXPECT_TRUE(door.WaitForLine("Thank you for using Morvex's Lotmara", kWaitMs)) << door.Describe();
  EXPECT_TRUE(door.WaitForLine("Please wait while Test Board reloads.", kWaitMs))
      << door.Describe();
  EXPECT_EQ(door.WaitExit(kWaitMs), 0) << door.Describe();
  int left = MinutesLeftWritten();
  EXPECT_TRUE(left == 45 || left == 44) << door.ReadFile("DOOR.SYS");
}

TEST_F(RemoteSessionTest, HangingUpAtTheMenuEndsTheDoorAndWritesTheDropFileBack) {
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu());
  door.WriteFile("DOOR.SYS", AdaDoorSys() + "marker of the unwritten file\r\n");
  door.HangUpLine();
  EXPECT_EQ(door.WaitExit(kWaitMs), 0) << door.Describe();
  std::string written = door.ReadFile("DOOR.SYS");
  EXPECT_EQ(written.find("marker"), std::string::npos) << written;
  EXPECT_NE(written.find("Ada Lovelace"), std::string::npos) << written;
}

// With the caller on standard input and output (how Linux BBS hosts start
// doors), the caller's terminal is the door's own: no view is drawn on it.
class StdioSessionTest : public RemoteSessionTest {
 protected:
  void SetUp() override { Start(PtyDoor::LineMode::kStdio); }
};

TEST_F(StdioSessionTest, CallerGetsTheSessionAndNoneOfTheSysopsView) {
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu());
  ExpectMainMenu(caller(), kBoard);
  EXPECT_EQ(caller().RowText(24, true), "");  // the sysop's status rows stay local
  EXPECT_EQ(caller().RowText(25, true), "");
  if (HasFailure()) ADD_FAILURE() << door.Describe();
  door.SendLine("6");
  EXPECT_TRUE(door.WaitForLine("Please wait while Test Board reloads.", kWaitMs))
      << door.Describe();
  EXPECT_EQ(door.WaitExit(kWaitMs), 0) << door.Describe();
}

}  // namespace
}  // namespace lotmara::testing
