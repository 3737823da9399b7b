// Callers as the line shows them: the exact bytes an ANSI caller gets for a
// menu entry, and a caller whose terminal never answers the ANSI query and
// whose drop file says no graphics, who gets plain text and form feeds; then
// every screen of the door read on ANSI and plain terminals of 25 and 24 rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "support/door_files.h"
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

// The screens of the door as a caller reads them, on ANSI and plain
// terminals of 25 and 24 rows. Each screen is the rows it must show at once,
// top to bottom, each on a row of its own, while the door waits for the key
// that leads on; on a plain terminal each row holds that text alone (no
// entry runs into the next, no frame is drawn around them).
struct Terminal {
  bool ansi;
  int rows;
};

struct Screen {
  const char* name;
  std::string keys;                // what the caller types to reach it
  std::string prompt;              // the text it ends with, the door then waits
  std::vector<std::string> rows;   // the rows, in order
};

std::vector<Screen> Walk() {
  return {
      {"disclaimer", "\r", "to Continue",
       {" Lotmara Version 1.0 Online Auction Door", "DISCLAIMER!", "   either expressed or implied.",
        "Press (ENTER) to Continue"}},
      {"main menu", "\r", "Please Enter Selection",
       {" Lotmara Main Menu ", " [1] View / Bid on Items ",
        " [2] View / Delete Items You've Entered ", " [3] Add Items to the Auction ",
        " [4] QuickScan Items and Top Bids ", " [5] View Items You Have Top Bid On ",
        " [6] Quit to Plain Board ", " Please Enter Selection : "}},
      {"view and bid", "1", "Selection >",
       {" View / Bid on Items... ", "[1] View/Bid in REVERSE order",
        "[2] View/Bid in FORWARD order", "[3] View/Bid INDIVIDUAL Item",
        "[4] View/Bid KEYWORD SEARCH", "[5] Quit To MAIN MENU", "Selection >"}},
      {"item number", "3", "To Read : ",
       {"Reading / Scanning Individual Items", "Items range from 1 to  2",
        " Input INDIVIDUAL Item Number To Read : "}},
      {"item", "1\r", "uit : ",
       {"Auctioneer :Bob Smith", "Description: Brass lamp", "A long description",
        " [B]id  [N]ext  [Q]uit :"}},
      {"bid", "B\r", "Enter Your Bid [",
       {"Bidding on Item #  1", "Description: Brass lamp", "Minimum Bid: $ 10",
        "Current High Bid: $ 0", "Enter Your Bid [Q to Quit] :"}},
      {"pause", "Q\r", "to Continue", {"Press (ENTER) to Continue"}},
      {"back to view and bid", "\r", "Selection >", {"[1] View/Bid in REVERSE order", "Selection >"}},
      {"main menu again", "5", "Please Enter Selection",
       {" [1] View / Bid on Items ", " [6] Quit to Plain Board ", " Please Enter Selection : "}},
      {"own items", "2", "uit",
       {"Auctioneer :Grace Hopper", "Description: Tin drum", "[D]elete  [N]ext  [Q]uit"}},
      {"pause after own items", "Q\r", "to Continue", {"Press (ENTER) to Continue"}},
      {"main menu after own items", "\r", "Please Enter Selection",
       {" [5] View Items You Have Top Bid On ", " Please Enter Selection : "}},
      {"quickscan", "4", "to Continue",
       {"Description: Brass lamp", "Item #:  1 High Bid:  0 Auctioner: Bob Smith",
        "Description: Tin drum", "Item #:  2 High Bid:  0 Auctioner: Grace Hopper",
        "Press (ENTER) to Continue"}},
      {"main menu after quickscan", "\r", "Please Enter Selection",
       {" [4] QuickScan Items and Top Bids ", " Please Enter Selection : "}},
      {"new item", "3", "Of Item For Bid :",
       {" Entering New Item To Auction ...",
        "Please Enter Short Description [60 characters or less] Of Item For Bid :"}},
      {"minimum bid", "Copper kettle\r", "Of Item For Bid:",
       {"Copper kettle", "Please Enter MINIMUM Bid [0 if none] Of Item For Bid:"}},
      {"days", "5\r", "Is To Run :", {"Please Enter How Many Days This Auction Is To Run :"}},
      {"long description", "7\r", "Line to End.",
       {" Long Description: Word Wrap is NOT Active  .  Maximum Length per line",
        " is 75 Characters.  Maximum Lines is 3 .  Enter  /Q on a BLANK Line to End.",
        " [" + std::string(75, '-') + "]", "1:"}},
      {"save or abort", "/Q\r", "ave Item or [",
       {"Auctioneer :Grace Hopper", "Description: Copper kettle", "High Bid: $ 0",
        " [S]ave Item or [A]bort Entry :"}},
      {"main menu after the new item", "A\r", "Please Enter Selection",
       {" [3] Add Items to the Auction ", " Please Enter Selection : "}},
      // The caller holds no top bid: the list is empty and the menu comes back.
      {"no top bids", "5", "Please Enter Selection",
       {" Lotmara Main Menu ", " [1] View / Bid on Items ", " [6] Quit to Plain Board ",
        " Please Enter Selection : "}},
  };
}

