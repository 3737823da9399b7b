// The sysop's moderation and limits as callers meet them: an item removed
// with a reason, the won-auction notice, ending and closing items from the
// item tool while nodes sit at their menus, a running-time limit at the
// listing screen, and a settings file the door cannot use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_walk.h"
#include "support/door_files.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

namespace fs = std::filesystem;
// Written as the second line of each config file and looked for again on the main menu, so both
// uses must stay the same string.
constexpr const char* kBoard = "Test Board";

// Item records with the end day moved by days from the fixture's 30.
std::string Lot(const std::string& seller, const std::string& description, int endsIn = 30,
                const std::string& highBidder = "NONE", int16_t highBid = 0) {
  // Starts from the fixture's record and overwrites fields in place at fixed byte offsets, so the
  // record keeps its length and several can be joined with + into one auction.dat. Numbers go low
  // byte first: a high bid of 40 puts 28 hex at offset 345 and 00 at 346.
  std::string r = ItemRecordBytes(seller, description);
  auto put = [&](int offset, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) r[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(4, static_cast<uint32_t>(TodayJulianDay() + endsIn), 4);
  put(345, static_cast<uint16_t>(highBid), 2);
  // Pads with 50 spaces and then cuts to 50, so a name of any length fills the field exactly: NONE
  // becomes itself and 46 spaces. A shorter replacement would shift every byte after it.
  r.replace(347, 50, (highBidder + std::string(50, ' ')).substr(0, 50));
  return r;
}

// Runs the item tool in dir; its standard output and exit status.
std::pair<int, std::string> Tool(const std::string& dir, const std::string& args) {
  // Lies beside the door's directory, not in it, and is overwritten by each call. The shell opens
  // it after the cd, so dir has to be an absolute path. args goes in unquoted, which lets a caller
  // quote a reason of several words.
  const std::string out = dir + "/../tool.out";
  const int status = std::system(("cd '" + dir + "' && '" LOTMARA_ITEMS_BINARY "' " + args + " >'" +
                                  out + "' 2>&1")
                                     .c_str());
  std::ifstream in(out);
  std::ostringstream text;
  text << in.rdbuf();
  // Standard error is in the text too, so a failed check can print the tool's complaint. A status
  // of -1 means the shell did not exit normally.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

class ModerationTest : public ::testing::Test {
 protected:
  // Starts a door for Ada Lovelace in dir (the first door's own when empty);
  // a door started in another door's directory is another node, with a drop
  // file of its own, as a BBS gives each node.
  void Start(PtyDoor& door, const std::string& dir = "") {
    // With no dir the door uses AUCTION.CFG and DOOR.SYS in its own directory; with one it uses
    // NODE2.CFG and node2/DOOR.SYS there. The names are fixed, so a directory has room for one
    // extra node; a third door would overwrite the second's files.
    const std::string where = dir.empty() ? door.Dir() : dir;
    const std::string node = dir.empty() ? "" : "node2/";
    if (!node.empty()) fs::create_directories(where + "/" + node);
    std::ofstream(where + "/" + (node.empty() ? "AUCTION" : "NODE2") + ".CFG")
        << node << "DOOR.SYS\r\n" << kBoard << "\r\nSam\r\nSysop\r\n";
    std::ofstream(where + "/" + node + "DOOR.SYS", std::ios::binary) << AdaDoorSys();
    PtyDoor::Launch launch;
    launch.program = "/bin/sh";
    // exec replaces the shell with the door, so the process the test waits for, and its exit
    // status, are the door's own.
    launch.args = {"-c", "cd '" + where + "' && exec '" + std::string(kDoorBinary) + "' " +
                             (node.empty() ? "AUCTION" : "NODE2") + ".CFG"};
    launch.line = PtyDoor::LineMode::kDevice;
    // A fatal assertion returns from this helper only, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(door.Start(launch)) << door.Failure();
  }
  // Presses Enter at each pause until the main menu stands.
  void ToMenu(PtyDoor& door) {
    for (int i = 0; i < 8 && !MenuShown(door.LineScreen(), kBoard); ++i) {
      ASSERT_TRUE(door.WaitFor([&] {
        return door.LineScreen().Contains("to Continue") || MenuShown(door.LineScreen(), kBoard);
      }, kDoorWaitMs)) << door.Describe();
      // The prompt can be seen before the rest of its screen has arrived. Once output settles the
      // menu is checked again, so that no Enter is sent to the menu itself.
      ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs)) << door.Describe();
      if (!MenuShown(door.LineScreen(), kBoard)) door.SendLine("\r");
    }
    ASSERT_TRUE(door.WaitFor([&] { return MenuShown(door.LineScreen(), kBoard); }, kDoorWaitMs))
        << door.Describe();
  }
  // Works only from the main menu, where 6 leaves the door; an exit status other than 0 fails the
  // test.
  void Quit(PtyDoor& door) {
    door.SendLine("6");
    EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << door.Describe();
  }
  int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // Moves on one character from each match, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(ModerationTest, TheSellerIsToldOnceOfARemovalAndItsReason) {
  PtyDoor first;
  // Ada, the caller, is the seller of item 1, the one deleted below.
  first.WriteFile("auction.dat", Lot("Ada Lovelace", "Brass Telescope") + Lot("Bob Smith", "Oak Desk"));
  auto [status, out] = Tool(first.Dir(), "delete 1 --reason 'Listed twice'");
  ASSERT_EQ(status, 0) << out;
  ASSERT_NO_FATAL_FAILURE(Start(first));
  ASSERT_NO_FATAL_FAILURE(ToMenu(first));
  // The whole stream, not the screen: by the time the menu stands, the notice may have been
  // cleared away.
  const std::string seen = first.LineBytes();
  EXPECT_EQ(Count(seen, "The Sysop has removed your item from the auction."), 1) << first.Describe();
  EXPECT_EQ(Count(seen, "Listed twice"), 1);
  EXPECT_EQ(Count(seen, "Brass Telescope"), 1);
  EXPECT_EQ(Count(seen, "This Message will be deleted"), 0) << "not shown as a closing message";
  ASSERT_NO_FATAL_FAILURE(Quit(first));
  EXPECT_FALSE(fs::exists(first.Dir() + "/1.NTC"));

  PtyDoor again;
  // Carries the first session's files into a new door, so the second session shows whether the
  // notice comes back.
  fs::copy(first.Dir(), again.Dir(), fs::copy_options::overwrite_existing | fs::copy_options::recursive);
  ASSERT_NO_FATAL_FAILURE(Start(again));
  ASSERT_NO_FATAL_FAILURE(ToMenu(again));
  EXPECT_EQ(Count(again.LineBytes(), "removed your item"), 0) << again.Describe();
  ASSERT_NO_FATAL_FAILURE(Quit(again));

  auto [hs, history] = Tool(again.Dir(), "history");
  EXPECT_EQ(hs, 0);
  EXPECT_EQ(Count(history, "removed"), 1) << history;
  EXPECT_EQ(Count(history, "Brass Telescope (Listed twice)"), 1) << history;
}

