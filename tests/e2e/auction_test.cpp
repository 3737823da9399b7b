// The auction screens as a caller on a pty line uses them: listing, browsing,
// bidding, deleting, QuickScan, top bids and the closing of expired items,
// with the caller's screen read through the emulator and the item file
// "auction.dat" read byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/caller_session.h"
#include "support/door_files.h"
#include "support/pty_door.h"
#include "screen_checks.h"

namespace lotmara::testing {
namespace {

// Size of one stored item; it must equal the sum of the field widths in Encode(), since Stored
// finds record n at (n - 1) * 729.
constexpr int kRecord = 729;
constexpr const char* kCaller = "Ada Lovelace";

// Cuts or blank-fills to exactly width characters. The std::min keeps the unsigned subtraction
// from wrapping: a 60-character text in a 50-wide field gets 50 - 50 = 0 blanks, while "abc" in a
// 5-wide field gets two.
std::string Pad(const std::string& text, size_t width) {
  return text.substr(0, width) + std::string(width - std::min(width, text.size()), ' ');
}

// One item as the tests pre-write it; days count from today.
struct Lot {
  // The tests fill a Lot with designated initializers, which C++ accepts only in declaration
  // order, so moving a member breaks those that name it out of turn.
  std::string description;
  std::string seller = "Bob Smith";
  int16_t minimumBid = 10;
  // 0 means the item ends today, which start-up already treats as expired; 1 is the smallest value
  // that keeps it open.
  int32_t endsIn = 30;
  std::string longLine = "A fine thing";
  int16_t highBid = 0;
  // "NONE" with a bid of 0 is how an item without bids is stored; a newly listed item is checked
  // for the same values.
  std::string highBidder = "NONE", highAddress{}, highCity{}, highPhone{};
  int16_t secondBid = 0;
  std::string secondBidder = "NONE", secondAddress{}, secondCity{}, secondPhone{};
};

// The item's 729 bytes: little-endian integers, blank-filled texts.
std::string Encode(const Lot& lot) {
  // The order of the appends is the file layout. Offsets: dates 0 and 4, seller 8, description 58,
  // minimum bid 118, three long lines from 120, high bid 345 with its name at 347, address 397,
  // city 457 and phone 517, then the second bid 537 with name 539, address 589, city 649 and phone
  // 709. The tests use these numbers directly, so a changed width means changing them too.
  std::string r;
  // Appends the lowest byte first: 25 in two bytes becomes 19 00 in hex. Shifting the unsigned
  // form gives negative values their two's complement bytes.
  auto integer = [&](int64_t v, int size) {
    for (int i = 0; i < size; ++i) r += static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
  };
  // The start date is yesterday, so a pre-written item differs from one listed during the test,
  // which carries today's date.
  integer(TodayJulianDay() - 1, 4);
  integer(TodayJulianDay() + lot.endsIn, 4);
  r += Pad(lot.seller, 50) + Pad(lot.description, 60);
  integer(lot.minimumBid, 2);
  r += Pad(lot.longLine, 75) + Pad("", 75) + Pad("", 75);
  integer(lot.highBid, 2);
  r += Pad(lot.highBidder, 50) + Pad(lot.highAddress, 60) + Pad(lot.highCity, 60) +
       Pad(lot.highPhone, 20);
  integer(lot.secondBid, 2);
  r += Pad(lot.secondBidder, 50) + Pad(lot.secondAddress, 60) + Pad(lot.secondCity, 60) +
       Pad(lot.secondPhone, 20);
  return r;
}

// Records follow each other with no header or separator, so file size divided by kRecord is the
// item count, and an empty list gives an empty string.
std::string Encode(const std::vector<Lot>& lots) {
  std::string file;
  for (const Lot& lot : lots) file += Encode(lot);
  return file;
}

// Fields of record n (1-based) of an item file's bytes.
struct Stored {
  // A reference, not a copy: the string must outlive this object, so the tests keep the file's
  // bytes in a named variable.
  const std::string& file;
  int n;
  // Record 2 begins at byte 729, so Text(8, 50) on it takes bytes 737 to 786. The blanks that fill
  // the field are kept, which is why expected values go through Pad().
  std::string Text(int offset, int size) const {
    return file.substr(static_cast<size_t>((n - 1) * kRecord + offset), static_cast<size_t>(size));
  }
  // Walks from the highest byte down, undoing the little-endian order: 0F 00 gives 15. The final
  // cast restores the sign for 2-byte fields; every other size is treated as 4 bytes, the width of
  // the dates.
  int64_t Int(int offset, int size) const {
    uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i)
      v = (v << 8) | static_cast<unsigned char>(file[static_cast<size_t>((n - 1) * kRecord + offset + i)]);
    return size == 2 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
  }
  std::string HighBidder() const { return Text(347, 50); }
  int64_t HighBid() const { return Int(345, 2); }
  std::string SecondBidder() const { return Text(539, 50); }
  int64_t SecondBid() const { return Int(537, 2); }
};

// The usual path is ReachMainMenu(), menu keys, Quit(), then a look at auction.dat. Helpers with
// ASSERT checks are called inside ASSERT_NO_FATAL_FAILURE, because a failed ASSERT returns only
// from the helper and the test would otherwise run on with the screen in the wrong place.
class AuctionTest : public CallerSessionTest {
 protected:
  // Starts the door for the caller with these items on file.
  void Start(const std::vector<Lot>& lots) {
    // With no items the file is not created at all, rather than created empty.
    if (!lots.empty()) door.WriteFile("auction.dat", Encode(lots));
    StartDoor();
  }

