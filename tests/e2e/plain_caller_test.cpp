// Callers as the line shows them: the exact bytes an ANSI caller gets for a
// menu entry, and a caller whose terminal never answers the ANSI query and
// whose drop file says no graphics, who gets plain text and form feeds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

constexpr int kWaitMs = 25000;

std::string DoorSys(const std::string& graphics) {
  std::vector<std::string> lines(52, "");
  lines[0] = "COM1:";
  lines[1] = "38400";
  lines[3] = "1";
  lines[5] = "Y";
  lines[9] = "Grace Hopper";
  lines[14] = "50";
  lines[15] = "3";
  lines[18] = "60";
  lines[19] = graphics;
  lines[43] = "10:00";
  std::string out;
  for (int i = 0; i < 32; ++i) out += lines[i] + "\r\n";
  return out;
}

void Begin(PtyDoor& door, const std::string& graphics, bool answers) {
  door.WriteFile("door.cfg", "DOOR.SYS\r\nPlain Board\r\nSam\r\nSysop\r\n");
  door.WriteFile("DOOR.SYS", DoorSys(graphics));
  door.WriteFile("open.asc", "PLAIN OPENING\r\n");
  door.WriteFile("open.ans", "ANSI OPENING\r\n");
  PtyDoor::Launch launch;
  launch.program = kDoorBinary;
  launch.args = {"door.cfg"};
  launch.line = PtyDoor::LineMode::kDevice;
  launch.lineAnswers = answers;
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
}

// Two Enters through the opening screen and the disclaimer reach the menu.
void ReachMenu(PtyDoor& door) {
  for (int pause = 0; pause < 2; ++pause) {
    const size_t before = door.LineBytes().size();
    ASSERT_TRUE(door.WaitFor([&] {
      return door.LineBytes().find("to Continue", before) != std::string::npos;
    }, kWaitMs)) << door.Describe();
    ASSERT_TRUE(door.WaitQuiet(300, kWaitMs)) << door.Describe();
    door.SendLine("\r");
  }
  ASSERT_TRUE(door.WaitFor([&] {
    return door.LineBytes().find("Please Enter Selection") != std::string::npos;
  }, kWaitMs)) << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(300, kWaitMs)) << door.Describe();
}

TEST(CallerBytesTest, AnAnsiCallerGetsTheMenuEntryAsPositionedColouredText) {
  PtyDoor door;
  ASSERT_NO_FATAL_FAILURE(Begin(door, "NG", true));
  ASSERT_NO_FATAL_FAILURE(ReachMenu(door));
  const std::string want =
      "\x1b[10;6f\x1b[0;36;40m [\x1b[0m\x1b[1;36;40m1\x1b[0m\x1b[0;36;40m] View / Bid on Items \x1b[0m";
  EXPECT_NE(door.LineBytes().find(want), std::string::npos) << door.Describe();
  EXPECT_NE(door.LineBytes().find("ANSI OPENING"), std::string::npos);
  door.SendLine("6");
  EXPECT_EQ(door.WaitExit(kWaitMs), 0) << door.Describe();
}

TEST(CallerBytesTest, ASilentTerminalWithoutGraphicsGetsPlainTextAndFormFeeds) {
  PtyDoor door;
  ASSERT_NO_FATAL_FAILURE(Begin(door, "NG", false));
  ASSERT_NO_FATAL_FAILURE(ReachMenu(door));
  const std::string& bytes = door.LineBytes();
  // The two cursor-position queries are the only escape sequences the caller gets.
  std::string rest = bytes;
  for (size_t at; (at = rest.find("\x1b[6n")) != std::string::npos;) rest.erase(at, 4);
  EXPECT_EQ(rest.find('\x1b'), std::string::npos) << door.Describe();
  EXPECT_NE(bytes.find('\f'), std::string::npos);
  EXPECT_NE(bytes.find("PLAIN OPENING"), std::string::npos);
  EXPECT_EQ(bytes.find("ANSI OPENING"), std::string::npos);
  EXPECT_NE(bytes.find(" [1] View / Bid on Items "), std::string::npos);
  EXPECT_NE(bytes.find("\r\n"), std::string::npos);
  door.SendLine("6");
  EXPECT_TRUE(door.WaitFor([&] {
    return door.LineBytes().find("Please wait while Plain Board reloads.") != std::string::npos;
  }, kWaitMs)) << door.Describe();
  EXPECT_EQ(door.WaitExit(kWaitMs), 0) << door.Describe();
  std::string written = door.ReadFile("DOOR.SYS");
  EXPECT_NE(written.find("Grace Hopper"), std::string::npos) << written;
}

}  // namespace
}  // namespace lotmara::testing
