// The end-to-end harness itself: the emulator reads what a PC-minded door
// writes, and child processes get the terminals, files and deadlines the
// scenarios rely on.
#include <gtest/gtest.h>

#include <fstream>

#include "support/pty_door.h"
#include "support/vterm_screen.h"

namespace lotmara::testing {
namespace {

TEST(VtermScreenTest, ReadsPcColoursFromAnsiAndBoldAsBright) {
  VtermScreen screen;
  // ANSI 31 is red (PC 4), 34 blue (PC 1), 1;33 bright yellow (PC 14), 95 light magenta (PC 13).
  screen.Feed("\x1b[2;3H\x1b[0;31;44mR\x1b[0;34mB\x1b[1;33mY\x1b[0;95;45mM\x1b[0;5;37mK");
  struct {
    int col, fg, bg;
    bool blink;
  } cases[] = {{3, 4, 1, false}, {4, 1, 0, false}, {5, 14, 0, false}, {6, 13, 5, false},
               {7, 7, 0, true}};
  for (auto c : cases) {
    ScreenCell cell = screen.Cell(2, c.col);
    EXPECT_EQ(cell.fg, c.fg) << "col " << c.col << "\n" << screen.Dump();
    EXPECT_EQ(cell.bg, c.bg) << "col " << c.col;
    EXPECT_EQ(cell.blink, c.blink) << "col " << c.col;
  }
  EXPECT_EQ(screen.Text(2, 3, 5), "RBYMK");
  EXPECT_EQ(screen.CursorRow(), 2);
  EXPECT_EQ(screen.CursorCol(), 8);
  EXPECT_EQ(screen.Cell(1, 1).fg, 7);  // the default colours read as light grey on black
  EXPECT_EQ(screen.Cell(1, 1).bg, 0);
}

TEST(VtermScreenTest, TranslatesCodePage437OnTheCallersLineOnly) {
  VtermScreen line(25, 80, VtermScreen::Charset::kCp437);
  line.Feed("\xc9\xcd\xbb \xb3\xc4\xdb\xdf\xfe");
  EXPECT_EQ(line.RowText(1, true), "╔═╗ │─█▀■");
  EXPECT_EQ(line.Cell(1, 1).ch, Cp437Glyph(201));
  EXPECT_EQ(line.Find("█▀"), (std::pair{1, 7}));

  VtermScreen console;  // UTF-8, split inside a character across two writes
  console.Feed("\x1b[3;5H\xe2\x95");
  console.Feed("\x94x");
  EXPECT_EQ(console.Text(3, 5, 2), "╔x");
  EXPECT_EQ(console.RowText(3), "    ╔x" + std::string(74, ' '));
}

TEST(VtermScreenTest, AnswersTheCursorPositionQuery) {
  VtermScreen screen;
  screen.Feed("\x1b[12;34H\x1b[6n");
  EXPECT_EQ(screen.TakeReplies(), "\x1b[12;34R");
  EXPECT_EQ(screen.TakeReplies(), "");
}

PtyDoor::Launch Shell(const std::string& script, PtyDoor::LineMode line = PtyDoor::LineMode::kNone) {
  PtyDoor::Launch launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", script};
  launch.line = line;
  return launch;
}

TEST(PtyDoorTest, ChildRunsInItsDirectoryOnAControllingTerminalOfTheConsoleSize) {
  PtyDoor door;
  door.WriteFile("marker.txt", "here");
  ASSERT_TRUE(door.Start(Shell(
      "cat marker.txt; printf ' %s %s ' \"$(stty size)\" \"$TERM\"; tty >/dev/null && echo tty;"
      " exit 3")));
  EXPECT_EQ(door.WaitExit(10000), 3) << door.Describe();
  EXPECT_EQ(door.Console().RowText(1, true), "here 25 80 xterm-256color tty") << door.Describe();
}

TEST(PtyDoorTest, CallerLineIsARawPtyNamedByTheEnvironmentAndAnswersQueries) {
  PtyDoor door;
  // Reads one line from the caller, echoes it to the line and asks where the cursor is.
  ASSERT_TRUE(door.Start(Shell(
      "exec 3<>\"$LOTMARA_LINE\"; printf '\\033[5;9Hready\\376' >&3; read -r word <&3;"
      " printf ' got %s on the line\\033[6n' \"$word\" >&3; head -c 7 <&3 >reply; echo done",
      PtyDoor::LineMode::kDevice)));
  ASSERT_TRUE(door.WaitForLine("ready■", 10000)) << door.Describe();
  EXPECT_EQ(door.LineScreen().Find("ready"), (std::pair{5, 9}));
  door.SendLine("bid\n");
  EXPECT_TRUE(door.WaitForLine("got bid on the line", 10000)) << door.Describe();
  ASSERT_EQ(door.WaitExit(10000), 0) << door.Describe();
  EXPECT_EQ(door.ReadFile("reply"), "\x1b[5;35R");  // the emulator's answer reached the child
  EXPECT_TRUE(door.Console().Contains("done"));
  EXPECT_FALSE(door.Console().Contains("ready"));
}

TEST(PtyDoorTest, StdioLineCarriesTheCallerAndKeysComeBack) {
  PtyDoor door;
  ASSERT_TRUE(door.Start(Shell("printf 'hello\\r\\n'; head -c 3 >keys; echo err >&2",
                               PtyDoor::LineMode::kStdio)));
  ASSERT_TRUE(door.WaitForLine("hello", 10000)) << door.Describe();
  door.SendLine("abc");
  ASSERT_EQ(door.WaitExit(10000), 0) << door.Describe();
  EXPECT_EQ(door.ReadFile("keys"), "abc");
  EXPECT_NE(door.Describe().find("err"), std::string::npos);
}

TEST(PtyDoorTest, AHungChildTimesOutAndIsKilledWithItsGroup) {
  PtyDoor door;
  ASSERT_TRUE(door.Start(Shell("sleep 600 & echo $! >bg; echo started; sleep 600")));
  ASSERT_TRUE(door.WaitForConsole("started", 10000)) << door.Describe();
  EXPECT_FALSE(door.WaitForConsole("never", 200));
  EXPECT_EQ(door.WaitExit(200), std::nullopt);
  door.Kill();
  EXPECT_FALSE(door.Running());
  EXPECT_EQ(door.WaitExit(0), 128 + 9);
  // The background sleep of the same group is gone too (or a zombie awaiting its reaper).
  std::string stat = "/proc/" + std::to_string(std::stoi(door.ReadFile("bg"))) + "/stat";
  EXPECT_TRUE(door.WaitFor([&] {
    std::ifstream in(stat);
    std::string pid, name, state;
    return !(in >> pid >> name >> state) || state == "Z";
  }, 5000));
}

}  // namespace
}  // namespace lotmara::testing