  // Through the opening screen and the disclaimer; what start-up shows next
  // follows the second Enter.
  void PassOpening() {
    ASSERT_TRUE(door.WaitForLine("to Continue", kDoorWaitMs)) << door.Describe();
    // Waits for the line to fall silent, so the Enter is not sent while the opening screen is
    // still being drawn.
    ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs)) << door.Describe();
    ASSERT_NO_FATAL_FAILURE(Type("\r", "either expressed or implied."));
    // Both screens end in the same pause text. Waiting for the disclaimer's last words first makes
    // sure that this match is not the opening screen's prompt.
    ASSERT_TRUE(door.WaitFor([&] { return caller().Contains("to Continue"); }, kDoorWaitMs))
        << door.Describe();
    // The mark is taken before the key is sent; taken afterwards, it could already lie beyond the
    // first bytes of the answer.
    mark = door.LineBytes().size();
    door.SendLine("\r");
  }

  // Fits only when start-up has nothing to show this caller. If an item of the caller's has
  // expired, a message and its pause come before the menu, and the test must call Start() and
  // PassOpening() itself.
  void ReachMainMenu(const std::vector<Lot>& lots) {
    ASSERT_NO_FATAL_FAILURE(Start(lots));
    ASSERT_NO_FATAL_FAILURE(PassOpening());
    ASSERT_NO_FATAL_FAILURE(Await("Please Enter Selection"));
  }

  // Must be called from the main menu, where 6 leaves the door. Waiting for the exit also means
  // that the files read afterwards are in their final state.
  void Quit() {
    mark = door.LineBytes().size();
    door.SendLine("6");
    EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << door.Describe();
  }
};

