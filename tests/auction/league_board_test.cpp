// Three boards of a league in one process, each in its own directory, the
// mailer's part played by moving the files their flow files name: copies of
// items, bids sent to the home board and answered, closing.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "auction/history.h"
#include "auction/item_file.h"
#include "auction/faults.h"
#include "auction/items.h"
#include "auction/league_board.h"
#include "auction/league_notices.h"
#include "auction/lock.h"
#include "auction/notices.h"
#include "auction/screens.h"
#include "auction/settings.h"
#include "league/signature.h"
#include "records/caller_info.h"
#include "support/fakes.h"

namespace lotmara {
namespace {

using namespace lotmara::testing;
namespace fs = std::filesystem;

class LeagueBoardTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    for (int i = 0; i < 3; ++i) MakeKeyPair(pub_[i], secret_[i]);
    for (int i = 0; i < 3; ++i) {
      fs::create_directories(Dir(i) / "in");
      LeagueConfig c;
      c.address = {1, 100, i + 1, 0};
      c.name = "Board " + std::string(1, static_cast<char>('A' + i));
      c.outbound = (Dir(i) / "out").string();
      c.outboundZone = 1;
      c.inbound = (Dir(i) / "in").string();
      for (int j = 0; j < 3; ++j)
        if (j != i) c.members.push_back({{1, 100, j + 1, 0}, "Board " + std::string(1, static_cast<char>('A' + j)), pub_[j]});
      configs_.push_back(c);
    }
  }
  void TearDown() override {
    CloseItemFile();
    if (::chdir(dir.c_str()) != 0) ADD_FAILURE();
    DoorTest::TearDown();
  }
  fs::path Dir(int i) { return fs::path(dir) / ("board" + std::to_string(i)); }
  // Works in board i's directory from now on.
  LeagueExchange On(int i) {
    CloseItemFile();
    if (::chdir(Dir(i).c_str()) != 0) ADD_FAILURE();
    LeagueExchange x(configs_[i], secret_[i], "league");
    x.SetLogger([this](const std::string& line) { log_ += line; });
    return x;
  }
  LeaguePollReport Poll(int i) {
    LeagueExchange x = On(i);
    return PollLeague(x);
  }
  // Everything every board listed for the others, delivered.
  void DeliverAll() {
    for (int from = 0; from < 3; ++from)
      for (int to = 0; to < 3; ++to) {
        if (from == to) continue;
        const fs::path flow = FlowFilePath(configs_[from], configs_[to].address);
        std::ifstream in(flow);
        for (std::string line; std::getline(in, line);)
          if (fs::exists(line.substr(1))) fs::rename(line.substr(1), Dir(to) / "in" / fs::path(line.substr(1)).filename());
        fs::remove(flow);
      }
  }
  // Polls every board and delivers, until nothing moves.
  void Settle() {
    for (int round = 0; round < 6; ++round) {
      for (int i = 0; i < 3; ++i) Poll(i);
      DeliverAll();
    }
  }
  std::vector<LeagueCopy> CopiesOn(int i) {
    On(i);
    return ReadLeagueBoardState().copies;
  }
  std::vector<NoticeSummary> NoticesOn(int i) {
    On(i);
    return ListNotices();
  }
  // The notices waiting on board i as "addressee KIND", in the order listed.
  std::vector<std::string> NoticeKindsOn(int i) {
    std::vector<std::string> kinds;
    for (const NoticeSummary& n : NoticesOn(i)) kinds.push_back(n.addressee + " " + n.kind);
    return kinds;
  }
  BidOffer Bid(const ItemRecord& item, const std::string& bidder, int amount) {
    BidOffer b;
    b.id = ItemIdentity::Of(item);
    b.bidder = bidder;
    b.amount = static_cast<int16_t>(amount);
    b.address = "1 Secret Lane";
    b.cityStateZip = "Hidden City";
    b.phone = "555-0100";
    return b;
  }
  // A caller on board i bids on the first copy held there; false when it is gone.
  bool BidOnFirstCopy(int i, const std::string& bidder, int amount) {
    LeagueExchange b = On(i);
    const LeagueCopy copy = ReadLeagueBoardState().copies.at(0);
    return SendRemoteBid(b, copy, Bid(copy.item, bidder, amount));
  }
  // The copies of every board equal their home's item, bidders' addresses blank.
  void ExpectCopiesEqualHome(int home, int homeItems) {
    On(home);
    const std::vector<ItemRecord> items = StoredItems();
    ASSERT_EQ(static_cast<int>(items.size()), homeItems);
    for (int i = 0; i < 3; ++i) {
      if (i == home) continue;
      int found = 0;
      for (const LeagueCopy& c : CopiesOn(i)) {
        if (!(c.home == configs_[home].address)) continue;
        ++found;
        bool matched = false;
        for (const ItemRecord& item : items) matched |= PublicPart(item) == c.item;
        EXPECT_TRUE(matched) << "board " << i << " holds a copy unlike its home's: " << c.item.shortDescription.Trimmed();
      }
      EXPECT_EQ(found, homeItems) << "board " << i;
    }
  }

