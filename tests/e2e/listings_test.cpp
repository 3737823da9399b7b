// Long listings on the caller terminals of the field, 80x25 and 80x24, ANSI
// and plain: every item's lines stand whole on the caller's screen when its
// prompt is shown, and the sysop's screen shows the caller's rows 1-23. Then
// a caller whose name is longer than a stored name, and a scan that goes on
// while another node deletes items.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/caller_session.h"
#include "support/door_files.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

constexpr const char* kAda = "Ada Lovelace";

std::string Rule(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\u2500";
  return out;
}

// The date of a day number as the detail view writes it: " 1/ 21/ 2027".
std::string EndDate(int32_t day) {
  int64_t a = day + 32044, b = (4 * a + 3) / 146097, c = a - 146097 * b / 4;
  int64_t d = (4 * c + 3) / 1461, e = c - 1461 * d / 4, m = (5 * e + 2) / 153;
  int64_t dayOfMonth = e - (153 * m + 2) / 5 + 1, month = m + 3 - 12 * (m / 10);
  int64_t year = 100 * b + d - 4800 + m / 10;
  return " " + std::to_string(month) + "/ " + std::to_string(dayOfMonth) + "/ " +
         std::to_string(year);
}

// One item, ending in 30 days; texts as the tests write them.
struct Lot {
  std::string description;
  std::string seller = "Bob Smith";
  int16_t highBid = 0;
  std::string highBidder = "NONE", address{}, city{}, phone{};
  int32_t endsIn = 30;
};

std::string Field(const std::string& text, size_t width) {
  return text.substr(0, width) + std::string(width - std::min(width, text.size()), ' ');
}

