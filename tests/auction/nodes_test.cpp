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
  pid_t Pid() const { return pid_; }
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

// The waits run on the test's clock: the notice comes at 2 seconds, once, and
// a blocked request is granted the moment the other node lets go.
TEST_F(NodesTest, WaitingNodeIsToldOnceAndGetsTheLockWhenTheOtherLetsGo) {
  Store({Sample(today + 1, "one")});
  int told = 0;
  const int64_t start = clock.MonotonicMs();
  int64_t toldAt = -1;
  SetLockNotice([&] {
    ++told;
    toldAt = clock.MonotonicMs() - start;
  });
  {
    OtherNode other([] { new AuctionLock(LockMode::kExclusive); });
    std::chrono::steady_clock::time_point released{};
    std::thread releaser;
    // After the notice the other node lets go while this one is blocked.
    clock.beforeLockWait = [&](int64_t now) {
      if (now - start < kLockNoticeMs) return;
      clock.realLockMs = 10000;
      if (!releaser.joinable()) releaser = std::thread([&other] { other.StopAfter(300); });
      released = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    };
    OpenItemFile();
    EXPECT_EQ(CountItems(), 1);
    if (releaser.joinable()) releaser.join();
    const auto late = std::chrono::steady_clock::now() - released;
    EXPECT_LT(late, std::chrono::milliseconds(200)) << "not granted when the holder let go";
    EXPECT_LT(clock.MonotonicMs() - start, kLockGiveUpMs);
    clock.beforeLockWait = nullptr;
  }
  EXPECT_EQ(told, 1);
  EXPECT_EQ(toldAt, kLockNoticeMs);
  // Readers share: a node holding the shared lock does not hold up another reader.
  OtherNode reader([] { new AuctionLock(LockMode::kShared); });
  const int64_t before = clock.MonotonicMs();
  EXPECT_EQ(CountItems(), 1);
  EXPECT_EQ(clock.MonotonicMs(), before);
  EXPECT_EQ(told, 1);
}

// A neighbour who may read the lock file holds a shared lock on it for ever:
// the exclusive wait ends at 60 s in AuctionBusy, naming the holder where the
// system does (a record lock has a process, an open-file-description lock not).
TEST_F(NodesTest, LockHeldPastTheGiveUpEndsTheWaitNamingTheHolder) {
  for (bool recordLock : {true, false}) {
    SCOPED_TRACE(recordLock ? "record lock" : "open-file-description lock");
    int told = 0;
    const int64_t start = clock.MonotonicMs();
    SetLockNotice([&] { ++told; });
    OtherNode other([recordLock] {
      int fd = ::open(kLockFileName, O_RDONLY | O_CREAT, 0644);
      struct flock fl {};
      fl.l_type = F_RDLCK;
      fl.l_whence = SEEK_SET;
      if (fd < 0 || ::fcntl(fd, recordLock ? F_SETLK : F_OFD_SETLK, &fl) != 0) ::_exit(3);
    });
    try {
      AuctionLock lock(LockMode::kExclusive);
      ADD_FAILURE() << "the lock was had";
    } catch (const AuctionBusy& e) {
      EXPECT_EQ(clock.MonotonicMs() - start, 60000);
      EXPECT_EQ(e.file(), kLockFileName);
      const std::string what = e.what();
      if (recordLock) {
        EXPECT_EQ(e.holder(), other.Pid());
        EXPECT_NE(what.find("held by process " + std::to_string(other.Pid())), std::string::npos) << what;
      } else {
        EXPECT_EQ(e.holder(), 0);
        EXPECT_NE(what.find("does not name the holder"), std::string::npos) << what;
      }
    }
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(HoldsAuctionLock(LockMode::kShared));
  }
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

// A message that another process holds a lock on (another node showing it,
// or a neighbour's shared lock) stays, and the caller is told one is waiting;
// once the holder has died without deleting it, the message is shown here and
// deleted.
TEST_F(NodesTest, MessageHeldElsewhereStaysAndIsShownOnceTheHolderIsGone) {
  for (short type : {F_WRLCK, F_RDLCK}) {
    SCOPED_TRACE(type == F_WRLCK ? "shown on another node" : "a neighbour's shared lock");
    Item() = Sample(today, "clock");
    ASSERT_EQ(WriteClosingMessage(), 1);
    {
      OtherNode other([type] {
        int fd = ::open("1.MSG", type == F_WRLCK ? O_RDWR : O_RDONLY);
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &fl) != 0) ::_exit(3);
      });
      TakeSent();
      Type("\r");
      RunScreen(CheckMessages);
      const std::string screen = Screen();
      EXPECT_EQ(screen.find("@To:"), std::string::npos);
      EXPECT_EQ(Occurrences(screen, "clock"), 0);
      EXPECT_EQ(Occurrences(screen, "A Message for You is Waiting"), 1) << screen;
      EXPECT_TRUE(fs::exists("1.MSG"));
      other.Kill();
    }
    TakeSent();
    Type("\r");
    RunScreen(CheckMessages);
    const std::string screen = Screen();
    EXPECT_EQ(Occurrences(screen, "This Message will be deleted"), 1);
    EXPECT_EQ(Occurrences(screen, "Waiting"), 0);
    EXPECT_FALSE(fs::exists("1.MSG"));
  }
}

}  // namespace
}  // namespace lotmara