TEST_F(ModerationTest, TheWinningBidderIsToldOnlyWhenTheSysopTurnsNoticesOn) {
  for (bool on : {false, true}) {
    PtyDoor door;
    // Ended yesterday with Ada's bid of 40 standing, so the door has a sold item to close when she
    // calls.
    door.WriteFile("auction.dat", Lot("Bob Smith", "Oak Desk", -1, "Ada Lovelace", 40));
    if (on) door.WriteFile("lotmara.conf", "bidder-notices = yes\n");
    ASSERT_NO_FATAL_FAILURE(Start(door));
    ASSERT_NO_FATAL_FAILURE(ToMenu(door));
    EXPECT_EQ(Count(door.LineBytes(), "You have won an auction."), on ? 1 : 0) << door.Describe();
    ASSERT_NO_FATAL_FAILURE(Quit(door));
    // Addressed to Bob, who has not called, so it is still there after Ada's session, whichever
    // way the setting stands.
    EXPECT_TRUE(fs::exists(door.Dir() + "/1.MSG")) << "the seller's closing message";
    EXPECT_FALSE(fs::exists(door.Dir() + "/1.NTC"));
    auto [hs, history] = Tool(door.Dir(), "history --json");
    EXPECT_EQ(Count(history, "\"how\": \"sold\""), 1) << history;
  }
}

// The item tool ends and closes an item while two nodes sit at their menus:
// it closes once, its seller's message is written once, and both nodes'
// next scan sees the renumbered file.
TEST_F(ModerationTest, ClosingWithoutACallerWhileNodesWait) {
  PtyDoor one, two;
  one.WriteFile("auction.dat", Lot("Bob Smith", "Lot A") + Lot("Cy Seller", "Lot B") +
                                   Lot("Bob Smith", "Lot C"));
  ASSERT_NO_FATAL_FAILURE(Start(one));
  ASSERT_NO_FATAL_FAILURE(ToMenu(one));
  ASSERT_NO_FATAL_FAILURE(Start(two, one.Dir()));
  ASSERT_NO_FATAL_FAILURE(ToMenu(two));

  // Ending the item and closing it are separate steps; the first close takes Lot B and the second
  // must find nothing left.
  EXPECT_EQ(Tool(one.Dir(), "end 2").first, 0);
  auto [status, out] = Tool(one.Dir(), "close");
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("Closed 1 auction"), std::string::npos) << out;
  EXPECT_NE(Tool(one.Dir(), "close").second.find("Closed 0 auctions"), std::string::npos);
  EXPECT_TRUE(fs::exists(one.Dir() + "/1.MSG"));
  EXPECT_FALSE(fs::exists(one.Dir() + "/2.MSG"));

  for (PtyDoor* door : {&one, &two}) {
    door->SendLine("4");
    ASSERT_TRUE(door->WaitFor([&] { return door->LineScreen().Contains("to Continue"); }, kDoorWaitMs))
        << door->Describe();
    // Lot C was item 3 when both nodes reached their menus. With Lot B gone it is item 2, so a
    // node showing the old number has not read the file again.
    EXPECT_TRUE(door->LineScreen().Contains("Item #:  2 High Bid:")) << door->Describe();
    EXPECT_TRUE(door->LineScreen().Contains("Description: Lot C")) << door->Describe();
    EXPECT_FALSE(door->LineScreen().Contains("Lot B")) << door->Describe();
    door->SendLine("\r");
    ASSERT_TRUE(door->WaitFor([&] { return MenuShown(door->LineScreen(), kBoard); }, kDoorWaitMs));
    ASSERT_NO_FATAL_FAILURE(Quit(*door));
  }
  auto [hs, history] = Tool(one.Dir(), "history --csv");
  // Lot B kept the default bidder NONE and a bid of 0.
  EXPECT_EQ(Count(history, ",unsold,"), 1) << history;
}