TEST_F(AuctionTest, ListingAnItemAppendsItsRecordBehindTheOthers) {
  // The expected bytes of the existing record, compared once before the save and once after it, to
  // show that listing neither moves nor rewrites it.
  const std::string first = Encode(Lot{.description = "Brass Telescope"});
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu({Lot{.description = "Brass Telescope"}}));
  ASSERT_NO_FATAL_FAILURE(Type("3", "Of Item For Bid :"));
  EXPECT_TRUE(caller().Contains(" Entering New Item To Auction ...")) << door.Describe();
  ASSERT_NO_FATAL_FAILURE(Type("Walnut Mantel Clock\r", "MINIMUM Bid [0 if none] Of Item For Bid:"));
  ASSERT_NO_FATAL_FAILURE(Type("15\r", "How Many Days This Auction Is To Run :"));
  ASSERT_NO_FATAL_FAILURE(Type("7\r", "1:"));
  // The ruler is as wide as the 75 characters the record keeps for each long line.
  EXPECT_TRUE(caller().Contains(" [" + std::string(75, '-') + "]")) << door.Describe();
  ASSERT_NO_FATAL_FAILURE(Type("Chimes on the hour\r", "2:"));
  ASSERT_NO_FATAL_FAILURE(Type("/q\r", "bort Entry : "));
  // The preview is the item as any caller would see it, the seller's lines included.
  EXPECT_TRUE(caller().Contains("Description: Walnut Mantel Clock")) << door.Describe();
  EXPECT_TRUE(caller().Contains("Chimes on the hour")) << door.Describe();
  EXPECT_TRUE(caller().Contains("Next High Bidder : NONE")) << door.Describe();
  EXPECT_EQ(door.ReadFile("auction.dat"), first) << "nothing is stored before the caller saves";
  ASSERT_NO_FATAL_FAILURE(Type("S\r", "Please Enter Selection"));
  ASSERT_NO_FATAL_FAILURE(Quit());

  const std::string file = door.ReadFile("auction.dat");
  // Fatal, because the reads below index into the second record and would run past the end of a
  // shorter file.
  ASSERT_EQ(file.size(), 2u * kRecord);
  EXPECT_EQ(file.substr(0, kRecord), first);
  Stored item{file, 2};
  EXPECT_EQ(item.Int(0, 4), TodayJulianDay());
  // The 7 typed as the number of days, counted from today.
  EXPECT_EQ(item.Int(4, 4), TodayJulianDay() + 7);
  EXPECT_EQ(item.Text(8, 50), Pad(kCaller, 50));
  EXPECT_EQ(item.Text(58, 60), Pad("Walnut Mantel Clock", 60));
  EXPECT_EQ(item.Int(118, 2), 15);
  EXPECT_EQ(item.Text(120, 75), Pad("Chimes on the hour", 75));
  EXPECT_EQ(item.Text(195, 150), Pad("", 150)) << "lines 2 and 3 stay blank after /Q";
  EXPECT_EQ(item.HighBid(), 0);
  EXPECT_EQ(item.HighBidder(), Pad("NONE", 50));
  // Address, city and phone together: 60 + 60 + 20 = 140 bytes.
  EXPECT_EQ(item.Text(397, 140), Pad("", 140));
  EXPECT_EQ(item.SecondBid(), 0);
  EXPECT_EQ(item.SecondBidder(), Pad("NONE", 50));
  EXPECT_EQ(item.Text(589, 140), Pad("", 140));
}

// Three items; the second and third have "oak" in their short description,
// the first only in its long description, which the search does not look at.
const std::vector<Lot> kThree = {
    Lot{.description = "Brass Telescope", .longLine = "In an oak box"},
    Lot{.description = "Oak Writing Desk"},
    Lot{.description = "Small oak Bookcase"},
};

