// The auction screens driven through the fake line: what they store and show.
#include <unistd.h>

#include "auction/days.h"
#include "auction/item_file.h"
#include "auction/items.h"
#include "auction/screens.h"
#include "records/caller_info.h"
#include "support/fakes.h"

namespace lotmara {
namespace {

using namespace lotmara::testing;

// The connected caller is "Ann Seller", the name Sample gives an item when no seller is passed, so
// such items belong to the caller unless a test names someone else.
class ScreenTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ConnectCaller(false);
    Caller().fullName = "Ann Seller";
  }
  void TearDown() override {
    CloseItemFile();
    DoorTest::TearDown();
  }
  // Taking the output also empties it, so each call returns only what was sent since the last one.
  // Keep the result in a variable when several checks read the same screen.
  std::string Screen() { return Plain(TakeSent()); }
  // Runs a screen on the typed answers; it must read them all, and no more.
  void Run(const std::function<void()>& screen) {
    RunScreen(screen);
    EXPECT_TRUE(line->incoming.empty()) << line->incoming.size() << " typed bytes left unread";
  }
  // An item whose end day equals today already counts as expired. Items meant to stay open
  // therefore use today + 1 or later.
  const int32_t today = 2461397;  // the fixture's clock: 2026-12-22
};

TEST_F(ScreenTest, ListingStoresTheItemAsTyped) {
  clock.Set(1994, 1, 1, 10, 0, 0);
  Type(std::string(70, 'd') + "\r");  // cut to 60
  // 40000 is above 32767, the most an int16_t holds, so it is refused and the question comes
  // again.
  Type("40000\r" "10\r");            // out of range, asked again
  // The sum 2449356.5 is an exact tie. Rounding halves up would store 2449357 and fail the endDay
  // check below.
  Type("2.5\r");                     // 2449354 + 2.5 rounds to the even 2449356
  Type("first line\r" "\r" "/q\r");  // line 2 blank, the marker ends the entry
  Type("s\r");
  Run(AddItem);
  std::string screen = Screen();
  EXPECT_EQ(Occurrences(screen, "Sorry, That Number is Out of Range!"), 1);
  EXPECT_EQ(Occurrences(screen, "Please Enter MINIMUM Bid"), 2);

  // Fields not set here keep their ItemRecord defaults, and they are checked too, because the
  // comparison covers every byte of the encoded record.
  ItemRecord want;
  want.startDay = 2449354;
  want.endDay = 2449356;
  want.seller = "Ann Seller";
  want.shortDescription = std::string(60, 'd');
  want.minimumBid = 10;
  want.longDescription1 = "first line";
  ASSERT_EQ(FileBytes(kItemFileName).size(), 729u);
  EXPECT_EQ(FileBytes(kItemFileName), Encoded(want));
}

TEST_F(ScreenTest, ListingIsStoredOnlyOnSave) {
  Store({Sample(today + 1, "old")});
  // Description, a minimum bid of 0, three days, an empty long description, then A where the other
  // test types S to save.
  Type("lamp\r" "0\r" "3\r" "/Q\r" "A\r");
  Run(AddItem);
  EXPECT_EQ(StoredItems().size(), 1u);
}

TEST_F(ScreenTest, FullAuctionTakesNoListing) {
  PutFile(kItemFileName, "");
  // Truncate extends the empty file with zero bytes to the length of kMaxItems records, so no
  // listing has to be encoded. The 729 must follow the record size, and off_t makes the product
  // wide enough.
  ASSERT_EQ(::truncate(kItemFileName, off_t{kMaxItems} * 729), 0);
  Type("\r");
  Run(AddItem);
  EXPECT_NE(Screen().find("Sorry, The Auction is Full!"), std::string::npos);
  EXPECT_EQ(FileBytes(kItemFileName).size(), size_t{kMaxItems} * 729);
}