  // Works in board i's directory with the league file the door reads there.
  void JoinAsDoor(int i) {
    On(i);
    const std::string key = (Dir(i) / "board.key").string();
    // The door's key becomes the board's, as the other members know it.
    pub_[i] = WriteNewKeyFile(key);
    secret_[i] = ReadKeyFile(key);
    for (LeagueConfig& c : configs_)
      for (LeagueMember& m : c.members)
        if (m.address == configs_[i].address) m.key = pub_[i];
    std::string file = "address " + configs_[i].address.str() + "\nname \"" + configs_[i].name + "\"\nkey " + key +
                       "\noutbound " + configs_[i].outbound + " 1\ninbound " + configs_[i].inbound + "\n";
    for (const LeagueMember& m : configs_[i].members)
      file += "member " + m.address.str() + " \"" + m.name + "\" " + HexOf(m.key.data(), m.key.size()) + "\n";
    PutFile(kLeagueFileName, file);
  }

  const int32_t today = 2461397;  // the fixture's clock
  PublicKey pub_[3];
  SecretKey secret_[3];
  std::vector<LeagueConfig> configs_;
  std::string log_;
};

TEST_F(LeagueBoardTest, EveryBoardHoldsACopyOfEveryOpenItem) {
  On(0);
  ItemRecord lamp = Sample(today + 5, "brass lamp");
  lamp.highBid = 10;
  lamp.highBidder = "Local Bidder";
  lamp.highBidderPhone = "555-9999";
  Store({lamp, Sample(today + 3, "old radio")});
  On(1);
  Store({Sample(today + 2, "chess set", "Bo Seller")});
  Settle();
  ExpectCopiesEqualHome(0, 2);
  ExpectCopiesEqualHome(1, 1);
  for (const LeagueCopy& c : CopiesOn(2)) EXPECT_EQ(c.item.highBidderPhone.Trimmed(), "") << "a phone travelled";
  EXPECT_EQ(log_, "");
  // Nothing changed: the next poll sends nothing.
  EXPECT_EQ(Poll(0).announced, 0);
  // A board that leaves the league takes its copies with it.
  configs_[2].members.erase(configs_[2].members.begin());
  Poll(2);
  const auto left = CopiesOn(2);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].item.shortDescription.Trimmed(), "chess set");
}

TEST_F(LeagueBoardTest, ARemoteBidIsAppliedAtHomeAndAnsweredToTheBiddersBoard) {
  On(0);
  Store({Sample(today + 5, "brass lamp")});
  Settle();
  const LeagueCopy copy = CopiesOn(1).at(0);
  {
    LeagueExchange b = On(1);
    ASSERT_TRUE(SendRemoteBid(b, copy, Bid(copy.item, "Cy Caller", 25)));
    const auto pending = ReadLeagueBoardState().pending;
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].amount, 25);
    EXPECT_EQ(ReadLeagueBoardState().copies.at(0).item.highBid, 0) << "the copy changed before its home confirmed";
  }
  Settle();
  On(0);
  const ItemRecord home = StoredItems().at(0);
  EXPECT_EQ(home.highBid, 25);
  EXPECT_EQ(home.highBidder.Trimmed(), "Cy Caller");
  EXPECT_EQ(home.highBidderAddress.Trimmed(), "1 Secret Lane") << "the seller's board has the bidder's address";
  ExpectCopiesEqualHome(0, 1);
  On(1);
  EXPECT_TRUE(ReadLeagueBoardState().pending.empty());
  const auto notices = NoticesOn(1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].addressee, "Cy Caller");
  EXPECT_EQ(notices[0].kind, "STOOD");
  EXPECT_TRUE(NoticesOn(2).empty());
}

TEST_F(LeagueBoardTest, TwoBoardsBiddingBetweenPollsEndTheSameEverywhere) {
  On(0);
  Store({Sample(today + 5, "brass lamp")});
  Settle();
  {
    LeagueExchange b = On(1);
    SendRemoteBid(b, ReadLeagueBoardState().copies.at(0), Bid(ReadLeagueBoardState().copies.at(0).item, "Cy Caller", 30));
    LeagueExchange c = On(2);
    SendRemoteBid(c, ReadLeagueBoardState().copies.at(0), Bid(ReadLeagueBoardState().copies.at(0).item, "Di Caller", 30));
  }
  Settle();
  ExpectCopiesEqualHome(0, 1);
  On(0);
  const ItemRecord home = StoredItems().at(0);
  EXPECT_EQ(home.highBid, 30);
  // Whoever the home applied last holds the high bid, the other is second and told so.
  const std::string winner = home.highBidder.Trimmed(), second = home.secondBidder.Trimmed();
  EXPECT_NE(winner, second);
  const int loserBoard = second == "Cy Caller" ? 1 : 2;
  bool outbid = false;
  for (const NoticeSummary& n : NoticesOn(loserBoard)) outbid |= n.addressee == second && n.kind == "OUTBID";
  EXPECT_TRUE(outbid);
}

