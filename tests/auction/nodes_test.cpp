// Several nodes in one directory: the auction lock, and bids, listings,
// deletions and messages checked again at the moment they are written.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "auction/days.h"
#include "auction/item_file.h"
#include "faults.h"
#include "auction/items.h"
#include "auction/lock.h"
#include "auction/screens.h"
#include "dropfiles/caller_info.h"
#include "support/fakes.h"

namespace lotmara {
namespace {

using namespace lotmara::testing;
namespace fs = std::filesystem;

// Another node, in a child process: runs work once the parent is told ready
// on the pipe, and ends when the parent says so (or in ten seconds at most).
class OtherNode {
 public:
  template <class Work>
  explicit OtherNode(Work work) {
    if (::pipe(ready_) != 0 || ::pipe(stop_) != 0) ADD_FAILURE() << "pipe";
    pid_ = ::fork();
    if (pid_ == 0) {
      alarm(10);
      work();
      char c = 1;
      if (::write(ready_[1], &c, 1) != 1) ::_exit(2);
      ssize_t ignored = ::read(stop_[0], &c, 1);
      (void)ignored;
      ::_exit(0);
    }
    char c;
    EXPECT_EQ(::read(ready_[0], &c, 1), 1);
  }
  // Ends the node (its locks end with it) after ms milliseconds.
  void StopAfter(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    char c = 1;
    EXPECT_EQ(::write(stop_[1], &c, 1), 1);
  }
  void Kill() { ::kill(pid_, SIGKILL); }
  ~OtherNode() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    for (int fd : {ready_[0], ready_[1], stop_[0], stop_[1]}) ::close(fd);
  }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1}, stop_[2] = {-1, -1};
};

class NodesTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ConnectCaller(false);
    Caller().fullName = "Ann Seller";
  }
  void TearDown() override {
    CloseItemFile();
    SetLockNotice([] {});
    DoorTest::TearDown();
  }
  std::string Screen() { return Plain(TakeSent()); }
  const int32_t today = 2461397;
};

// Another node replaces the item file the way a compaction does: a new file
// renamed over the old one, which this node may still hold open.
void ReplaceItemFile(const std::vector<ItemRecord>& records) {
  std::string bytes;
  for (const ItemRecord& r : records) bytes += Encoded(r);
  PutFile("replacement", bytes);
  fs::rename("replacement", kItemFileName);
}

