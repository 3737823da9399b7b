// The caller's character set on a pty line: UTF-8 to a UTF-8 terminal while
// the door and its item file keep code page 437, and the choice made by
// asking the caller's terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/door_files.h"
#include "support/door_walk.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

constexpr const char* kBoard = "Test Board";
constexpr const char* kTopLeftUtf8 = "\xe2\x95\x94";  // ╔ as UTF-8
constexpr const char* kTopLeftCp437 = "\xc9\xcd\xcd";  // ╔══ as code page 437

const std::string kItems = ItemRecordBytes("Bob Seller", "Caf\x82 table, pine");

// The door on a pty line from a DOOR32.SYS, LOTMARA_CHARSET as given; the
// caller's terminal reads UTF-8 or code page 437, and answers queries or not.
void StartDoor(PtyDoor& door, const std::string& charset, bool utf8Terminal, bool answers = true) {
  door.WriteFile("AUCTION.CFG", Door32Config(kBoard));
  door.WriteFile("DOOR32.SYS", Door32Sys(0, -1, 45));
  door.WriteFile("auction.dat", kItems);
  PtyDoor::Launch launch;
  launch.program = kDoorBinary;
  launch.args = {"AUCTION.CFG"};
  launch.line = PtyDoor::LineMode::kDevice;
  if (!charset.empty()) launch.env = {"LOTMARA_CHARSET=" + charset};
  launch.lineCp437 = !utf8Terminal;
  launch.lineAnswers = answers;
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
}

TEST(CharsetTest, Utf8CallerSeesTheBoxAndTheItemWhileTheFileStaysCodePage437) {
  PtyDoor door;
  ASSERT_NO_FATAL_FAILURE(StartDoor(door, "utf8", true));
  ASSERT_NO_FATAL_FAILURE(WalkToMainMenu(door, true, kBoard));
  ExpectMainMenu(door.LineScreen(), kBoard);
  EXPECT_NE(door.LineBytes().find(kTopLeftUtf8), std::string::npos);
  EXPECT_EQ(door.LineBytes().find(kTopLeftCp437), std::string::npos);
  ExpectMainMenu(door.Console(), kBoard);  // the sysop's view is unchanged
  if (HasFailure()) ADD_FAILURE() << door.Describe();

  door.SendLine("4");
  ASSERT_TRUE(door.WaitForLine("Description: Café table, pine", kDoorWaitMs)) << door.Describe();
  EXPECT_NE(door.LineBytes().find("Caf\xc3\xa9 table"), std::string::npos);
  ASSERT_TRUE(door.WaitForLine("to Continue", kDoorWaitMs)) << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs)) << door.Describe();
  door.SendLine("\r");
  ASSERT_TRUE(door.WaitFor([&] { return MenuShown(door.LineScreen(), kBoard); }, kDoorWaitMs))
      << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs)) << door.Describe();
  EXPECT_EQ(QuitFromMainMenu(door, true, kBoard), 0) << door.Describe();
  EXPECT_EQ(door.ReadFile("auction.dat"), kItems);
}

// With no setting the door asks the caller's terminal: a UTF-8 terminal
// answers the probe with one column advanced, a code page 437 client with
// two, and one that never answers gets code page 437. The probe's question is
// also the ANSI query's, so no caller is asked more often than before: a
// silent one twice, two seconds each.
TEST(CharsetTest, WithoutASettingEveryCallerSeesTheBoxes) {
  struct Case {
    const char* name;
    const char* charset;
    bool utf8Terminal, answers;
    const char* expected;
    const char* absent;
    size_t queries;
  };
  // The reference: a silent caller with the setting at code page 437, as the
  // door asked before it probed by default.
  std::chrono::steady_clock::duration reference{};
  for (const Case& c : {Case{"cp437 setting, silent terminal", "cp437", false, false, kTopLeftCp437, kTopLeftUtf8, 2},
                        Case{"UTF-8 terminal", "", true, true, kTopLeftUtf8, kTopLeftCp437, 1},
                        Case{"code page 437 client", "", false, true, kTopLeftCp437, kTopLeftUtf8, 1},
                        Case{"silent terminal", "", false, false, kTopLeftCp437, kTopLeftUtf8, 2},
                        Case{"auto, UTF-8 terminal", "auto", true, true, kTopLeftUtf8, kTopLeftCp437, 1}}) {
    SCOPED_TRACE(c.name);
    PtyDoor door;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(StartDoor(door, c.charset, c.utf8Terminal, c.answers));
    ASSERT_TRUE(door.WaitForLine("to Continue", kDoorWaitMs)) << door.Describe();
    const auto waited = std::chrono::steady_clock::now() - start;
    if (reference == std::chrono::steady_clock::duration{}) reference = waited;
    EXPECT_LT(waited, reference + std::chrono::milliseconds(500))
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms against "
        << std::chrono::duration_cast<std::chrono::milliseconds>(reference).count() << " ms";
    ASSERT_NO_FATAL_FAILURE(WalkToMainMenu(door, true, kBoard));
    ExpectMainMenu(door.LineScreen(), kBoard);
    EXPECT_NE(door.LineBytes().find(c.expected), std::string::npos);
    EXPECT_EQ(door.LineBytes().find(c.absent), std::string::npos);
    size_t queries = 0;
    for (size_t at = 0; (at = door.LineBytes().find("\x1b[6n", at)) != std::string::npos; ++at) ++queries;
    EXPECT_EQ(queries, c.queries);
    if (HasFailure()) ADD_FAILURE() << door.Describe();
    EXPECT_EQ(QuitFromMainMenu(door, true, kBoard), 0) << door.Describe();
  }
}

// A glyph below 32 in an opening screen (a smiley, a note) reaches a UTF-8
// caller as its character; the screen's own controls stay controls.
TEST(CharsetTest, LowGlyphsOfAnOpeningScreenReachAUtf8Caller) {
  PtyDoor door;
  door.WriteFile("open.ans", "\x1b[2J\x1b[1;33mHello \x01 \x0e \x1a\r\n");
  ASSERT_NO_FATAL_FAILURE(StartDoor(door, "utf8", true));
  ASSERT_TRUE(door.WaitForLine("Hello \u263a \u266b", kDoorWaitMs)) << door.Describe();
  EXPECT_NE(door.LineBytes().find("\x1b[1;33mHello \xe2\x98\xba \xe2\x99\xab \x1a\r\n"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(WalkToMainMenu(door, true, kBoard));
  EXPECT_EQ(QuitFromMainMenu(door, true, kBoard), 0) << door.Describe();
}

}  // namespace
}  // namespace lotmara::testing
