// The sysop's settings file and its environment overrides; the limits at the
// listing screen.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "auction/item_file.h"
#include "auction/items.h"
#include "auction/lock.h"
#include "auction/notices.h"
#include "auction/screens.h"
#include "auction/settings.h"
#include "records/caller_info.h"
#include "support/fakes.h"

namespace lotmara {
namespace {

using namespace lotmara::testing;

// The text is passed as a file that exists, even when it is "", while the first check below passes
// nullopt for no file at all.
AuctionSettings Parse(const std::string& text, std::map<std::string, std::string> env = {}) {
  // The lambda holds its own copy of env, so the c_str() pointers it hands out stay valid while
  // the lambda lives. A name not in the map gives nullptr, as getenv does, which keeps an unset
  // variable apart from one set to "".
  return ParseSettings(text, "lotmara.conf", [env](const char* var) -> const char* {
    auto at = env.find(var);
    return at == env.end() ? nullptr : at->second.c_str();
  });
}

TEST(Settings, FileAndEnvironment) {
  AuctionSettings none = ParseSettings(std::nullopt, "lotmara.conf", [](const char*) { return nullptr; });
  EXPECT_FALSE(none.maxDays || none.minBidLowest || none.minBidHighest || none.maxItemsPerSeller ||
               none.inactivitySeconds || none.promptTimeoutSeconds || none.bidderNotices);

  // The text mixes CRLF and LF ends, a leading tab, '=' without blanks and a comment after a
  // value; all must parse. Two keys are also in the environment with opposing values: max-days 30
  // against 14, and bidder-notices yes against off. Reading the file alone would give 30 and true,
  // so 14 and false can only come from the variables.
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
    // A piece to be found anywhere in the error, so a row may leave out the file and line or the
    // end of the range.
    const char* message;
  } cases[] = {
      {"max-dayz = 3\n", "lotmara.conf line 1: unknown setting 'max-dayz'"},
      {"\nmax-days = 0\n", "lotmara.conf line 2: max-days must be a whole number from 1 to 32767"},
      {"max-days = 2.5\n", "max-days must be a whole number from 1 to 32767"},
      {"max-days = 99999999999\n", "max-days must be a whole number"},
      {"min-bid-lowest = -40000\n", "min-bid-lowest must be a whole number from -32768 to 32767"},
      {"inactivity-seconds = 30\n", "inactivity-seconds must be a whole number from 60"},
      {"bidder-notices = maybe\n", "bidder-notices must be yes or no"},
      {"lock-wait-seconds = 2\n", "lock-wait-seconds must be a whole number from 3 to 3600"},
      {"max-days\n", "lotmara.conf line 1: expected 'key = value'"},
      {"min-bid-lowest = 10\nmin-bid-highest = 5\n", "min-bid-lowest is above min-bid-highest"},
  };
  // The row with 99999999999 does not fit 32 bits and must be refused, not wrapped into the range.
  // In the last row 10 and 5 are each allowed alone; only the check of the pair refuses them.
  for (const Case& c : cases) {
    try {
      Parse(c.text);
      // ADD_FAILURE records the failure and lets the loop go on, so one accepted text does not
      // hide the rows after it.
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
      // The added line end turns the prefix check into a full comparison: a message that ends in
      // "\n" matches only if the error stops there. The unknown key's row has no "\n" because the
      // list of known keys follows.
      const std::string what = std::string(e.what()) + "\n";
      EXPECT_EQ(what.find(c.secret), std::string::npos) << what;
      EXPECT_TRUE(what.starts_with(c.message)) << what;
    }
  }
  try {
    // The file text is empty, so the error can only come from the variable, and it must name the
    // variable where a file error names the line.
    Parse("", {{"LOTMARA_MAX_ITEMS_PER_SELLER", "none"}});
    ADD_FAILURE() << "a bad environment value was taken";
  } catch (const SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find("LOTMARA_MAX_ITEMS_PER_SELLER: max-items-per-seller"),
              std::string::npos)
        << e.what();
  }
}

