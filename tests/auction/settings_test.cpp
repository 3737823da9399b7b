// The sysop's settings file and its environment overrides; the limits at the
// listing screen.
#include <map>

#include "auction/item_file.h"
#include "auction/items.h"
#include "auction/notices.h"
#include "auction/screens.h"
#include "auction/settings.h"
#include "records/caller_info.h"
#include "support/fakes.h"

namespace lotmara {
namespace {

using namespace lotmara::testing;

AuctionSettings Parse(const std::string& text, std::map<std::string, std::string> env = {}) {
  return ParseSettings(text, "lotmara.conf", [env](const char* var) -> const char* {
    auto at = env.find(var);
    return at == env.end() ? nullptr : at->second.c_str();
  });
}

TEST(Settings, FileAndEnvironment) {
  AuctionSettings none = ParseSettings(std::nullopt, "lotmara.conf", [](const char*) { return nullptr; });
  EXPECT_FALSE(none.maxDays || none.minBidLowest || none.minBidHighest || none.maxItemsPerSeller ||
               none.inactivitySeconds || none.promptTimeoutSeconds || none.bidderNotices);

  AuctionSettings s = Parse(
      "# limits\r\nmax-days = 30\n\tmin-bid-lowest=0  # no negative bids\n"
      "min-bid-highest = 5000\nmax-items-per-seller = 3\ninactivity-seconds = 600\n"
      "prompt-timeout-seconds = 240\nbidder-notices = yes\n",
      {{"LOTMARA_MAX_DAYS", "14"}, {"LOTMARA_BIDDER_NOTICES", "off"}});
  EXPECT_EQ(s.maxDays, 14);  // the environment wins
  EXPECT_EQ(s.minBidLowest, 0);
  EXPECT_EQ(s.minBidHighest, 5000);
  EXPECT_EQ(s.maxItemsPerSeller, 3);
  EXPECT_EQ(s.inactivitySeconds, 600);
  EXPECT_EQ(s.promptTimeoutSeconds, 240);
  EXPECT_FALSE(s.bidderNotices);
}

TEST(Settings, ErrorsNameTheKeyAndWhatIsAccepted) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"max-dayz = 3\n", "lotmara.conf line 1: unknown setting 'max-dayz'"},
      {"\nmax-days = 0\n", "lotmara.conf line 2: max-days must be a whole number from 1 to 32767"},
      {"max-days = 2.5\n", "max-days must be a whole number from 1 to 32767"},
      {"max-days = 99999999999\n", "max-days must be a whole number"},
      {"min-bid-lowest = -40000\n", "min-bid-lowest must be a whole number from -32768 to 32767"},
      {"inactivity-seconds = 30\n", "inactivity-seconds must be a whole number from 60"},
      {"bidder-notices = maybe\n", "bidder-notices must be yes or no"},
      {"max-days\n", "lotmara.conf line 1: expected 'key = value'"},
      {"min-bid-lowest = 10\nmin-bid-highest = 5\n", "min-bid-lowest is above min-bid-highest"},
  };
  for (const Case& c : cases) {
    try {
      Parse(c.text);
      ADD_FAILURE() << c.text << " was taken";
    } catch (const SettingsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // A line of a file the door should never have read is not copied into the
  // error: a secret's line, a value, a key not spelled as one.
  const struct {
    const char* text;
    const char* secret;
    const char* message;
  } copied[] = {
      {"root:$y$j9T$Secret:19000:0:99999:7:::\n", "Secret", "lotmara.conf line 1: expected 'key = value'\n"},
      {"# x\nmax-days = Secret\n", "Secret",
       "lotmara.conf line 2: max-days must be a whole number from 1 to 32767\n"},
      {"bidder-notices = Secret\n", "Secret", "lotmara.conf line 1: bidder-notices must be yes or no\n"},
      {"API_Secret=1\n", "Secret", "lotmara.conf line 1: unknown setting (known: max-days,"},
  };
  for (const auto& c : copied) {
    try {
      Parse(c.text);
      ADD_FAILURE() << c.text << " was taken";
    } catch (const SettingsError& e) {
      const std::string what = std::string(e.what()) + "\n";
      EXPECT_EQ(what.find(c.secret), std::string::npos) << what;
      EXPECT_TRUE(what.starts_with(c.message)) << what;
    }
  }
  try {
    Parse("", {{"LOTMARA_MAX_ITEMS_PER_SELLER", "none"}});
    ADD_FAILURE() << "a bad environment value was taken";
  } catch (const SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find("LOTMARA_MAX_ITEMS_PER_SELLER: max-items-per-seller"),
              std::string::npos)
        << e.what();
  }
}