// Bidding on item 1: the item's minimum and high bid, what the caller types,
// and the outcome.
TEST_F(ScreenTest, BidRules) {
  // The three stored values are compared only in rows that end in a bid. Rows that quit expect the
  // whole item unchanged and never read them.
  struct Case {
    const char* name;
    int16_t minimum, high;
    const char* typed;
    const char* refusal;  // the message shown once, or ""
    int16_t storedHigh, storedSecond;
    const char* storedSecondBidder;
  };
  // A bid may equal the minimum or the current high bid. In the second row 20 is refused against
  // 25, then 25 is accepted: the caller takes the lead at 25 and Bob Bidder moves to second, also
  // at 25. The lone ENTER after each refused number answers a pause.
  const Case cases[] = {
      {"below minimum, then the minimum", 10, 0, "5\r\r10\r", "Sorry, That is Below Minimum Bid!",
       10, 0, "NONE"},
      {"below current, then equal", 10, 25, "20\r\r25\r", "Sorry, That is Below Current Bid!", 25,
       25, "Bob Bidder"},
      {"ENTER alone bids 0", 0, 0, "\r", "", 0, 0, "NONE"},
      {"out of range, then quit", 0, 0, "40000\r\rq\r", "Sorry, That is Above Maximum Bid!", 0, 0,
       "NONE"},
      {"below -32768 too", 0, 0, "-99999\r\rQ\r", "Sorry, That is Above Maximum Bid!", 0, 0,
       "NONE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemRecord item = Sample(today + 3, "vase", "Sam Seller");
    item.minimumBid = c.minimum;
    item.highBid = c.high;
    if (c.high != 0) {
      item.highBidder = "Bob Bidder";
      item.highBidderAddress = "2 Elm";
      item.highBidderPhone = "555-2";
    }
    // The item bid on is second in the file, so a write to the wrong record would show up in
    // "before".
    Store({Sample(today + 1, "before"), item});
    TakeSent();
    Type(c.typed);
    bool quits = std::string(c.typed).back() != '\r' || std::string(c.typed).ends_with("q\r") ||
                 std::string(c.typed).ends_with("Q\r");
    // An accepted bid goes on to ask for address, city and phone, then pauses. A row that quits
    // gets none of these questions, and the extra answers would be left unread.
    if (!quits) Type("1 Main St\r" "Town, ST 12345\r" "555-1\r" "\r");
    OpenItemFile();
    const std::optional<ItemRecord> shown = ReadItem(2);
    // This must stop the test, since dereferencing an empty optional below is undefined.
    ASSERT_TRUE(shown);
    Run([&] { BidOnItem(2, *shown); });
    CloseItemFile();
    std::string screen = Screen();
    EXPECT_NE(screen.find("Bidding on Item #  2"), std::string::npos);
    if (*c.refusal) {
      EXPECT_EQ(Occurrences(screen, c.refusal), 1);
    }

    std::vector<ItemRecord> items = StoredItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], Sample(today + 1, "before"));
    const ItemRecord& got = items[1];
    if (quits) {
      EXPECT_EQ(got, item);
      continue;
    }
    EXPECT_EQ(got.highBid, c.storedHigh);
    EXPECT_EQ(got.highBidder.Trimmed(), "Ann Seller");
    EXPECT_EQ(got.highBidderAddress.Trimmed(), "1 Main St");
    EXPECT_EQ(got.highBidderCityStateZip.Trimmed(), "Town, ST 12345");
    EXPECT_EQ(got.highBidderPhone.Trimmed(), "555-1");
    EXPECT_EQ(got.secondBid, c.storedSecond);
    EXPECT_EQ(got.secondBidder.Trimmed(), c.storedSecondBidder);
    // The former leader's contact details have to move to second place along with the name and the
    // bid. They are compared with the item as stored before the bid.
    EXPECT_EQ(got.secondBidderAddress, item.highBidderAddress);
    EXPECT_EQ(got.secondBidderPhone, item.highBidderPhone);
  }
}