TEST_F(LeagueBoardTest, ClosingAtHomeRemovesTheCopiesAndTellsTheWinnerOnTheirBoard) {
  On(0);
  Store({Sample(today + 1, "brass lamp"), Sample(today + 9, "old radio")});
  Settle();
  {
    LeagueExchange b = On(1);
    const LeagueCopy copy = ReadLeagueBoardState().copies.at(0);
    ASSERT_EQ(copy.item.shortDescription.Trimmed(), "brass lamp");
    SendRemoteBid(b, copy, Bid(copy.item, "Cy Caller", 40));
  }
  Settle();
  // The lamp's end day comes; the home closes it as any start-up does.
  On(0);
  std::vector<ItemRecord> items = StoredItems();
  items[0].endDay = today;
  Store(items);
  EXPECT_EQ(CloseExpiredAuctions().closed, 1);
  Settle();
  ExpectCopiesEqualHome(0, 1);
  bool won = false;
  for (const NoticeSummary& n : NoticesOn(1)) won |= n.addressee == "Cy Caller" && n.kind == "WON";
  EXPECT_TRUE(won);
  EXPECT_TRUE(NoticesOn(2).empty());
  On(0);
  EXPECT_TRUE(ReadLeagueBoardState().origins.empty()) << "a closed item's bidders kept";
}

// The members' items that ended enter every board's history with their home
// board, as their home recorded them (sold or removed), without the bidders'
// addresses; an item its seller withdrew has no history here as at home. The
// home's own entries carry no home, as before.
TEST_F(LeagueBoardTest, TheEndsOfMembersItemsEnterEveryBoardsHistoryWithTheirHome) {
  On(0);
  Store({Sample(today + 1, "brass lamp"), Sample(today + 9, "old radio"), Sample(today + 9, "tin whistle")});
  Settle();
  {
    LeagueExchange b = On(1);
    const LeagueCopy copy = ReadLeagueBoardState().copies.at(0);
    SendRemoteBid(b, copy, Bid(copy.item, "Cy Caller", 40));
  }
  Settle();
  On(0);
  std::vector<ItemRecord> items = StoredItems();
  items[0].endDay = today;
  Store(items);
  EXPECT_EQ(CloseExpiredAuctions().closed, 1);
  // The sysop removes the radio (its history first, as the item tool does);
  // the seller withdraws the whistle.
  HistoryBatch removal;
  removal.Add(StoredItems().at(0), HistoryEnd::kRemoved, today, "not for sale here");
  removal.Commit();
  Store({});
  Settle();
  On(0);
  const std::vector<HistoryEntry> home = ReadHistory();
  ASSERT_EQ(home.size(), 2u);
  for (const HistoryEntry& h : home) EXPECT_EQ(h.home, "");
  EXPECT_EQ(FileBytes(kHistoryFileName).find("\"home\""), std::string::npos) << "a local entry names a home";
  for (int i : {1, 2}) {
    On(i);
    int repeats = -1;
    const std::vector<HistoryEntry> h = ReadHistory(&repeats);
    ASSERT_EQ(h.size(), 2u) << "board " << i;
    EXPECT_EQ(repeats, 0);
    EXPECT_EQ(h[0].item.shortDescription.Trimmed(), "brass lamp");
    EXPECT_EQ(h[0].how, HistoryEnd::kSold);
    EXPECT_EQ(h[0].endedDay, today);
    EXPECT_EQ(h[0].item.highBidder.Trimmed(), "Cy Caller");
    EXPECT_EQ(h[0].item.highBidderAddress.Trimmed(), "") << "an address travelled";
    EXPECT_EQ(h[1].item.shortDescription.Trimmed(), "old radio");
    EXPECT_EQ(h[1].how, HistoryEnd::kRemoved);
    for (const HistoryEntry& e : h) {
      EXPECT_EQ(e.home, "Board A");
      EXPECT_NE(e.key, home[0].key) << "a member's entry shares a key with the home's";
    }
  }
}