std::string Bytes(const std::vector<Lot>& lots) {
  std::string file;
  for (const Lot& lot : lots) {
    std::string r = ItemRecordBytes(lot.seller, lot.description, 0);
    auto put = [&](int offset, uint32_t value, int size) {
      for (int i = 0; i < size; ++i) r[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(4, static_cast<uint32_t>(TodayJulianDay() + lot.endsIn), 4);
    put(345, static_cast<uint16_t>(lot.highBid), 2);
    r.replace(347, 50, Field(lot.highBidder, 50));
    r.replace(397, 60, Field(lot.address, 60));
    r.replace(457, 60, Field(lot.city, 60));
    r.replace(517, 20, Field(lot.phone, 20));
    file += r;
  }
  return file;
}

std::string Number(int n) { return (n < 0 ? "" : " ") + std::to_string(n); }

// The rows of an item's detail view, trailing blanks removed; with the
// bidders' lines when the caller sells it.
std::vector<std::string> DetailRows(const Lot& lot, bool seller) {
  std::vector<std::string> rows = {"Auctioneer :" + lot.seller,
                                   "Auction Ends :" + EndDate(TodayJulianDay() + lot.endsIn),
                                   "Description: " + lot.description,
                                   "High Bid: $" + Number(lot.highBid)};
  if (seller) {
    for (const std::string& row :
         {"High Bidder : " + lot.highBidder, "Address : " + lot.address,
          "City/State/Zip: : " + lot.city, "Phone # : " + lot.phone,
          std::string("Second High Bid : $ 0"), std::string("Next High Bidder : NONE"),
          std::string("Address :"), std::string("City/State/Zip: :"), std::string("Phone # :")}) {
      std::string trimmed = row;
      while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
      rows.push_back(trimmed);
    }
  }
  rows.push_back(Rule(29) + "Long" + Rule(1) + "Description" + Rule(35));
  rows.insert(rows.end(), {"A long description", "", "", Rule(80)});
  return rows;
}

std::vector<std::string> QuickScanRows(const Lot& lot, int n) {
  return {Rule(80), "Description: " + lot.description,
          "Item #: " + Number(n) + " High Bid: " + Number(lot.highBid) + " Auctioner: " + lot.seller};
}

struct Terminal {
  int rows;
  bool ansi;
};

void PrintTo(const Terminal& t, std::ostream* out) {
  *out << (t.ansi ? "ANSI " : "plain ") << "80x" << t.rows;
}

std::string Name(const ::testing::TestParamInfo<Terminal>& info) {
  return std::string(info.param.ansi ? "Ansi" : "Plain") + "80x" + std::to_string(info.param.rows);
}

// A caller's session on the door, on the terminal chosen.
class CallerSession : public CallerSessionTest {
 protected:
  void Start(const std::vector<Lot>& lots, const std::string& name = kAda) {
    std::string doorSys = AdaDoorSys();
    doorSys.replace(doorSys.find(kAda), std::string(kAda).size(), name);
    if (!terminal.ansi) doorSys.replace(doorSys.find("\r\nGR\r\n"), 6, "\r\nNG\r\n");
    door.WriteFile("auction.dat", Bytes(lots));
    PtyDoor::Launch launch = DoorOnLine();
    launch.lineRows = terminal.rows;
    launch.lineAnswers = terminal.ansi;
    StartDoor(doorSys, launch);
  }

  void ReachMainMenu(const std::vector<Lot>& lots) {
    ASSERT_NO_FATAL_FAILURE(Start(lots));
    ASSERT_NO_FATAL_FAILURE(Await("to Continue"));
    ASSERT_NO_FATAL_FAILURE(Type("\r", "either expressed or implied."));
    ASSERT_NO_FATAL_FAILURE(Await("to Continue"));
    ASSERT_NO_FATAL_FAILURE(Type("\r", "Please Enter Selection"));
  }

  // The item's rows stand whole, one under the other, above the caller's
  // cursor (the prompt being answered); rows[key] is the item's own row.
  void ExpectWhole(const std::vector<std::string>& rows, size_t key) {
    SCOPED_TRACE(rows[key]);
    VtermScreen& screen = caller();
    const int at = RowOf(screen, rows[key]);
    ASSERT_NE(at, 0) << "not on the caller's screen\n" << screen.Dump();
    const int first = at - static_cast<int>(key);
    ASSERT_GE(first, 1) << "its first rows are gone\n" << screen.Dump();
    ASSERT_LE(first + static_cast<int>(rows.size()) - 1, screen.CursorRow()) << screen.Dump();
    for (size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(screen.RowText(first + static_cast<int>(i), true), rows[i])
          << "row " << first + i << "\n" << screen.Dump();
    shown_ = rows;
    shownKey_ = key;
  }

  // The sysop's screen shows the caller's rows 1-23: for an ANSI caller cell
  // for cell (character, colour on colour); for a plain caller, whose
  // terminal places the text itself, the rows of the item just checked.
  void ExpectSysopMirrors() {
    VtermScreen& console = door.Console();
    VtermScreen& screen = caller();
    if (!terminal.ansi) {
      const int at = RowOf(console, shown_[shownKey_]);
      ASSERT_NE(at, 0) << console.Dump();
      for (size_t i = 0; i < shown_.size(); ++i) {
        const int row = at - static_cast<int>(shownKey_) + static_cast<int>(i);
        ASSERT_TRUE(row >= 1 && row <= 23) << console.Dump();
        EXPECT_EQ(console.RowText(row, true), shown_[i]) << "row " << row << "\n" << console.Dump();
      }
      return;
    }
    for (int r = 1; r <= 23; ++r) {
      for (int c = 1; c <= 80; ++c) {
        ScreenCell mine = screen.Cell(r, c), sysop = console.Cell(r, c);
        // A blank shows no foreground.
        const bool same = mine.ch == sysop.ch && mine.bg == sysop.bg &&
                          (mine.ch == U' ' || mine.fg == sysop.fg);
        ASSERT_TRUE(same) << "at " << r << "," << c << "\ncaller:\n" << screen.Dump()
                          << "\nsysop:\n" << console.Dump();
      }
    }
  }

  static int RowOf(const VtermScreen& on, const std::string& text) {
    for (int r = 1; r <= on.Rows(); ++r)
      if (on.RowText(r, true) == text) return r;
    return 0;
  }

  std::vector<std::string> shown_;
  size_t shownKey_ = 0;
  Terminal terminal{25, true};
};

class ListingTest : public CallerSession, public ::testing::WithParamInterface<Terminal> {
 protected:
  void SetUp() override { terminal = GetParam(); }
};

TEST_P(ListingTest, QuickScanOfElevenItems) {
  std::vector<Lot> lots;
  for (int i = 1; i <= 11; ++i)
    lots.push_back(Lot{.description = "Lot " + std::to_string(i), .seller = "Seller " + std::to_string(i),
                       .highBid = static_cast<int16_t>(i * 5)});
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu(lots));
  struct Page {
    std::string keys, prompt;
    int from, to;
  };
  const Page pages[] = {{"4", "ontinue or [", 1, 5}, {"\r", "ontinue or [", 6, 10}, {"\r", "to Continue", 11, 11}};
  for (const Page& page : pages) {
    SCOPED_TRACE("items " + std::to_string(page.from) + " to " + std::to_string(page.to));
    ASSERT_NO_FATAL_FAILURE(Type(page.keys, page.prompt));
    for (int n = page.from; n <= page.to; ++n)
      ASSERT_NO_FATAL_FAILURE(ExpectWhole(QuickScanRows(lots[n - 1], n), 1));
    ASSERT_NO_FATAL_FAILURE(ExpectSysopMirrors());
  }
  ASSERT_NO_FATAL_FAILURE(Type("\r", "Please Enter Selection"));
}

TEST_P(ListingTest, KeywordSearchWithFourMatches) {
  std::vector<Lot> lots;
  for (int i = 1; i <= 8; ++i)
    lots.push_back(Lot{.description = (i % 2 ? "Pine shelf " : "Oak chair ") + std::to_string(i)});
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu(lots));
  ASSERT_NO_FATAL_FAILURE(Type("1", "Selection >"));
  ASSERT_NO_FATAL_FAILURE(Type("4", "Description of Item : "));
  std::string keys = "oak\r";
  for (int n = 2; n <= 8; n += 2) {
    ASSERT_NO_FATAL_FAILURE(Type(keys, "uit : "));
    std::vector<std::string> rows = DetailRows(lots[n - 1], false);
    rows.insert(rows.end(), {"", " [B]id  [N]ext  [Q]uit :"});
    ASSERT_NO_FATAL_FAILURE(ExpectWhole(rows, 2));
    ASSERT_NO_FATAL_FAILURE(ExpectSysopMirrors());
    keys = "N\r";
  }
  ASSERT_NO_FATAL_FAILURE(Type("N\r", "to Continue"));
  ASSERT_NO_FATAL_FAILURE(Type("\r", "Selection >"));
}

TEST_P(ListingTest, ThreeOwnItems) {
  std::vector<Lot> lots = {
      Lot{.description = "Bob's lamp"},
      Lot{.description = "Ada's clock", .seller = kAda, .highBid = 30, .highBidder = "Grace Hopper",
          .address = "1 Navy Yard", .city = "Arlington VA", .phone = "555-0199"},
      Lot{.description = "Ada's kettle", .seller = kAda},
      Lot{.description = "Bob's rug"},
      Lot{.description = "Ada's mirror", .seller = kAda, .highBid = 12, .highBidder = "Alan Turing",
          .address = "2 Bletchley Rd", .city = "Milton Keynes", .phone = "555-0142"},
  };
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu(lots));
  std::string keys = "2";
  for (int n : {2, 3, 5}) {
    ASSERT_NO_FATAL_FAILURE(Type(keys, "elete  ["));
    std::vector<std::string> rows = DetailRows(lots[n - 1], true);
    rows.push_back("[D]elete  [N]ext  [Q]uit");
    ASSERT_NO_FATAL_FAILURE(ExpectWhole(rows, 2));
    ASSERT_NO_FATAL_FAILURE(ExpectSysopMirrors());
    keys = "N\r";
  }
  ASSERT_NO_FATAL_FAILURE(Type("N\r", "to Continue"));
  ASSERT_NO_FATAL_FAILURE(Type("\r", "Please Enter Selection"));
}