TEST_F(ScreenTest, BrowsingForwardGoesOnAfterABid) {
  Store({Sample(today + 1, "one"), Sample(today + 1, "two"), Sample(today + 1, "three")});
  // Menu 2, start at 1, bid 0 on item 1 (address, city, phone, pause), next, then quit.
  Type("2" "1\r" "B\r" "\r" "a\r" "c\r" "p\r" "\r" "N\r" "Q\r" "\r" "5");
  Run(ViewBidMenu);
  std::string screen = Screen();
  EXPECT_EQ(Occurrences(screen, "Description: one"), 2);  // detail view and bid screen
  // The bid itself moves the browse on: two appears without being asked for, N leads to three, and
  // Q is typed there. Returning to one after the bid would show it a third time.
  EXPECT_EQ(Occurrences(screen, "Description: two"), 1);
  EXPECT_EQ(Occurrences(screen, "Description: three"), 1);
  EXPECT_NE(screen.find("Items range from 1 to  3"), std::string::npos);
  EXPECT_NE(screen.find("End Of Items"), std::string::npos);
  EXPECT_EQ(StoredItems()[0].highBidder.Trimmed(), "Ann Seller");
}

TEST_F(ScreenTest, NumbersOutsideTheRangeAreRefused) {
  // With three items stored, 0 and 4 lie just outside the range on either side, and x is no number
  // at all.
  for (const char* typed : {"0\r", "4\r", "x\r"}) {
    Store({Sample(today + 1, "one"), Sample(today + 1, "two"), Sample(today + 1, "three")});
    TakeSent();
    Type(typed);
    Run(BrowseReverse);
    EXPECT_NE(Screen().find(" NO SUCH RECORD "), std::string::npos) << typed;
  }
}

TEST_F(ScreenTest, BrowsingBackwardsShowsEveryItemDownToOne) {
  Store({Sample(today + 1, "one"), Sample(today + 1, "two"), Sample(today + 1, "three")});
  // ENTER and x move on just as N does: one answer for each of the three items, then a last ENTER
  // for the pause.
  Type("3\r" "N\r" "\r" "x\r" "\r");
  Run(BrowseReverse);
  std::string screen = Screen();
  std::size_t three = screen.find("Description: three"), two = screen.find("Description: two"),
              one = screen.find("Description: one");
  // A failed find gives npos, the largest value, so a missing "one" would pass the order checks
  // below. A missing "two" or "three" fails them by itself.
  ASSERT_NE(one, std::string::npos);
  EXPECT_LT(three, two);
  EXPECT_LT(two, one);
  EXPECT_NE(screen.find("End Of Auction Items"), std::string::npos);
}

TEST_F(ScreenTest, KeywordSearchMatchesInsideTheStoredDescription) {
  // Only a-z change case: the marks beside them and code page 437 letters stay.
  Store({Sample(today + 1, "Red Bicycle"), Sample(today + 1, "blue bike"),
         Sample(today + 1, "Lamp"), Sample(today + 1, "{z}`a caf\x82")});
  struct Case { const char* word; int matches; };
  // The pairs { and [, and ` and @, differ by 0x20 just as a and A do, so folding case by that bit
  // alone would wrongly match "[Z]" and "@A". An empty word matches all four items, and "e" counts
  // each item once however often it occurs.
  for (Case c : {Case{"bike", 1}, {"CYC", 1}, {"", 4}, {"lamp ", 1}, {"e", 2}, {"q", 0},
                 {"{Z}`A", 1}, {"[Z]", 0}, {"@A", 0}, {"CAF\x82", 1}, {"CAFB", 0}}) {
    TakeSent();
    Type(std::string(c.word) + "\r");
    for (int i = 0; i < c.matches; ++i) Type("N\r");
    // The word q leaves the search at once, without the closing pause that even a search with no
    // match ends in.
    if (std::string(c.word) != "q") Type("\r");
    Run(KeywordSearch);
    EXPECT_EQ(Occurrences(Screen(), "Auctioneer :"), c.matches) << "word '" << c.word << "'";
  }
}