// Two items alike in every field their seller gave are two items on every
// board, through bids, a compaction at home that renumbers them, and a
// restore that has the home announce everything again.
TEST_F(LeagueBoardTest, ItemsAlikeStayTwoItemsEverywhere) {
  On(0);
  Store({Sample(today + 5, "brass lamp"), Sample(today + 5, "brass lamp")});
  Settle();
  const std::vector<LeagueCopy> copies = CopiesOn(1);
  ASSERT_EQ(copies.size(), 2u) << "two items became one copy";
  {
    LeagueExchange b = On(1);
    ASSERT_TRUE(SendRemoteBid(b, copies[1], Bid(copies[1].item, "Cy Caller", 20)));
  }
  Settle();
  On(0);
  std::vector<ItemRecord> items = StoredItems();
  EXPECT_EQ(items[0].highBid, 0) << "the bid landed on the other item";
  EXPECT_EQ(items[1].highBidder.Trimmed(), "Cy Caller");
  ExpectCopiesEqualHome(0, 2);
  // The seller withdraws the first: the one bid on is item 1 now, and the
  // copies follow it.
  On(0);
  ASSERT_TRUE(RemoveItem(1, ItemIdentity::Of(items[0])));
  CloseItemFile();
  Settle();
  ExpectCopiesEqualHome(0, 1);
  const std::vector<LeagueCopy> left = CopiesOn(2);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].item.highBid, 20);
  {
    LeagueExchange c = On(2);
    ASSERT_TRUE(SendRemoteBid(c, left[0], Bid(left[0].item, "Di Caller", 30)));
  }
  Settle();
  On(0);
  ASSERT_EQ(StoredItems().size(), 1u);
  EXPECT_EQ(StoredItems()[0].highBidder.Trimmed(), "Di Caller");
  EXPECT_EQ(StoredItems()[0].secondBidder.Trimmed(), "Cy Caller");
  bool outbid = false;
  for (const NoticeSummary& n : NoticesOn(1)) outbid |= n.addressee == "Cy Caller" && n.kind == "OUTBID";
  EXPECT_TRUE(outbid);
  // A member restored from a backup forgets the home's copies; the home
  // announces everything again, under the same numbers.
  On(0);
  Store({StoredItems()[0], Sample(today + 5, "brass lamp")});
  Settle();
  const std::vector<LeagueCopy> before = CopiesOn(1);
  On(1);
  ForgetCopiesOf(configs_[0].address);
  On(0);
  AnnounceEverythingAgain();
  Settle();
  const std::vector<LeagueCopy> after = CopiesOn(1);
  ASSERT_EQ(after.size(), 2u);
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].item, before[i].item);
    EXPECT_EQ(after[i].id, before[i].id) << "a number changed";
  }
  EXPECT_NE(after[0].id, after[1].id);
  ExpectCopiesEqualHome(0, 2);
  EXPECT_EQ(log_, "");
}

// The league's files as a door before league numbers wrote them: read, the
// copy taking its number from its home's next announcement (one copy, not
// two), the bid pending answered as before.
TEST_F(LeagueBoardTest, AnOlderDoorsFilesStillLoad) {
  auto address = [](const FtnAddress& a) {
    std::string b;
    for (int v : {a.zone, a.net, a.node, a.point}) b += static_cast<char>(v & 0xFF), b += static_cast<char>(v >> 8);
    return b;
  };
  const ItemRecord lamp = Sample(today + 5, "brass lamp");
  On(0);
  Store({lamp});
  PutFile(kAnnouncedFileName, Encoded(lamp));
  On(1);
  const std::string bidder = FixedText<50>("Cy Caller").str();
  PutFile(kCopiesFileName, address(configs_[0].address) + Encoded(lamp));
  PutFile(kPendingFileName, address(configs_[0].address) + Encoded(lamp).substr(0, 4) + Encoded(lamp).substr(8, 110) +
                                bidder + std::string("\x14\0", 2));
  const LeagueBoardState old = ReadLeagueBoardState();
  ASSERT_EQ(old.copies.size(), 1u);
  EXPECT_EQ(old.copies[0].item, lamp);
  EXPECT_EQ(old.copies[0].id, 0u);
  ASSERT_EQ(old.pending.size(), 1u);
  EXPECT_EQ(old.pending[0].amount, 20);
  // The bid as the older door sent it: without the item's number.
  {
    LeagueExchange b = On(1);
    LeagueEvent e = BidEvent(Bid(lamp, "Cy Caller", 20));
    e.payload.resize(e.payload.size() - 8);
    b.Send(configs_[0].address, {e});
  }
  Settle();
  const std::vector<LeagueCopy> now = CopiesOn(1);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0].id, 0u);
  EXPECT_EQ(now[0].item.highBid, 20);
  EXPECT_EQ(FileBytes(kCopiesFileName).substr(0, 4), "LMLS") << "written in the new form";
  On(1);
  EXPECT_TRUE(ReadLeagueBoardState().pending.empty());
  std::vector<std::string> kinds = NoticeKindsOn(1);
  EXPECT_EQ(kinds, std::vector<std::string>{"Cy Caller STOOD"});
}

// Top bids show a caller the bids they hold, not those a caller of their
// name holds from another board: at the item's home and at a third board.
class LeagueTopBidsTest : public LeagueBoardTest {
 protected:
  void SetUp() override {
    LeagueBoardTest::SetUp();
    On(0);
    Store({Sample(today + 5, "brass lamp")});
    Settle();
    LeagueExchange b = On(1);
    const LeagueCopy copy = ReadLeagueBoardState().copies.at(0);
    ASSERT_TRUE(SendRemoteBid(b, copy, Bid(copy.item, "John Smith", 20)));
    Settle();
  }
  std::string TopBidsOn(int board) {
    JoinAsDoor(board);
    ConnectCaller(false);
    Caller().fullName = "John Smith";
    TakeSent();
    Type("\r\r");
    RunScreen(MyTopBids);
    return Plain(TakeSent());
  }
};

TEST_F(LeagueTopBidsTest, OnTheBiddersBoard) { EXPECT_NE(TopBidsOn(1).find("brass lamp"), std::string::npos); }
TEST_F(LeagueTopBidsTest, AtTheItemsHome) { EXPECT_EQ(TopBidsOn(0).find("brass lamp"), std::string::npos); }
TEST_F(LeagueTopBidsTest, AtAThirdBoard) { EXPECT_EQ(TopBidsOn(2).find("brass lamp"), std::string::npos); }