TEST_F(AuctionTest, BrowsingShowsTheItemsForwardsBackwardsSinglyAndBySearchWord) {
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu(kThree));
  // Checks all three descriptions, not just the expected one, so an item left over from the
  // previous screen fails the test.
  auto expectShown = [&](int shown) {
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(caller().Contains(kThree[i].description), i == shown)
          << "item " << i + 1 << " while item " << shown + 1 << " is shown\n" << door.Describe();
  };
  ASSERT_NO_FATAL_FAILURE(Type("1", "Selection >"));

  // Forwards from 1 to the end.
  ASSERT_NO_FATAL_FAILURE(Type("2", " Order : "));
  // The two blanks before the 3 belong to the expected text; with them it is exactly 24 characters
  // long.
  EXPECT_EQ(caller().Text(12, 2, 24), "Items range from 1 to  3") << door.Describe();
  ASSERT_NO_FATAL_FAILURE(Type("1\r", "uit : "));
  expectShown(0);
  ASSERT_NO_FATAL_FAILURE(Type("N\r", "uit : "));
  expectShown(1);
  // An empty answer moves on just as N does.
  ASSERT_NO_FATAL_FAILURE(Type("\r", "uit : "));
  expectShown(2);
  ASSERT_NO_FATAL_FAILURE(Type("N\r", "End Of Items"));
  ASSERT_NO_FATAL_FAILURE(Await("to Continue"));
  ASSERT_NO_FATAL_FAILURE(Type("\r", "Selection >"));

  // Backwards from 3 down to 1.
  ASSERT_NO_FATAL_FAILURE(Type("1", " Order : "));
  ASSERT_NO_FATAL_FAILURE(Type("3\r", "uit : "));
  expectShown(2);
  ASSERT_NO_FATAL_FAILURE(Type("N\r", "uit : "));
  expectShown(1);
  ASSERT_NO_FATAL_FAILURE(Type("N\r", "uit : "));
  expectShown(0);
  ASSERT_NO_FATAL_FAILURE(Type("N\r", "End Of Auction Items"));
  ASSERT_NO_FATAL_FAILURE(Await("to Continue"));
  ASSERT_NO_FATAL_FAILURE(Type("\r", "Selection >"));

  // One item, then a number that is no item.
  ASSERT_NO_FATAL_FAILURE(Type("3", "Item Number To Read : "));
  ASSERT_NO_FATAL_FAILURE(Type("2\r", "uit : "));
  expectShown(1);
  // On the single-item screen N does not go on to item 3; it ends in a pause and then the menu.
  ASSERT_NO_FATAL_FAILURE(Type("N\r", "to Continue"));
  ASSERT_NO_FATAL_FAILURE(Type("\r", "Selection >"));
  // 0 and 4 lie just outside the valid range of 1 to 3, and "x" is no number at all; all three get
  // the same answer.
  for (const char* number : {"0\r", "4\r", "x\r"}) {
    SCOPED_TRACE(number);
    ASSERT_NO_FATAL_FAILURE(Type("3", "Item Number To Read : "));
    ASSERT_NO_FATAL_FAILURE(Type(number, "Selection >"));
    // Looks through the received bytes rather than the screen, because the wait above ends at the
    // menu that comes after the message.
    EXPECT_NE(Since().find(" NO SUCH RECORD "), std::string::npos) << door.Describe();
  }

  // By search word: the matches follow each other down one screen.
  ASSERT_NO_FATAL_FAILURE(Type("4", "Description of Item : "));
  // Matches "Oak" at the start of one description and "oak" inside another, so the search ignores
  // case and position.
  ASSERT_NO_FATAL_FAILURE(Type("oak\r", "uit : "));
  EXPECT_TRUE(caller().Contains("Oak Writing Desk")) << door.Describe();
  // The second match must wait for an N; matches are not all listed at once.
  EXPECT_FALSE(caller().Contains("Small oak Bookcase")) << door.Describe();
  ASSERT_NO_FATAL_FAILURE(Type("N\r", "uit : "));
  auto desk = caller().Find("Oak Writing Desk"), bookcase = caller().Find("Small oak Bookcase");
  // Stops here if either text is missing, since the next line dereferences both results.
  ASSERT_TRUE(desk && bookcase) << door.Describe();
  EXPECT_LT(desk->first, bookcase->first);
  EXPECT_FALSE(caller().Contains("Brass Telescope")) << door.Describe();
  ASSERT_NO_FATAL_FAILURE(Type("N\r", "to Continue"));
  // The telescope has "oak" only in its long line, so it must not turn up after the last match
  // either.
  EXPECT_EQ(Since().find("Brass Telescope"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(Type("\r", "Selection >"));

  ASSERT_NO_FATAL_FAILURE(Type("5", "Please Enter Selection"));
  ASSERT_NO_FATAL_FAILURE(Quit());
  EXPECT_EQ(door.ReadFile("auction.dat"), Encode(kThree)) << "reading changes nothing";
}

TEST_F(AuctionTest, BidsBelowTheMinimumOrTheCurrentBidAreRefusedAndEqualBidsTakeTheLead) {
  const std::vector<Lot> lots = {
      Lot{.description = "Copper Kettle", .minimumBid = 10},
      Lot{.description = "Walnut Clock", .minimumBid = 10, .highBid = 25,
          .highBidder = "Grace Hopper", .highAddress = "1 Navy Yard", .highCity = "Arlington VA",
          .highPhone = "555-0199"},
      Lot{.description = "Free Kitten Basket", .minimumBid = 0},
  };
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu(lots));
  ASSERT_NO_FATAL_FAILURE(Type("1", "Selection >"));

  // Opens item n on the single-item screen and starts a bid.
  auto bidOn = [&](int n) {
    ASSERT_NO_FATAL_FAILURE(Type("3", "Item Number To Read : "));
    ASSERT_NO_FATAL_FAILURE(Type(std::to_string(n) + "\r", "uit : "));
    ASSERT_NO_FATAL_FAILURE(Type("B\r", "Enter Your Bid ["));
  };
  // A refusal returns to the bid prompt, so several can be tried in a row without opening the item
  // again. The bid brings its own "\r", which lets a test send a bare Enter.
  auto refused = [&](const std::string& bid, const std::string& why) {
    SCOPED_TRACE(bid);
    ASSERT_NO_FATAL_FAILURE(Type(bid, "to Continue"));
    EXPECT_TRUE(caller().Contains(why)) << door.Describe();
    ASSERT_NO_FATAL_FAILURE(Type("\r", "Enter Your Bid ["));
  };
  // Completes the bid and ends on the browse menu, ready for the next bidOn(). The city and phone
  // are the same for every bid; the street varies, so the stored records can be told apart.
  auto accepted = [&](const std::string& bid, const std::string& street) {
    SCOPED_TRACE(bid);
    ASSERT_NO_FATAL_FAILURE(Type(bid, "Please Enter Your Street Address: "));
    ASSERT_NO_FATAL_FAILURE(Type(street + "\r", "Please Enter Your CITY/STATE AND ZIP CODE: "));
    ASSERT_NO_FATAL_FAILURE(Type("London UK\r", "Please Enter Your Voice Phone Number: "));
    ASSERT_NO_FATAL_FAILURE(Type("555-0101\r", "Thank You.  Your Bid Has Been Entered."));
    ASSERT_NO_FATAL_FAILURE(Await("to Continue"));
    ASSERT_NO_FATAL_FAILURE(Type("\r", "to Continue"));  // the single-item screen's own pause
    ASSERT_NO_FATAL_FAILURE(Type("\r", "Selection >"));
  };

  ASSERT_NO_FATAL_FAILURE(bidOn(1));
  EXPECT_TRUE(caller().Contains("Minimum Bid: $ 10")) << door.Describe();
  EXPECT_TRUE(caller().Contains("Current High Bid: $ 0")) << door.Describe();
  ASSERT_NO_FATAL_FAILURE(refused("5\r", "Sorry, That is Below Minimum Bid!"));
  // A bid equal to the minimum is enough.
  ASSERT_NO_FATAL_FAILURE(accepted("10\r", "7 Bank St"));

  ASSERT_NO_FATAL_FAILURE(bidOn(2));
  // 20 meets the minimum of 10 but not the current 25, while the 9 that follows is below both and
  // gets the minimum's message, so the minimum is checked first.
  ASSERT_NO_FATAL_FAILURE(refused("20\r", "Sorry, That is Below Current Bid!"));
  ASSERT_NO_FATAL_FAILURE(refused("9\r", "Sorry, That is Below Minimum Bid!"));
  // Equal to Grace Hopper's 25: the newcomer takes the lead and she moves to second place with her
  // bid, address and phone.
  ASSERT_NO_FATAL_FAILURE(accepted("25\r", "12 St James Sq"));

  ASSERT_NO_FATAL_FAILURE(bidOn(3));
  // A bare Enter counts as a bid of 0, which is not below this item's minimum of 0 or its current
  // bid of 0.
  ASSERT_NO_FATAL_FAILURE(accepted("\r", "3 Cat Lane"));

  ASSERT_NO_FATAL_FAILURE(Type("5", "Please Enter Selection"));
  ASSERT_NO_FATAL_FAILURE(Quit());
  const std::string file = door.ReadFile("auction.dat");
  ASSERT_EQ(file.size(), 3u * kRecord);
  struct Want {
    int n;
    int bid;
    std::string street;
    int secondBid;
    std::string second, secondStreet, secondCity, secondPhone;
  };
  // The second-place columns hold whoever led before the bid. For items 1 and 3 that is the "NONE"
  // entry with a bid of 0.
  const Want wants[] = {
      {1, 10, "7 Bank St", 0, "NONE", "", "", ""},
      {2, 25, "12 St James Sq", 25, "Grace Hopper", "1 Navy Yard", "Arlington VA", "555-0199"},
      {3, 0, "3 Cat Lane", 0, "NONE", "", "", ""},
  };
  for (const Want& want : wants) {
    SCOPED_TRACE("item " + std::to_string(want.n));
    Stored item{file, want.n};
    EXPECT_EQ(item.HighBid(), want.bid);
    EXPECT_EQ(item.HighBidder(), Pad(kCaller, 50));
    EXPECT_EQ(item.Text(397, 60), Pad(want.street, 60));
    EXPECT_EQ(item.Text(457, 60), Pad("London UK", 60));
    EXPECT_EQ(item.Text(517, 20), Pad("555-0101", 20));
    EXPECT_EQ(item.SecondBid(), want.secondBid);
    EXPECT_EQ(item.SecondBidder(), Pad(want.second, 50));
    EXPECT_EQ(item.Text(589, 60), Pad(want.secondStreet, 60));
    EXPECT_EQ(item.Text(649, 60), Pad(want.secondCity, 60));
    EXPECT_EQ(item.Text(709, 20), Pad(want.secondPhone, 20));
    // What the bid does not touch stays as it was.
    EXPECT_EQ(item.Text(0, 345), Encode(lots[want.n - 1]).substr(0, 345));
  }
}