TEST_F(ScreenTest, DetailViewShowsContactsToTheSellerOnly) {
  // Day 2449354 is 1 January 1994, and 73 days later is 15 March: 31 for January, 28 for February,
  // 14 into March.
  ItemRecord item = Sample(2449427, "clock");  // ends 15 March 1994
  item.highBidder = "Bob Bidder";
  ShowItemDetail(item);
  std::string seller = Screen();
  EXPECT_NE(seller.find("Auction Ends : 3/ 15/ 1994"), std::string::npos);
  EXPECT_NE(seller.find("High Bid: $ 0"), std::string::npos);
  EXPECT_NE(seller.find("High Bidder : Bob Bidder"), std::string::npos);
  EXPECT_NE(seller.find("Next High Bidder : NONE"), std::string::npos);
  EXPECT_NE(seller.find("Description: clock" + std::string(55, ' ')), std::string::npos);

  // Here the seller's name must match in case as well, unlike in the seller's own item list, which
  // accepts any case.
  Caller().fullName = "ANN SELLER";
  ShowItemDetail(item);
  EXPECT_EQ(Screen().find("High Bidder"), std::string::npos);
}

TEST_F(ScreenTest, SellerDeletesItemsTwoAndThreeOfFive) {
  Store({Sample(today + 1, "one", "Bob"), Sample(today + 1, "two", "ANN SELLER  "),
         Sample(today + 1, "three", "ann seller"), Sample(today + 1, "four", "Bob"),
         Sample(today + 1, "five", "Bob")});
  // Deleting item two moves three down to number 2. A loop that stepped on after a deletion would
  // skip it and leave the second d unread.
  Type("D\r" "d\r" "\r");
  Run(SellerItems);
  std::vector<std::string> left;
  for (const ItemRecord& r : StoredItems()) left.push_back(r.shortDescription.Trimmed());
  EXPECT_EQ(left, (std::vector<std::string>{"one", "four", "five"}));
  EXPECT_EQ(Occurrences(Screen(), "[D]elete  [N]ext  [Q]uit"), 2);
}

TEST_F(ScreenTest, QuickScanAsksAfterTheFifthOnlyWhenASixthFollows) {
  for (int count : {5, 6, 11}) {
    std::vector<ItemRecord> items;
    for (int i = 1; i <= count; ++i) items.push_back(Sample(today + 1, "item"));
    items[2].highBid = 25;
    Store(items);
    TakeSent();
    // The question comes between groups of five: 5 items give (5 - 1) / 5 = 0 questions, 6 give 1
    // and 11 give 2. One more ENTER answers the pause.
    Type(std::string((count - 1) / 5 + 1, '\r'));  // the questions and the pause
    Run(QuickScan);
    std::string screen = Screen();
    EXPECT_EQ(Occurrences(screen, "[C]ontinue or [S]top :"), (count - 1) / 5) << count;
    EXPECT_EQ(Occurrences(screen, "Description: item"), count);
    EXPECT_NE(screen.find("Item #:  3 High Bid:  25 Auctioner: Ann Seller\r\n"), std::string::npos);
  }
  // "s" stops after the first five.
  TakeSent();
  // The file still holds the 11 items of the last pass, so there is more to show when s stops the
  // scan.
  Type("s\r" "\r");
  Run(QuickScan);
  std::string stopped = Screen();
  EXPECT_EQ(Occurrences(stopped, "Description: item"), 5);
}

TEST_F(ScreenTest, TopBidsMatchTheNameExactly) {
  ItemRecord mine = Sample(today + 1, "mine"), other = Sample(today + 1, "other");
  // Both names differ only in case, so a comparison that ignored case would list the other item
  // too.
  mine.highBidder = "Ann Seller";
  other.highBidder = "ANN SELLER";
  Store({other, mine});
  Type("\r");
  Run(MyTopBids);
  std::string screen = Screen();
  EXPECT_NE(screen.find("Description: mine"), std::string::npos);
  EXPECT_EQ(screen.find("Description: other"), std::string::npos);
}