// A file that cannot be opened gives "", which the guide test catches with its assertions before
// it compares anything.
std::string SourceFile(const std::string& name) {
  std::ifstream in(std::filesystem::path(LOTMARA_SOURCE_DIR) / name, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The text from the line starting with from up to the next line starting with to.
std::string Section(const std::string& text, const std::string& from, const std::string& to) {
  // The "\n" in front ties the match to the start of a line, so the same words inside a sentence
  // are not taken for the heading.
  const std::size_t at = text.find("\n" + from);
  if (at == std::string::npos) return "";
  // The search starts one past the line break found above. From at itself, "## " would match the
  // section's own heading "## Limits and times" again. A "### " heading does not end the section,
  // since its third character is not a blank.
  const std::size_t end = text.find("\n" + to, at + 1);
  // Both line breaks around the section are left out: in "\n## A\nx\n## B", at is 0 and end is 7,
  // so six characters are taken, "## A\nx".
  return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// The names starting with prefix in text, in their order.
std::vector<std::string> NamesIn(const std::string& text, const std::string& prefix) {
  std::vector<std::string> names;
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    // A digit, a small letter or punctuation ends a name. If the text ends first, end is npos,
    // substr takes the rest and the loop stops.
    const std::size_t end = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_", at);
    names.push_back(text.substr(at, end - at));
    // The loop's step adds 1, so the next search begins right at the end of this name. Repeated
    // names are kept, and a variable listed twice makes the comparison fail.
    at = end - 1;
  }
  return names;
}

// The sysop's guide documents every setting as its row says: the table row by
// row (key, values, what it does and what holds unset), then the variables.
TEST(Settings, GuideAndManualSayWhatTheRowsSay) {
  const std::string guide = Section(SourceFile("docs/SYSOP-GUIDE.md"), "## Limits and times", "## ");
  ASSERT_FALSE(guide.empty());
  std::vector<std::string> table;
  std::istringstream lines(guide);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("| `")) table.push_back(line);
  std::vector<std::string> rows, vars;
  // Rows and variables are collected in the order of SettingDocs(), and whole vectors are
  // compared, so the documents must keep that order too; a missing, extra or moved entry fails.
  for (const SettingDoc& d : SettingDocs()) {
    rows.push_back("| `" + d.key + "` | " + d.values + " | " + d.text + " (unset: " + d.unset + ") |");
    vars.push_back(d.env);
  }
  EXPECT_EQ(table, rows);
  // The variables are looked for only between these two phrases of the guide. Rewording the first
  // makes substr throw, so guide and test must change together.
  const std::string after = guide.substr(guide.find("wins over the file"));
  std::vector<std::string> named = NamesIn(after.substr(0, after.find("lists the same")), "LOTMARA_");
  EXPECT_EQ(named, vars);
  const std::string manual = SourceFile("docs/lotmara.1");
  // Only the rest of this one line is read, so the manual's source must keep all the variable
  // names on the line that starts with the first.
  const std::size_t list = manual.find(".BR LOTMARA_MAX_DAYS");
  ASSERT_NE(list, std::string::npos);
  EXPECT_EQ(NamesIn(manual.substr(list, manual.find('\n', list) - list), "LOTMARA_"), vars);
  // What the row says holds unset is what the door does.
  for (const SettingDoc& d : SettingDocs()) {
    if (d.key == "lock-wait-seconds") {
      EXPECT_EQ(d.unset, std::to_string(LockGiveUpMs() / 1000));
    }
  }
  // --help lists each with its key, values, text and what holds unset.
  const std::string help = SettingsHelp();
  for (const SettingDoc& d : SettingDocs())
    EXPECT_NE(help.find("  " + d.env + ", " + d.key + " = " + d.values + "\n      " + d.text +
                        " (unset: " + d.unset + ")\n"),
              std::string::npos)
        << d.key << "\n" << help;
}

class LimitTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // The base set-up comes first; the caller connected here is remote and without ANSI.
    ConnectCaller(false);
    Caller().fullName = "Ann Seller";
  }
  void TearDown() override {
    // The item file is closed before the base fixture cleans up, also when a failed assertion left
    // a test early with the file open.
    CloseItemFile();
    DoorTest::TearDown();
  }
  // A Julian day number, so a date n days ahead is simply today + n. It must change together with
  // the fixture's clock.
  const int32_t today = 2461397;  // the fixture's clock: 2026-12-22
};

// Each limit: the refusal line once, the question asked again, and the
// answer within the limit stored.
TEST_F(LimitTest, ListingLimitsRefuseAndAskAgain) {
  Settings().maxDays = 30;
  Settings().minBidLowest = 0;
  Settings().minBidHighest = 500;
  // For the bid, -5 and 900 fall outside 0 to 500 and 10 is taken; for the days, 40000 and 0 fall
  // outside 1 to 30 and 7 is taken. Two refusals each make three questions each.
  Type("lamp\r" "-5\r" "900\r" "10\r" "40000\r" "0\r" "7\r" "/Q\r" "S\r");
  RunScreen(AddItem);
  const std::string screen = Plain(TakeSent());
  EXPECT_EQ(Occurrences(screen, "Sorry, The Minimum Bid Must Be From 0 To 500!"), 2);
  EXPECT_EQ(Occurrences(screen, "Please Enter MINIMUM Bid"), 3);
  EXPECT_EQ(Occurrences(screen, "Sorry, An Auction May Run From 1 To 30 Days!"), 2);
  EXPECT_EQ(Occurrences(screen, "Please Enter How Many Days"), 3);
  // An assertion that stops the test, because the next lines index the first item.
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
  // Still the three stored above: the refusal added nothing and removed nothing.
  EXPECT_EQ(StoredItems().size(), 3u);
}

// The displaced high bidder finds a notice on their next visit, once, and
// only when the sysop turned notices on.
TEST_F(LimitTest, TheOutbidBidderIsToldWhenTheSysopWantsIt) {
  // Off must run first: that pass leaves the caller as Ann and no notice behind. The other pass
  // ends with Bob as the caller, who would then be bidding against himself.
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "notices on" : "notices off");
    Settings().bidderNotices = on;
    ItemRecord item = Sample(today + 3, "vase", "Sam Seller");
    // Bob's standing bid of 20 is what the caller's 30 displaces; without it nobody would be
    // outbid.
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

    // Drops the output of the bidding, so the count below covers the notice screen alone.
    TakeSent();
    Caller().fullName = "Bob Bidder";
    Type("\r");
    RunScreen(ShowNotices);
    EXPECT_EQ(Occurrences(Plain(TakeSent()), "You have been outbid on an item."), 1);
    // The second visit sends nothing at all, and the list is empty: showing a notice also removes
    // it.
    RunScreen(ShowNotices);
    EXPECT_EQ(Plain(TakeSent()), "");
    EXPECT_TRUE(ListNotices().empty());
  }
}

}  // namespace
}  // namespace lotmara