TEST_F(AuctionTest, ASellerDeletesTwoOfFiveItemsAndTheRestCloseUp) {
  const std::vector<Lot> lots = {
      Lot{.description = "First Lamp", .seller = kCaller},
      Lot{.description = "Second Rug", .seller = kCaller},
      Lot{.description = "Third Vase", .seller = "ADA LOVELACE"},  // hers too: case is ignored
      Lot{.description = "Fourth Chair"},
      Lot{.description = "Fifth Mirror", .seller = kCaller},
  };
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu(lots));
  ASSERT_NO_FATAL_FAILURE(Type("2", "elete  ["));
  EXPECT_TRUE(caller().Contains("First Lamp")) << door.Describe();
  // N keeps the item and goes on to the caller's next one.
  ASSERT_NO_FATAL_FAILURE(Type("N\r", "elete  ["));
  EXPECT_NE(Since().find("Second Rug"), std::string::npos) << door.Describe();
  // After a deletion the walk continues with the next item of hers, neither repeating nor skipping
  // one.
  ASSERT_NO_FATAL_FAILURE(Type("D\r", "elete  ["));
  EXPECT_NE(Since().find("Third Vase"), std::string::npos) << door.Describe();
  ASSERT_NO_FATAL_FAILURE(Type("d\r", "elete  ["));
  EXPECT_NE(Since().find("Fifth Mirror"), std::string::npos) << door.Describe();
  EXPECT_EQ(Since().find("Fourth Chair"), std::string::npos) << "another seller's item is passed over";
  ASSERT_NO_FATAL_FAILURE(Type("N\r", "to Continue"));
  ASSERT_NO_FATAL_FAILURE(Type("\r", "Please Enter Selection"));
  ASSERT_NO_FATAL_FAILURE(Quit());
  // Items 2 and 3 are gone, and the other three must be byte for byte the same, in their old
  // order, with no gap between them.
  EXPECT_EQ(door.ReadFile("auction.dat"), Encode({lots[0], lots[3], lots[4]}));
}