TEST_F(ModerationTest, ListingLimitsAreRefusedAndAskedAgain) {
  PtyDoor door;
  door.WriteFile("lotmara.conf", "max-days = 30\nmin-bid-lowest = 0\nmax-items-per-seller = 1\n");
  ASSERT_NO_FATAL_FAILURE(Start(door));
  ASSERT_NO_FATAL_FAILURE(ToMenu(door));
  auto type = [&](const std::string& keys, const std::string& next) {
    // Only output after this point counts. A refused answer brings back the same prompt, and the
    // earlier copy would otherwise satisfy the wait at once.
    const std::size_t mark = door.LineBytes().size();
    door.SendLine(keys);
    ASSERT_TRUE(door.WaitFor([&] { return door.LineBytes().find(next, mark) != std::string::npos; },
                             kDoorWaitMs))
        << "waiting for " << next << "\n" << door.Describe();
  };
  ASSERT_NO_FATAL_FAILURE(type("3", "Of Item For Bid :"));
  ASSERT_NO_FATAL_FAILURE(type("Clock\r", "Of Item For Bid:"));
  ASSERT_NO_FATAL_FAILURE(type("-5\r", "Of Item For Bid:"));
  EXPECT_TRUE(door.LineScreen().Contains("Sorry, The Minimum Bid Must Be From 0 To 32767!"))
      << door.Describe();
  ASSERT_NO_FATAL_FAILURE(type("5\r", "This Auction Is To Run :"));
  // Over the 30 days allowed and also over 32767: kept in a signed 16-bit number it would turn
  // into -25536. The limit's own message must appear, and the question again.
  ASSERT_NO_FATAL_FAILURE(type("40000\r", "This Auction Is To Run :"));
  EXPECT_TRUE(door.LineScreen().Contains("Sorry, An Auction May Run From 1 To 30 Days!"))
      << door.Describe();
  ASSERT_NO_FATAL_FAILURE(type("7\r", "1:"));
  ASSERT_NO_FATAL_FAILURE(type("/q\r", "bort Entry : "));
  ASSERT_NO_FATAL_FAILURE(type("S\r", "Please Enter Selection"));
  // A second listing by the same seller passes the most they may have.
  ASSERT_NO_FATAL_FAILURE(type("3", "to Continue"));
  EXPECT_TRUE(door.LineScreen().Contains("Sorry, A Seller May Have At Most 1 Item On Sale!"))
      << door.Describe();
  ASSERT_NO_FATAL_FAILURE(type("\r", "Please Enter Selection"));
  ASSERT_NO_FATAL_FAILURE(Quit(door));
  // One record's length: the first listing was saved and the refused one added nothing.
  EXPECT_EQ(door.ReadFile("auction.dat").size(), 729u);
}

TEST_F(ModerationTest, ASettingsFileWithAnUnknownKeyStopsTheDoorNamingIt) {
  PtyDoor door;
  door.WriteFile("lotmara.conf", "max-days = 30\nmax-dayz = 3\n");
  ASSERT_NO_FATAL_FAILURE(Start(door));
  // Any exit status will do here; what matters is that the door ends by itself, with no key
  // pressed.
  EXPECT_TRUE(door.WaitExit(kDoorWaitMs).has_value()) << door.Describe();
  EXPECT_NE(door.ReadFile("TABRIX.ERR").find("lotmara.conf line 2: unknown setting 'max-dayz'"),
            std::string::npos)
      << door.ReadFile("TABRIX.ERR");
  EXPECT_FALSE(door.LineScreen().Contains("Please Enter Selection"));
}

}  // namespace
}  // namespace lotmara::testing