TEST_F(NodesTest, WaitingNodeIsToldOnceAndGetsTheLockWhenTheOtherLetsGo) {
  Store({Sample(today + 1, "one")});
  int told = 0;
  SetLockNotice([&] { ++told; });
  {
    OtherNode other([] { new AuctionLock(LockMode::kExclusive); });
    std::thread release([&] { other.StopAfter(2600); });
    auto start = std::chrono::steady_clock::now();
    OpenItemFile();
    EXPECT_EQ(CountItems(), 1);
    auto waited = std::chrono::steady_clock::now() - start;
    release.join();
    EXPECT_GE(waited, std::chrono::milliseconds(2500));
  }
  EXPECT_EQ(told, 1);
  // Readers share: a node holding the shared lock does not hold up another reader.
  OtherNode reader([] { new AuctionLock(LockMode::kShared); });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CountItems(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(told, 1);
}

TEST_F(NodesTest, SharedHolderNeverUpgrades) {
  AuctionLock shared(LockMode::kShared);
  { AuctionLock nested(LockMode::kShared); }
  EXPECT_TRUE(HoldsAuctionLock(LockMode::kShared));
  EXPECT_FALSE(HoldsAuctionLock(LockMode::kExclusive));
  EXPECT_THROW({ AuctionLock upgrade(LockMode::kExclusive); }, DoorError);
}

// The caller read item 2 (a vase, high bid 10) and bids 20 while another node
// changes the file; the bid lands on the vase or nowhere.
TEST_F(NodesTest, BidIsCheckedAgainstTheItemAsItStandsWhenWritten) {
  ItemRecord vase = Sample(today + 3, "vase", "Sam Seller");
  vase.highBid = 10;
  vase.highBidder = "Bob Bidder";
  const ItemRecord lamp = Sample(today + 1, "lamp");
  ItemRecord outbid = vase;
  outbid.highBid = 30;
  ItemRecord other = Sample(today + 3, "vase", "Other Seller");  // not the same item
  struct Case {
    const char* name;
    std::vector<ItemRecord> meanwhile;  // the file the other node leaves
    const char* told;                   // what the caller is told
    int written;                        // index of the vase, with the bid, or -1
  };
  const Case cases[] = {
      {"unchanged", {lamp, vase}, "Thank You.  Your Bid Has Been Entered.", 1},
      {"moved up by a compaction", {vase}, "Thank You.  Your Bid Has Been Entered.", 0},
      {"moved down by a listing", {other, lamp, vase}, "Thank You.  Your Bid Has Been Entered.", 2},
      {"gone", {lamp, other}, "Sorry, That Item is No Longer Available!", -1},
      {"outbid", {lamp, outbid}, "Sorry, That is Below Current Bid!", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store({lamp, vase});
    OpenItemFile();
    ASSERT_TRUE(ReadItem(2));
    ReplaceItemFile(c.meanwhile);
    TakeSent();
    Type("20\r" "1 Main St\r" "Town\r" "555-1\r" "\r");
    if (c.written < 0 && std::string(c.told).find("Below") != std::string::npos) Type("q\r");
    RunScreen([] { BidOnItem(2); });
    CloseItemFile();
    EXPECT_TRUE(line->incoming.empty());
    std::string screen = Screen();
    EXPECT_EQ(Occurrences(screen, c.told), 1) << screen;
    std::vector<ItemRecord> now = StoredItems();
    ASSERT_EQ(now.size(), c.meanwhile.size());
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (static_cast<int>(i) != c.written) {
        EXPECT_EQ(now[i], c.meanwhile[i]) << i;
        continue;
      }
      EXPECT_EQ(now[i].highBid, 20);
      EXPECT_EQ(now[i].highBidder.Trimmed(), "Ann Seller");
      EXPECT_EQ(now[i].secondBid, 10);
      EXPECT_EQ(now[i].secondBidder.Trimmed(), "Bob Bidder");
      EXPECT_EQ(now[i].shortDescription, vase.shortDescription);
    }
  }
}

// A listing takes its number when it is saved, behind what the file holds
// then, even with the file this node opened replaced meanwhile.
TEST_F(NodesTest, ListingIsAppendedToTheFileAsItStandsWhenSaved) {
  Store({Sample(today + 1, "one")});
  OpenItemFile();
  ASSERT_EQ(CountItems(), 1);
  ReplaceItemFile({Sample(today + 1, "one"), Sample(today + 1, "two"), Sample(today + 1, "three")});
  Item() = Sample(today + 2, "mine");
  EXPECT_EQ(AppendItem(), 4);
  CloseItemFile();
  std::vector<ItemRecord> now = StoredItems();
  ASSERT_EQ(now.size(), 4u);
  EXPECT_EQ(now[3].shortDescription.Trimmed(), "mine");
  EXPECT_EQ(now[1].shortDescription.Trimmed(), "two");
}

// A file system that calls the name's handle stale while another machine's
// replacement reaches this one: the file is looked up again, not an error.
TEST_F(NodesTest, StaleHandleOfAReplacedFileIsLookedUpAgain) {
  Store({Sample(today + 1, "one")});
  OpenItemFile();
  ASSERT_EQ(CountItems(), 1);
  ReplaceItemFile({Sample(today + 1, "one"), Sample(today + 1, "two")});
  FaultPlan stale(Call::kOpen, 1, ESTALE);
  EXPECT_EQ(CountItems(), 2);
  EXPECT_TRUE(stale.Fired());
}

// A seller deletes the item shown, wherever it has moved; an item already
// gone takes nothing else with it.
TEST_F(NodesTest, DeletionRemovesTheItemShownOrNothing) {
  const ItemRecord a = Sample(today + 1, "a"), b = Sample(today + 1, "b"), c = Sample(today + 1, "c");
  Store({a, b, c});
  OpenItemFile();
  ASSERT_TRUE(ReadItem(2));
  ReplaceItemFile({b, c});  // a was closed meanwhile: b is now item 1
  DeleteItem(2);
  EXPECT_EQ(StoredItems(), (std::vector<ItemRecord>{c}));
  Item() = b;
  DeleteItem(1);  // gone already
  CloseItemFile();
  EXPECT_EQ(StoredItems(), (std::vector<ItemRecord>{c}));
}

// A message that another node is showing is passed over, and stays; once that
// node has died without deleting it, the message is shown here and deleted.
TEST_F(NodesTest, MessageShownOnAnotherNodeIsPassedOverAndSurvivesItsCrash) {
  Item() = Sample(today, "clock");
  ASSERT_EQ(WriteClosingMessage(), 1);
  {
    OtherNode other([] {
      int fd = ::open("1.MSG", O_RDWR);
      if (fd < 0 || !TryLockWholeFile(fd)) ::_exit(3);
    });
    TakeSent();
    RunScreen(CheckMessages);
    EXPECT_EQ(Screen().find("@To:"), std::string::npos);
    EXPECT_EQ(Occurrences(Screen(), "clock"), 0);
    EXPECT_TRUE(fs::exists("1.MSG"));
    other.Kill();
  }
  TakeSent();
  Type("\r");
  RunScreen(CheckMessages);
  EXPECT_EQ(Occurrences(Screen(), "This Message will be deleted"), 1);
  EXPECT_FALSE(fs::exists("1.MSG"));
}

}  // namespace
}  // namespace lotmara