// Items, and how many times QuickScan asks whether to go on.
class QuickScanTest : public AuctionTest, public ::testing::WithParamInterface<std::pair<int, int>> {};

// Five items fill the scan exactly, so a question after the fifth would lead nowhere; with six,
// one question must come before the last item.
TEST_P(QuickScanTest, AsksAfterTheFifthItemOnlyWhenASixthFollows) {
  const auto [items, questions] = GetParam();
  std::vector<Lot> lots;
  // Only item 3 has a bid, so the line checked below proves that the number, the bid and the
  // seller come from the same record.
  for (int i = 1; i <= items; ++i)
    lots.push_back(Lot{.description = "Lot number " + std::to_string(i),
                       .highBid = static_cast<int16_t>(i == 3 ? 25 : 0)});
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu(lots));
  // The wait depends on the parameter: five items run straight to the closing pause, while six
  // stop at the question first.
  ASSERT_NO_FATAL_FAILURE(Type("4", questions ? "ontinue or [" : "to Continue"));
  EXPECT_TRUE(caller().Contains("Item #:  3 High Bid:  25 Auctioner: Bob Smith")) << door.Describe();
  EXPECT_TRUE(caller().Contains("Description: Lot number 5")) << door.Describe();
  EXPECT_FALSE(caller().Contains("Lot number 6")) << door.Describe();
  if (questions) {
    ASSERT_NO_FATAL_FAILURE(Type("\r", "to Continue"));
  }
  EXPECT_EQ(caller().Contains("Lot number 6"), items == 6) << door.Describe();

  std::string all = door.LineBytes();
  int asked = 0;
  // Stepping one past each match keeps find() from returning the same place forever.
  for (size_t at = 0; (at = all.find("ontinue or [", at)) != std::string::npos; ++at) ++asked;
  EXPECT_EQ(asked, questions);
  ASSERT_NO_FATAL_FAILURE(Type("\r", "Please Enter Selection"));
  ASSERT_NO_FATAL_FAILURE(Quit());
}