// A caller on one board and a caller of the same name on another are two
// callers: the one outbid at home by a local caller of their name is the
// second bidder, told so on their board, and not the winner.
TEST_F(LeagueBoardTest, CallersOfOneNameOnTwoBoardsAreTwoCallers) {
  On(0);
  Store({Sample(today + 1, "brass lamp")});
  Settle();
  ASSERT_TRUE(BidOnFirstCopy(1, "John Smith", 20));
  Settle();
  // John Smith of board A bids higher at home, as the bid screen does.
  On(0);
  ItemRecord lamp = StoredItems().at(0);
  ASSERT_EQ(lamp.highBidder.Trimmed(), "John Smith");
  lamp.secondBid = lamp.highBid;
  lamp.secondBidder = lamp.highBidder;
  lamp.secondBidderAddress = lamp.highBidderAddress;
  lamp.highBid = 25;
  lamp.highBidderAddress = "9 Home Road";
  lamp.highBidderPhone = "555-0199";
  lamp.endDay = today;
  Store({lamp});
  EXPECT_EQ(CloseExpiredAuctions().closed, 1);
  Settle();
  std::vector<std::string> kinds = NoticeKindsOn(1);
  EXPECT_EQ(kinds, (std::vector<std::string>{"John Smith STOOD", "John Smith OUTBID"}));
}

// With bidder notices on, the home leaves a won notice only to a winner who
// called here: a remote winner is told on their own board, and a caller here
// of their name is told nothing. The seller's message names both bidders as
// before.
TEST_F(LeagueBoardTest, TheHomeTellsOnlyItsOwnCallersTheyWon) {
  Settings().bidderNotices = true;
  struct Case {
    int localBid;  // a bid by a caller here of the remote winner's name, 0: none
    std::vector<std::string> home, bidders;
  };
  for (const Case& c : std::vector<Case>{
           {0, {}, {"John Smith STOOD", "John Smith WON"}},
           {15, {"John Smith OUTBID"}, {"John Smith STOOD", "John Smith WON"}},
           {25, {"John Smith WON"}, {"John Smith STOOD", "John Smith OUTBID"}},
       }) {
    SCOPED_TRACE("local bid " + std::to_string(c.localBid));
    for (int i = 0; i < 3; ++i) {
      On(i);
      for (const NoticeSummary& n : ListNotices()) fs::remove(NoticeFileName(n.number));
    }
    On(0);
    fs::remove("1.MSG");
    ItemRecord lamp = Sample(today + 1, "brass lamp");
    if (c.localBid == 15) {
      // Outbid by the remote bid, and told so then; second at the closing.
      lamp.highBid = 15;
      lamp.highBidder = "John Smith";
      lamp.highBidderAddress = "9 Home Road";
    }
    Store({lamp});
    Settle();
    ASSERT_TRUE(BidOnFirstCopy(1, "John Smith", 20));
    Settle();
    On(0);
    lamp = StoredItems().at(0);
    ASSERT_EQ(lamp.highBid, 20);
    if (c.localBid == 25) {
      lamp.secondBid = lamp.highBid;
      lamp.secondBidder = lamp.highBidder;
      lamp.secondBidderAddress = lamp.highBidderAddress;
      lamp.highBid = 25;
      lamp.highBidderAddress = "9 Home Road";
    }
    lamp.endDay = today;
    Store({lamp});
    ASSERT_EQ(CloseExpiredAuctions().closed, 1);
    const std::string message = FileBytes("1.MSG");
    if (c.localBid != 0) {
      EXPECT_NE(message.find("9 Home Road"), std::string::npos) << "the seller's message lost a bidder";
    }
    EXPECT_NE(message.find("1 Secret Lane"), std::string::npos) << "the seller's message lost a bidder";
    Settle();
    for (int board : {0, 1}) {
      std::vector<std::string> kinds = NoticeKindsOn(board);
      EXPECT_EQ(kinds, board == 0 ? c.home : c.bidders) << "board " << board;
    }
    EXPECT_TRUE(NoticesOn(2).empty());
  }
}

// Exactly once through a poll killed at any step: each step of the file
// calls failed in turn while board i's poll applies the packets in its
// inbound, then the next poll; the notices there are then wanted, each once,
// and check holds of the board's files.
class LeagueExactlyOnceTest : public LeagueBoardTest {
 protected:
  void EveryStopOfAPoll(int i, const std::vector<std::string>& wanted, const std::function<void()>& check) {
    CloseItemFile();
    const fs::path kept = fs::path(dir) / "kept";
    fs::copy(Dir(i), kept, fs::copy_options::recursive);
    int stopped = 0;
    for (Call call : {Call::kLink, Call::kRename, Call::kWrite, Call::kFsync, Call::kUnlink})
      for (int nth = 1;; ++nth) {
        CloseItemFile();
        fs::remove_all(Dir(i));
        fs::copy(kept, Dir(i), fs::copy_options::recursive);
        bool failed = false;
        {
          LeagueExchange x = On(i);
          FaultPlan plan(call, nth, EIO);
          try {
            PollLeague(x);
          } catch (const DoorError&) {
            failed = true;
          }
        }
        if (!failed) break;
        ++stopped;
        Poll(i);
        std::vector<std::string> kinds = NoticeKindsOn(i);
        std::sort(kinds.begin(), kinds.end());
        EXPECT_EQ(kinds, wanted) << CallName(call) << " " << nth << " failed";
        EXPECT_FALSE(fs::exists(kLeagueJournalFileName)) << CallName(call) << " " << nth;
        SCOPED_TRACE(std::string(CallName(call)) + " " + std::to_string(nth) + " failed");
        check();
      }
    EXPECT_GT(stopped, 10);
  }
};