class ScreensTest : public ::testing::TestWithParam<Terminal> {};

// The nearest row above row `below` that holds text, or 0: earlier screens
// stay above a plain caller's newest one, scrolled up.
int RowAbove(const VtermScreen& screen, const std::string& text, int below) {
  for (int r = below - 1; r >= 1; --r)
    if (screen.RowText(r).find(text) != std::string::npos) return r;
  return 0;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

TEST_P(ScreensTest, EveryScreenStandsRowByRow) {
  const Terminal t = GetParam();
  PtyDoor door;
  door.WriteFile("door.cfg", "DOOR.SYS\r\nPlain Board\r\nSam\r\nSysop\r\n");
  door.WriteFile("DOOR.SYS", DoorSys(t.ansi ? "GR" : "NG"));
  door.WriteFile("open.asc", "PLAIN OPENING\r\n");
  door.WriteFile("open.ans", "ANSI OPENING\r\n");
  door.WriteFile("auction.dat", ItemRecordBytes("Bob Smith", "Brass lamp") +
                                    ItemRecordBytes("Grace Hopper", "Tin drum"));
  PtyDoor::Launch launch;
  launch.program = kDoorBinary;
  launch.args = {"door.cfg"};
  launch.line = PtyDoor::LineMode::kDevice;
  launch.lineAnswers = t.ansi;
  launch.lineRows = t.rows;
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  VtermScreen& screen = door.LineScreen();
  auto await = [&](size_t from, const std::string& text) {
    ASSERT_TRUE(door.WaitFor([&] { return door.LineBytes().find(text, from) != std::string::npos; },
                             kWaitMs)) << "waiting for \"" << text << "\"\n" << door.Describe();
    ASSERT_TRUE(door.WaitQuiet(300, kWaitMs)) << door.Describe();
  };
  ASSERT_NO_FATAL_FAILURE(await(0, "to Continue"));
  EXPECT_TRUE(screen.Contains(t.ansi ? "ANSI OPENING" : "PLAIN OPENING")) << screen.Dump();
  size_t mark = 0;

  for (const Screen& s : Walk()) {
    SCOPED_TRACE(s.name);
    mark = door.LineBytes().size();
    door.SendLine(s.keys);
    ASSERT_NO_FATAL_FAILURE(await(mark, s.prompt));
    if (std::getenv("LOTMARA_SHOW_SCREENS")) {
      std::cerr << s.name << "\n";
      for (int r = 1; r <= screen.Rows(); ++r) std::cerr << "|" << screen.RowText(r) << "|\n";
    }
    // The last row is where the caller's cursor waits (or the row above it,
    // when a line break followed), every other row above the one after it.
    int below = screen.CursorRow() + 1;
    for (auto row = s.rows.rbegin(); row != s.rows.rend(); ++row) {
      const int at = RowAbove(screen, *row, below);
      ASSERT_NE(at, 0) << "\"" << *row << "\" not above row " << below << "\n" << screen.Dump();
      if (row == s.rows.rbegin()) {
        EXPECT_GE(at, screen.CursorRow() - 1) << screen.Dump();
      }
      if (!t.ansi) {
        EXPECT_EQ(Trimmed(screen.RowText(at)), Trimmed(*row)) << screen.Dump();
      }
      below = at;
    }
  }
  const std::string& bytes = door.LineBytes();
  if (!t.ansi) {
    std::string rest = bytes;
    for (size_t at; (at = rest.find("\x1b[6n")) != std::string::npos;) rest.erase(at, 4);
    EXPECT_EQ(rest.find('\x1b'), std::string::npos) << "no escape reaches a plain caller";
    EXPECT_EQ(rest.find('\xc9'), std::string::npos) << "no frame reaches a plain caller";
  }
  door.SendLine("6");
  EXPECT_TRUE(door.WaitFor([&] { return screen.Contains("Please wait while Plain Board reloads."); },
                           kWaitMs)) << door.Describe();
  EXPECT_EQ(door.WaitExit(kWaitMs), 0) << door.Describe();
}

INSTANTIATE_TEST_SUITE_P(CallerTerminals, ScreensTest,
                         ::testing::Values(Terminal{true, 25}, Terminal{true, 24},
                                           Terminal{false, 25}, Terminal{false, 24}),
                         [](const auto& info) {
                           return std::string(info.param.ansi ? "Ansi" : "Plain") + "80x" +
                                  std::to_string(info.param.rows);
                         });

}  // namespace
}  // namespace lotmara::testing