// The two sides of the boundary: a scan of exactly five items and one that goes over by one.
INSTANTIATE_TEST_SUITE_P(FiveAndSixItems, QuickScanTest,
                         ::testing::Values(std::pair{5, 0}, std::pair{6, 1}));

TEST_F(AuctionTest, TopBidsShowOnlyItemsWhoseHighBidderIsTheCallerInTheSameCase) {
  const std::vector<Lot> lots = {
      Lot{.description = "Jade Figurine", .highBid = 30, .highBidder = kCaller},
      Lot{.description = "Tin Soldier", .highBid = 40, .highBidder = "ADA LOVELACE"},
      Lot{.description = "Glass Vase", .highBid = 12, .highBidder = kCaller},
      Lot{.description = "Iron Kettle"},
  };
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu(lots));
  // Taken before the menu key, so the search at the end covers all that the listing sent,
  // including text no longer on the screen.
  const size_t from = door.LineBytes().size();
  ASSERT_NO_FATAL_FAILURE(Type("5", "to Continue"));
  EXPECT_TRUE(caller().Contains("Description: Jade Figurine")) << door.Describe();
  EXPECT_TRUE(caller().Contains("High Bid: $ 30")) << door.Describe();
  // Each matching item has its own pause, and Enter goes directly from the first item to the
  // third.
  ASSERT_NO_FATAL_FAILURE(Type("\r", "to Continue"));
  EXPECT_TRUE(caller().Contains("Description: Glass Vase")) << door.Describe();
  ASSERT_NO_FATAL_FAILURE(Type("\r", "Please Enter Selection"));
  const std::string shown = door.LineBytes().substr(from);
  EXPECT_EQ(shown.find("Tin Soldier"), std::string::npos);
  EXPECT_EQ(shown.find("Iron Kettle"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(Quit());
}

TEST_F(AuctionTest, AnItemEndingTodayIsClosedAndItsMessageShownToItsSellerThenDeleted) {
  const std::vector<Lot> lots = {
      Lot{.description = "Mahogany Chest", .seller = kCaller, .endsIn = 0, .highBid = 40,
          .highBidder = "Grace Hopper", .highAddress = "1 Navy Yard", .highCity = "Arlington VA",
          .highPhone = "555-0199", .secondBid = 35, .secondBidder = "Alan Turing",
          .secondAddress = "2 Bletchley Rd", .secondCity = "Milton Keynes", .secondPhone = "555-0142"},
      Lot{.description = "Pewter Jug", .endsIn = 0},  // Bob's: his message waits for him
      Lot{.description = "Still Open Tomorrow", .seller = kCaller, .endsIn = 1},
  };
  ASSERT_NO_FATAL_FAILURE(Start(lots));
  ASSERT_NO_FATAL_FAILURE(PassOpening());
  // The pause belongs to the message screen, which comes before the main menu because one of the
  // caller's own items has expired.
  ASSERT_NO_FATAL_FAILURE(Await("to Continue"));

  // Thirteen lines: addressee, sender, subject, then bid, name, address, city and phone for the
  // highest and the second bidder. Texts keep the blank-filled width of their record fields, and
  // the amounts have a leading blank. The highest bidder is also the sender, so that name appears
  // twice.
  const std::vector<std::string> want = {
      Pad(kCaller, 50),       Pad("Grace Hopper", 50),  Pad("Mahogany Chest", 60),
      " 40",                  Pad("Grace Hopper", 50),  Pad("1 Navy Yard", 60),
      Pad("Arlington VA", 60), Pad("555-0199", 20),     " 35",
      Pad("Alan Turing", 50), Pad("2 Bletchley Rd", 60), Pad("Milton Keynes", 60),
      Pad("555-0142", 20)};
  std::string message;
  for (const std::string& line : want) message += line + "\r\n";
  // Read while the message is still on screen, because the Enter below deletes the file.
  EXPECT_EQ(door.ReadFile("1.MSG"), message);

  for (const char* line : {" This Message will be deleted after you read it.",
                           "To: Ada Lovelace", "From: Grace Hopper", "Subject: Mahogany Chest",
                           "Highest Bid: $ 40", "Highest Bidder: Grace Hopper",
                           "Street Address: 1 Navy Yard", "City/State/Zip: Arlington VA",
                           "Phone: 555-0199", "2nd Highest Bid: $ 35",
                           "2nd Highest Bidder: Alan Turing", "Street Address: 2 Bletchley Rd",
                           "City/State/Zip: Milton Keynes", "Phone: 555-0142"})
    EXPECT_TRUE(caller().Contains(line)) << line << "\n" << door.Describe();
  // Bob's item expired in the same start-up, but its message must not be shown to another caller.
  EXPECT_FALSE(caller().Contains("Pewter Jug")) << door.Describe();

  ASSERT_NO_FATAL_FAILURE(Type("\r", "Please Enter Selection"));
  EXPECT_FALSE(std::filesystem::exists(door.Dir() + "/1.MSG")) << "the message shown is deleted";
  const std::string bobs = door.ReadFile("2.MSG");
  // 50 characters of name plus the two of the line ending make 52.
  EXPECT_EQ(bobs.substr(0, 52), Pad("Bob Smith", 50) + "\r\n");
  EXPECT_NE(bobs.find(Pad("Pewter Jug", 60)), std::string::npos) << bobs;
  // Both expired items have left the file, whether or not their sellers have seen the message; the
  // one ending tomorrow stays unchanged.
  EXPECT_EQ(door.ReadFile("auction.dat"), Encode(lots[2]));
  ASSERT_NO_FATAL_FAILURE(Quit());
}

}  // namespace
}  // namespace lotmara::testing