// The bidder's board: the answer and the end of the item, a STOOD and a WON.
TEST_F(LeagueExactlyOnceTest, TheBiddersNotices) {
  On(0);
  Store({Sample(today + 1, "brass lamp")});
  Settle();
  ASSERT_TRUE(BidOnFirstCopy(1, "Cy Caller", 20));
  DeliverAll();
  Poll(0);  // the home applies the bid and answers; the lamp then ends
  On(0);
  std::vector<ItemRecord> items = StoredItems();
  items[0].endDay = today;
  Store(items);
  EXPECT_EQ(CloseExpiredAuctions().closed, 1);
  Poll(0);
  DeliverAll();
  EveryStopOfAPoll(1, {"Cy Caller STOOD", "Cy Caller WON"}, [&] {
    EXPECT_TRUE(ReadLeagueBoardState().pending.empty());
    EXPECT_TRUE(ReadLeagueBoardState().copies.empty());
  });
}

// The home: a remote bid that displaces a caller here, whom the sysop's
// bidder notices tell.
TEST_F(LeagueExactlyOnceTest, TheHomesOutbidNotice) {
  Settings().bidderNotices = true;
  On(0);
  ItemRecord lamp = Sample(today + 5, "brass lamp");
  lamp.highBid = 10;
  lamp.highBidder = "Lo Cal";
  lamp.highBidderAddress = "2 Quay";
  Store({lamp});
  Settle();
  ASSERT_TRUE(BidOnFirstCopy(1, "Cy Caller", 20));
  DeliverAll();
  EveryStopOfAPoll(0, {"Lo Cal OUTBID"}, [&] {
    const ItemRecord now = StoredItems().at(0);
    EXPECT_EQ(now.highBidder.Trimmed(), "Cy Caller");
    EXPECT_EQ(now.secondBidder.Trimmed(), "Lo Cal");
    ASSERT_EQ(ReadLeagueBoardState().origins.size(), 1u);
  });
}

// A bid here that displaces a remote bidder: no notice under their name
// here; their outbid answer goes to their board with the next poll, once
// though that poll be killed at any step.
TEST_F(LeagueExactlyOnceTest, ABidHereTellsTheRemoteBidderItDisplacedOnTheirBoard) {
  Settings().bidderNotices = true;
  JoinAsDoor(0);
  Store({Sample(today + 5, "brass lamp")});
  Settle();
  ASSERT_TRUE(BidOnFirstCopy(1, "Cy Caller", 20));
  Settle();
  On(0);
  ConnectCaller(false);
  Caller().fullName = "Lo Cal";
  TakeSent();
  Type("1\rB\r30\r2 Quay\rPort\r555-0122\r\r\r");
  RunScreen(ReadSingleItem);
  ASSERT_NE(Plain(TakeSent()).find("Thank You.  Your Bid Has Been Entered."), std::string::npos);
  EXPECT_TRUE(ListNotices().empty()) << "a notice left here under the remote bidder's name";
  ASSERT_EQ(ReadOutbidQueue().size(), 1u);

  CloseItemFile();
  const fs::path kept = fs::path(dir) / "kept";
  fs::create_directories(kept);
  for (int i = 0; i < 3; ++i) fs::copy(Dir(i), kept / std::to_string(i), fs::copy_options::recursive);
  // Polls board A with call nth failing (none: 0), after the state above;
  // false when nothing failed.
  auto pollFailing = [&](Call call, int nth) {
    CloseItemFile();
    for (int i = 0; i < 3; ++i) {
      fs::remove_all(Dir(i));
      fs::copy(kept / std::to_string(i), Dir(i), fs::copy_options::recursive);
    }
    LeagueExchange x = On(0);
    std::optional<FaultPlan> plan;
    if (nth > 0) plan.emplace(call, nth, EIO);
    try {
      PollLeague(x);
    } catch (const DoorError&) {
      return true;
    }
    return false;
  };
  auto check = [&] {
    Settle();
    std::vector<std::string> kinds = NoticeKindsOn(1);
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"Cy Caller OUTBID", "Cy Caller STOOD"}));
    EXPECT_TRUE(NoticesOn(0).empty());
    EXPECT_TRUE(ReadOutbidQueue().empty());
    const LeagueCopy copy = CopiesOn(1).at(0);
    EXPECT_EQ(copy.item.highBidder.Trimmed(), "Lo Cal");
    EXPECT_EQ(copy.secondBoard, configs_[1].address) << "the displaced bidder's board";
  };
  ASSERT_FALSE(pollFailing(Call::kWrite, 0));
  check();
  int stopped = 0;
  for (Call call : {Call::kLink, Call::kRename, Call::kWrite, Call::kFsync, Call::kUnlink})
    for (int nth = 1; pollFailing(call, nth); ++nth) {
      SCOPED_TRACE(std::string(CallName(call)) + " " + std::to_string(nth) + " failed");
      ++stopped;
      check();
    }
  EXPECT_GT(stopped, 5);
}