class LimitTest : public DoorTest {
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
  const int32_t today = 2461397;  // the fixture's clock: 2026-12-22
};

// Each limit: the refusal line once, the question asked again, and the
// answer within the limit stored.
TEST_F(LimitTest, ListingLimitsRefuseAndAskAgain) {
  Settings().maxDays = 30;
  Settings().minBidLowest = 0;
  Settings().minBidHighest = 500;
  Type("lamp\r" "-5\r" "900\r" "10\r" "40000\r" "0\r" "7\r" "/Q\r" "S\r");
  RunScreen(AddItem);
  const std::string screen = Plain(TakeSent());
  EXPECT_EQ(Occurrences(screen, "Sorry, The Minimum Bid Must Be From 0 To 500!"), 2);
  EXPECT_EQ(Occurrences(screen, "Please Enter MINIMUM Bid"), 3);
  EXPECT_EQ(Occurrences(screen, "Sorry, An Auction May Run From 1 To 30 Days!"), 2);
  EXPECT_EQ(Occurrences(screen, "Please Enter How Many Days"), 3);
  ASSERT_EQ(StoredItems().size(), 1u);
  EXPECT_EQ(StoredItems()[0].minimumBid, 10);
  EXPECT_EQ(StoredItems()[0].endDay, today + 7);
}

TEST_F(LimitTest, ASellerAtTheMostItemsListsNoMore) {
  Settings().maxItemsPerSeller = 2;
  Store({Sample(today + 5, "one"), Sample(today + 5, "other's", "Bob"), Sample(today + 5, "two")});
  Type("\r");
  RunScreen(AddItem);
  EXPECT_NE(Plain(TakeSent()).find("Sorry, A Seller May Have At Most 2 Items On Sale!"),
            std::string::npos);
  EXPECT_EQ(StoredItems().size(), 3u);
}

// The displaced high bidder finds a notice on their next visit, once, and
// only when the sysop turned notices on.
TEST_F(LimitTest, TheOutbidBidderIsToldWhenTheSysopWantsIt) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "notices on" : "notices off");
    Settings().bidderNotices = on;
    ItemRecord item = Sample(today + 3, "vase", "Sam Seller");
    item.highBid = 20;
    item.highBidder = "Bob Bidder";
    Store({item});
    Type("30\r" "1 Main St\r" "Town, ST 12345\r" "555-1\r" "\r");
    OpenItemFile();
    const std::optional<ItemRecord> shown = ReadItem(1);
    ASSERT_TRUE(shown);
    RunScreen([&] { BidOnItem(1, *shown); });
    CloseItemFile();
    std::vector<NoticeSummary> waiting = ListNotices();
    if (!on) {
      EXPECT_TRUE(waiting.empty());
      continue;
    }
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].addressee, "Bob Bidder");
    EXPECT_EQ(waiting[0].kind, "OUTBID");
    EXPECT_EQ(waiting[0].subject, "vase");

    TakeSent();
    Caller().fullName = "Bob Bidder";
    Type("\r");
    RunScreen(ShowNotices);
    EXPECT_EQ(Occurrences(Plain(TakeSent()), "You have been outbid on an item."), 1);
    RunScreen(ShowNotices);
    EXPECT_EQ(Plain(TakeSent()), "");
    EXPECT_TRUE(ListNotices().empty());
  }
}

}  // namespace
}  // namespace lotmara