TEST_F(ScreenTest, ExpiredItemIsClosedMailedAndShownToItsSeller) {
  ItemRecord sold = Sample(today, "lamp");
  sold.highBid = 30;
  sold.highBidder = "Bob Bidder";
  sold.highBidderAddress = "2 Elm";
  sold.highBidderCityStateZip = "Town";
  sold.highBidderPhone = "555-2";
  sold.secondBid = 20;
  sold.secondBidder = "Cy";
  // Closing messages are numbered in file order, so "old" gets 1.MSG and the lamp 2.MSG.
  Store({Sample(today - 5, "old", "Someone Else"), sold, Sample(today + 1, "open")});
  CloseExpiredAuctions();
  CloseItemFile();

  ASSERT_EQ(StoredItems().size(), 1u);
  EXPECT_EQ(StoredItems()[0].shortDescription.Trimmed(), "open");
  auto pad = [](std::string s, std::size_t w) { s.resize(w, ' '); return s; };
  // Thirteen lines, each ended by CR LF. Text fields are padded to their full width, while bids
  // are a blank and the bare number.
  EXPECT_EQ(FileBytes("2.MSG"),
            pad("Ann Seller", 50) + "\r\n" + pad("Bob Bidder", 50) + "\r\n" + pad("lamp", 60) +
                "\r\n" " 30\r\n" + pad("Bob Bidder", 50) + "\r\n" + pad("2 Elm", 60) + "\r\n" +
                pad("Town", 60) + "\r\n" + pad("555-2", 20) + "\r\n" " 20\r\n" + pad("Cy", 50) +
                "\r\n" + pad("", 60) + "\r\n" + pad("", 60) + "\r\n" + pad("", 20) + "\r\n");
  EXPECT_EQ(FileBytes("1.MSG").substr(0, 12), "Someone Else");

  TakeSent();
  Type("\r");
  Run(CheckMessages);
  std::string screen = Screen();
  EXPECT_NE(screen.find("Highest Bidder: Bob Bidder"), std::string::npos);
  EXPECT_NE(screen.find("2nd Highest Bid: $ 20"), std::string::npos);
  EXPECT_EQ(screen.find("Someone Else"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("2.MSG"));
  EXPECT_TRUE(std::filesystem::exists("1.MSG"));
}

TEST_F(ScreenTest, MessagesTakeFreeNumbersAndAreFoundPastGaps) {
  PutFile("1.MSG", "Other One\r\n");
  PutFile("3.MSG", "Ann Seller\r\nx\r\n");  // a damaged message, shown all the same
  PutFile("07.MSG", "Ann Seller\r\n");      // not a message file name
  // Both items belong to Other One, so their messages stay off Ann Seller's screen and one ENTER
  // is enough for message 3.
  Store({Sample(today, "a", "Other One"), Sample(today, "b", "Other One")});
  CloseExpiredAuctions();
  // Each message takes the lowest free number: 1 and 3 are in use, so the two closings get 2 and
  // 4.
  EXPECT_TRUE(std::filesystem::exists("2.MSG"));
  EXPECT_TRUE(std::filesystem::exists("4.MSG"));
  std::filesystem::remove("2.MSG");

  Type("\r");
  Run(CheckMessages);  // 3 lies past the gap at 2
  EXPECT_FALSE(std::filesystem::exists("3.MSG"));
  EXPECT_TRUE(std::filesystem::exists("1.MSG"));
  EXPECT_TRUE(std::filesystem::exists("07.MSG"));
  // Only 1 and 4 are left by now, so the lowest free number is 2 again.
  EXPECT_EQ(WriteClosingMessage(Sample(today, "c")), 2);
}

}  // namespace
}  // namespace lotmara