// The outbid answer for a remote bidder's confirmed bid leaves their later,
// higher bid pending: that bid has an answer of its own coming.
TEST_F(LeagueBoardTest, AnOutbidAnswerLeavesTheBiddersLaterBidPending) {
  JoinAsDoor(0);
  Store({Sample(today + 5, "brass lamp")});
  Settle();
  ASSERT_TRUE(BidOnFirstCopy(1, "Cy Caller", 20));
  Settle();
  ASSERT_TRUE(BidOnFirstCopy(1, "Cy Caller", 40));
  On(0);
  ConnectCaller(false);
  Caller().fullName = "Lo Cal";
  Type("1\rB\r30\r2 Quay\rPort\r555-0122\r\r\r");
  RunScreen(ReadSingleItem);
  Settle();
  On(0);
  EXPECT_EQ(StoredItems().at(0).highBid, 40);
  std::vector<std::string> kinds = NoticeKindsOn(1);
  EXPECT_EQ(kinds, (std::vector<std::string>{"Cy Caller STOOD", "Cy Caller OUTBID", "Cy Caller STOOD"}));
  On(1);
  EXPECT_TRUE(ReadLeagueBoardState().pending.empty());
}

// A queued outbid whose bid was never written (the door killed between the
// two, or the write failed) is not sent: the item still shows its bidder high.
TEST_F(LeagueBoardTest, AnOutbidQueuedForABidNeverWrittenIsNotSent) {
  On(0);
  Store({Sample(today + 5, "brass lamp")});
  Settle();
  ASSERT_TRUE(BidOnFirstCopy(1, "Cy Caller", 20));
  Settle();
  On(0);
  {
    AuctionLock lock(LockMode::kExclusive);
    ASSERT_TRUE(QueueOutbidIfRemote(StoredItems().at(0), 30));
  }
  Settle();
  On(0);
  EXPECT_TRUE(ReadOutbidQueue().empty());
  std::vector<std::string> kinds = NoticeKindsOn(1);
  EXPECT_EQ(kinds, std::vector<std::string>{"Cy Caller STOOD"});
}

// A poll killed with its journal standing: the notices it names wait, for
// the next poll with a league file, or, on a board that has since left the
// league, for the start-up that removes the journal and says so in the log.
TEST_F(LeagueBoardTest, NoticesOfAKilledPollWaitForItsPollOrGoWithTheLeague) {
  On(2);
  const int k = WriteNotice(NoticeKind::kStood, "Cy Caller", Sample(today + 5, "brass lamp"), "Home board: Board A");
  PutFile(kLeagueJournalFileName, std::to_string(k) + " 00000000deadbeef\n");
  ConnectCaller(false);
  Caller().fullName = "Cy Caller";
  TakeSent();
  RunScreen(ShowNotices);
  EXPECT_EQ(Plain(TakeSent()).find("brass lamp"), std::string::npos) << "shown while its poll is unfinished";
  ASSERT_EQ(ListNotices().size(), 1u);
  // Board C has no league file (it left): the start-up releases the notice.
  Type("\r");
  RunScreen([] {
    PollLeagueAtStartUp();
    ShowNotices();
  });
  EXPECT_NE(Plain(TakeSent()).find("brass lamp"), std::string::npos);
  EXPECT_FALSE(fs::exists(kLeagueJournalFileName));
  EXPECT_TRUE(ListNotices().empty());
  EXPECT_NE(FileBytes("TABRIX.ERR").find("league.jnl of an unfinished poll removed, the board being in no league (no "
                                         "league.conf); its 1 notice(s) are shown from now on"),
            std::string::npos)
      << FileBytes("TABRIX.ERR");
}