TEST_P(ListingTest, ThreeTopBids) {
  std::vector<Lot> lots;
  for (int i = 1; i <= 5; ++i)
    lots.push_back(Lot{.description = "Vase " + std::to_string(i), .highBid = static_cast<int16_t>(10 * i),
                       .highBidder = i == 3 ? "Grace Hopper" : kAda});
  lots.erase(lots.begin() + 3);  // Ada holds the top bid on vases 1, 2 and 5
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu(lots));
  std::string keys = "5";
  for (int n : {1, 2, 4}) {
    ASSERT_NO_FATAL_FAILURE(Type(keys, "to Continue"));
    std::vector<std::string> rows = DetailRows(lots[n - 1], false);
    if (!terminal.ansi && n != 1) {
      // A plain caller's pause leaves the cursor behind its prompt, where the
      // next item begins; its blank fill takes the rest of the row.
      EXPECT_TRUE(caller().Contains("to Continue " + rows[0])) << caller().Dump();
      rows.erase(rows.begin());
    }
    ASSERT_NO_FATAL_FAILURE(ExpectWhole(rows, rows.size() - 7));
    ASSERT_NO_FATAL_FAILURE(ExpectSysopMirrors());
    keys = "\r";
  }
  ASSERT_NO_FATAL_FAILURE(Type("\r", "Please Enter Selection"));
}