// The copies on the caller's screens: after the board's own items, with
// their home board; the caller's bid sent and shown pending, apart from the
// confirmed high bid.
TEST_F(LeagueBoardTest, TheCopiesShowOnTheScreensWithTheirHomeBoard) {
  On(0);
  ItemRecord lamp = Sample(today + 5, "brass lamp");
  lamp.highBid = 12;
  Store({lamp});
  On(1);
  Store({Sample(today + 2, "chess set", "Bo Seller")});
  Settle();
  JoinAsDoor(1);
  ConnectCaller(false);
  Caller().fullName = "Cy Caller";
  TakeSent();
  Type("\r");
  RunScreen(QuickScan);
  std::string screen = Plain(TakeSent());
  const std::size_t own = screen.find("Item #:  1 High Bid:  0 Auctioner: Bo Seller\r\n");
  const std::size_t copy = screen.find("Home Board: Board A High Bid:  12 Auctioner: Ann Seller\r\n");
  EXPECT_NE(own, std::string::npos) << screen;
  EXPECT_NE(copy, std::string::npos) << screen;
  EXPECT_LT(own, copy);

  // Searching finds the copy; the caller bids on it.
  Type("LAMP\r" "B\r" "20\r" "1 Pier\r" "Bay\r" "555-0111\r" "\r" "\r");
  RunScreen(KeywordSearch);
  screen = Plain(TakeSent());
  EXPECT_NE(screen.find("Home Board : Board A"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Thank You.  Your Bid Has Been Sent to Board A."), std::string::npos) << screen;
  EXPECT_NE(screen.find("The Home Board Will Confirm It; You Will Be Told on Your Next Visit."), std::string::npos);
  // Top bids shows it pending, the confirmed high bid unchanged.
  Type("\r");
  RunScreen(MyTopBids);
  screen = Plain(TakeSent());
  EXPECT_NE(screen.find("High Bid: $ 12"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Your Bid Sent: $ 20 (awaiting confirmation by the home board)"), std::string::npos) << screen;
}

// The numbered screens reach the copies too, numbered after the board's own
// items: read by number, forwards and backwards. (One board per test: the
// session opens its league once.)
class LeagueNumberedScreensTest : public LeagueBoardTest {
 protected:
  struct Case {
    void (*screen)();
    std::string typed;
    std::vector<std::string> shown;  // in this order
    std::vector<std::string> absent;
  };
  // Board A holds a brass lamp, board B a chess set; C holds no items.
  void SetUp() override {
    LeagueBoardTest::SetUp();
    On(0);
    Store({Sample(today + 5, "brass lamp")});
    On(1);
    Store({Sample(today + 2, "chess set", "Bo Seller")});
    Settle();
  }
  void Check(int board, const std::vector<Case>& cases) {
    JoinAsDoor(board);
    ConnectCaller(false);
    Caller().fullName = "Cy Caller";
    for (const Case& c : cases) {
      TakeSent();
      Type(c.typed);
      RunScreen(c.screen);
      const std::string screen = Plain(TakeSent());
      std::size_t at = 0;
      for (const std::string& t : c.shown) {
        at = screen.find(t, at);
        EXPECT_NE(at, std::string::npos) << "typed " << c.typed << ", no " << t << " (in its order):\n" << screen;
        if (at == std::string::npos) break;
      }
      for (const std::string& a : c.absent)
        EXPECT_EQ(screen.find(a), std::string::npos) << "typed " << c.typed << ", " << a << " shown:\n" << screen;
      EXPECT_TRUE(line->incoming.empty()) << "answers left over after " << c.typed;
    }
  }
};

TEST_F(LeagueNumberedScreensTest, OnABoardWithNoItemsOfItsOwn) {
  const std::vector<LeagueCopy> held = CopiesOn(2);
  ASSERT_EQ(held.size(), 2u);
  const std::string first = held[0].item.shortDescription.Trimmed(), second = held[1].item.shortDescription.Trimmed();
  Check(2, {
               {ReadSingleItem, "2\rN\r\r", {"Items range from 1 to  0", "Other League Boards' Items from  1 to  2", second, "Home Board :"}, {first}},
               {ReadSingleItem, "3\r", {" NO SUCH RECORD "}, {first, second}},
               {ReadSingleItem, "0\r", {" NO SUCH RECORD "}, {first, second}},
               {BrowseForward, "1\rN\rN\r\r", {first, second, "End Of Items"}, {}},
               {BrowseForward, "2\rN\r\r", {second, "End Of Items"}, {first}},
               {BrowseReverse, "2\rN\rN\r\r", {second, first, "End Of Auction Items"}, {}},
               {BrowseReverse, "2\rQ\r\r", {second, "End Of Auction Items"}, {first}},
           });
}

TEST_F(LeagueNumberedScreensTest, AfterTheBoardsOwnItemsAndABidByNumberGoesHome) {
  Check(1, {
               {ReadSingleItem, "2\rN\r\r", {"Items range from 1 to  1", "Other League Boards' Items from  2 to  2", "brass lamp", "Home Board : Board A"}, {"chess set"}},
               {ReadSingleItem, "1\rN\r\r", {"chess set"}, {"brass lamp", "Home Board"}},
               {ReadSingleItem, "3\r", {" NO SUCH RECORD "}, {"brass lamp"}},
               {BrowseReverse, "2\rN\rN\r\r", {"brass lamp", "chess set", "End Of Auction Items"}, {}},
               {BrowseReverse, "1\rN\r\r", {"chess set", "End Of Auction Items"}, {"brass lamp"}},
               {BrowseForward, "1\rN\rN\r\r", {"chess set", "brass lamp", "End Of Items"}, {}},
               {BrowseForward, "1\rQ\r\r", {"chess set", "End Of Items"}, {"brass lamp"}},
               {ReadSingleItem, "2\rB\r20\r1 Pier\rBay\r555-0111\r\r\r", {"Your Bid Has Been Sent to Board A."}, {}},
           });
  Settle();
  On(0);
  EXPECT_EQ(StoredItems().at(0).highBidder.Trimmed(), "Cy Caller");
  EXPECT_EQ(StoredItems().at(0).highBid, 20);
}

}  // namespace
}  // namespace lotmara