// A name of 56 characters is stored as its first 50, and those are the
// caller's own: the message of their item closed at start-up (shown, then
// deleted), their items, and the contact lines of those items.
TEST_F(CallerSession, ACallerWithALongNameFindsTheirOwnItemsAndMessages) {
  const std::string name = "Augusta Ada King-Noel, Countess of Lovelace, of St James";
  ASSERT_EQ(name.size(), 56u);
  const std::string stored = name.substr(0, 50);
  const std::vector<Lot> lots = {
      Lot{.description = "Closing today", .seller = stored, .highBid = 40,
          .highBidder = "Grace Hopper", .address = "1 Navy Yard", .city = "Arlington VA",
          .phone = "555-0199", .endsIn = 0},
      Lot{.description = "Still open", .seller = stored, .highBid = 12,
          .highBidder = "Alan Turing", .address = "2 Bletchley Rd", .city = "Milton Keynes",
          .phone = "555-0142"},
      Lot{.description = "Not hers"},
  };
  ASSERT_NO_FATAL_FAILURE(Start(lots, name));
  ASSERT_NO_FATAL_FAILURE(Await("to Continue"));
  ASSERT_NO_FATAL_FAILURE(Type("\r", "either expressed or implied."));
  ASSERT_NO_FATAL_FAILURE(Await("to Continue"));
  ASSERT_NO_FATAL_FAILURE(Type("\r", "This Message will be deleted"));
  ASSERT_NO_FATAL_FAILURE(Await("to Continue"));
  for (const char* row : {"Subject: Closing today", "Highest Bidder: Grace Hopper",
                          "Street Address: 1 Navy Yard", "Phone: 555-0199"})
    EXPECT_NE(RowOf(caller(), row), 0) << row << "\n" << caller().Dump();
  EXPECT_NE(RowOf(caller(), "To: " + stored), 0) << caller().Dump();
  ASSERT_NO_FATAL_FAILURE(Type("\r", "Please Enter Selection"));
  EXPECT_FALSE(std::filesystem::exists(door.Dir() + "/1.MSG")) << "the message shown is deleted";

  ASSERT_NO_FATAL_FAILURE(Type("2", "elete  ["));
  ASSERT_NO_FATAL_FAILURE(ExpectWhole(DetailRows(lots[1], true), 2));
  ASSERT_NO_FATAL_FAILURE(Type("N\r", "to Continue"));
  EXPECT_EQ(door.LineBytes().find("Not hers", mark), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(Type("\r", "Please Enter Selection"));
}

// Another node, the sysop's item tool, removes item n while this caller is
// at a prompt; it compacts the file as any node does.
void DeleteOnAnotherNode(const PtyDoor& door, int n) {
  const std::string command = std::string(LOTMARA_ITEMS_BINARY) + " -C '" + door.Dir() +
                              "' delete " + std::to_string(n) + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The seller Ada is shown A2 (item 2, behind Bob's B1); another node deletes
// B1, Ada deletes A2: A3 and then A4 are offered, each once.
TEST_F(CallerSession, SellerScanGoesOnFromTheItemItWasOnAfterAnotherNodeCompacts) {
  const std::vector<Lot> lots = {Lot{.description = "B1"}, Lot{.description = "A2", .seller = kAda},
                                 Lot{.description = "A3", .seller = kAda},
                                 Lot{.description = "A4", .seller = kAda}};
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu(lots));
  ASSERT_NO_FATAL_FAILURE(Type("2", "elete  ["));
  ASSERT_NO_FATAL_FAILURE(ExpectWhole(DetailRows(lots[1], true), 2));
  ASSERT_NO_FATAL_FAILURE(DeleteOnAnotherNode(door, 1));
  std::vector<std::string> offered;
  for (const char* keys : {"D\r", "N\r"}) {
    ASSERT_NO_FATAL_FAILURE(Type(keys, "elete  ["));
    offered.push_back(door.LineBytes().find("A3", mark) != std::string::npos ? "A3" : "A4");
    EXPECT_EQ(door.LineBytes().find(offered.back() == "A3" ? "A4" : "A3", mark), std::string::npos);
  }
  EXPECT_EQ(offered, (std::vector<std::string>{"A3", "A4"}));
  ASSERT_NO_FATAL_FAILURE(Type("N\r", "to Continue"));
  ASSERT_NO_FATAL_FAILURE(Type("\r", "Please Enter Selection"));
  EXPECT_EQ(door.ReadFile("auction.dat"), Bytes({lots[2], lots[3]}));
}

// Browsing backwards, then forwards, while another node deletes items
// already passed, the item shown and items still to come, and while the
// caller's bid lands on an item that has moved: every item still there when
// its turn comes is offered, and each only once.
TEST_F(CallerSession, BrowsingOffersEveryItemOnceWhileAnotherNodeCompacts) {
  std::vector<Lot> lots;
  for (int i = 1; i <= 8; ++i) lots.push_back(Lot{.description = "Lot " + std::to_string(i)});
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu(lots));
  ASSERT_NO_FATAL_FAILURE(Type("1", "Selection >"));
  // The item on the caller's screen.
  auto shown = [&]() -> std::string {
    for (int i = 1; i <= 8; ++i)
      if (RowOf(caller(), "Description: Lot " + std::to_string(i)) != 0) return "Lot " + std::to_string(i);
    return "none";
  };
  const std::string bid = "B\r" "5\r" "1 Main St\r" "Town\r" "555-1\r" "\r";
  struct Step {
    std::string keys;       // the caller's answer to the item shown
    std::vector<int> gone;  // the items another node deletes next, by their numbers then
  };
  struct Walk {
    const char* name;
    std::string menu, start;
    std::vector<Step> steps;
    std::vector<std::string> offered;
    std::vector<std::string> left;  // the items on file afterwards
  };
  const Walk walks[] = {
      // Lot 1 goes while the caller bids on lot 7, which moves from 7 to 6.
      {"backwards", "1", "8\r",
       {{"N\r", {8}}, {bid, {5}}, {"N\r", {3}}, {"N\r", {}}, {"N\r", {}}, {"N\r", {}}},
       {"Lot 8", "Lot 7", "Lot 6", "Lot 5", "Lot 3", "Lot 2"},
       {"Lot 2", "Lot 3", "Lot 5", "Lot 7"}},
      {"forwards", "2", "1\r",
       {{"N\r", {1}}, {"N\r", {3}}, {"N\r", {}}},
       {"Lot 2", "Lot 3", "Lot 5"},
       {"Lot 3", "Lot 5"}},
  };
  for (const Walk& walk : walks) {
    SCOPED_TRACE(walk.name);
    ASSERT_NO_FATAL_FAILURE(Type(walk.menu, " Order : "));
    ASSERT_NO_FATAL_FAILURE(Type(walk.start, "uit : "));
    std::vector<std::string> offered = {shown()};
    for (size_t i = 0; i < walk.steps.size(); ++i) {
      const Step& step = walk.steps[i];
      if (step.keys == bid) {
        ASSERT_NO_FATAL_FAILURE(DeleteOnAnotherNode(door, 1));
      }
      const bool last = i + 1 == walk.steps.size();
      ASSERT_NO_FATAL_FAILURE(Type(step.keys, last ? "to Continue" : "uit : "));
      if (!last) offered.push_back(shown());
      for (int n : step.gone) ASSERT_NO_FATAL_FAILURE(DeleteOnAnotherNode(door, n));
    }
    EXPECT_EQ(offered, walk.offered);
    const std::string file = door.ReadFile("auction.dat");
    std::vector<std::string> left;
    for (size_t at = 0; at + 729 <= file.size(); at += 729) {
      std::string description = file.substr(at + 58, 60);
      left.push_back(description.substr(0, description.find_last_not_of(' ') + 1));
      if (left.back() == "Lot 7") {
        EXPECT_EQ(file[at + 345], 5) << "the bid landed on lot 7";
        EXPECT_EQ(file.substr(at + 347, 50), Field(kAda, 50));
      }
    }
    EXPECT_EQ(left, walk.left);
    ASSERT_NO_FATAL_FAILURE(Type("\r", "Selection >"));
  }
  ASSERT_NO_FATAL_FAILURE(Type("5", "Please Enter Selection"));
}

INSTANTIATE_TEST_SUITE_P(CallerTerminals, ListingTest,
                         ::testing::Values(Terminal{25, true}, Terminal{24, true},
                                           Terminal{25, false}, Terminal{24, false}),
                         Name);

}  // namespace
}  // namespace lotmara::testing
