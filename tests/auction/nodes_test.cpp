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
#include "auction/item_scan.h"
#include "faults.h"
#include "auction/items.h"
#include "auction/lock.h"
#include "auction/settings.h"
#include "auction/screens.h"
#include "records/caller_info.h"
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
      EXPECT_TRUE(what.starts_with("auction.lck: not had within 60 seconds; ")) << what;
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

// The sysop's lock-wait-seconds moves the give-up and its line; the notice
// still comes once, at 2 s.
TEST_F(NodesTest, LockWaitSettingMovesTheGiveUp) {
  Settings().lockWaitSeconds = 5;
  int told = 0;
  SetLockNotice([&] { ++told; });
  OtherNode other([] {
    int fd = ::open(kLockFileName, O_RDONLY | O_CREAT, 0644);
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) ::_exit(3);
  });
  const int64_t start = clock.MonotonicMs();
  try {
    AuctionLock lock(LockMode::kExclusive);
    ADD_FAILURE() << "the lock was had";
  } catch (const AuctionBusy& e) {
    EXPECT_EQ(clock.MonotonicMs() - start, 5000);
    EXPECT_EQ(std::string(e.what()),
              "auction.lck: not had within 5 seconds; held by process " + std::to_string(other.Pid()));
  }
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
// changes the file, before the bid is typed or while the caller types their
// details; the bid lands on the vase or nowhere, and the caller types no
// details for an item already gone or outbid.
TEST_F(NodesTest, BidIsCheckedAgainstTheItemAsItStandsWhenWritten) {
  ItemRecord vase = Sample(today + 3, "vase", "Sam Seller");
  vase.highBid = 10;
  vase.highBidder = "Bob Bidder";
  const ItemRecord lamp = Sample(today + 1, "lamp");
  ItemRecord outbid = vase;
  outbid.highBid = 30;
  ItemRecord other = Sample(today + 3, "vase", "Other Seller");  // not the same item
  const std::string bid = "20\r", details = "1 Main St\r" "Town\r" "555-1\r";
  const char* thanks = "Thank You.  Your Bid Has Been Entered.";
  const char* gone = "Sorry, That Item is No Longer Available!";
  const char* below = "Sorry, That is Below Current Bid!";
  struct Case {
    const char* name;
    std::vector<ItemRecord> meanwhile;  // the file the other node leaves
    bool whileTyping;                   // changed while the caller types details
    std::string typed;                  // all the caller types
    const char* told;                   // what the caller is told
    int written;                        // index of the vase, with the bid, or -1
  };
  const Case cases[] = {
      {"unchanged", {lamp, vase}, false, bid + details + "\r", thanks, 1},
      {"moved up by a compaction", {vase}, true, bid + details + "\r", thanks, 0},
      {"moved down by a listing", {other, lamp, vase}, false, bid + details + "\r", thanks, 2},
      {"gone before the bid", {lamp, other}, false, bid + "\r", gone, -1},
      {"gone while typing", {lamp, other}, true, bid + details + "\r", gone, -1},
      {"outbid before the bid", {lamp, outbid}, false, bid + "\r" "q\r", below, -1},
      {"outbid while typing", {lamp, outbid}, true, bid + details + "\r" "q\r", below, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store({lamp, vase});
    OpenItemFile();
    const std::optional<ItemRecord> shown = ReadItem(2);
    ASSERT_TRUE(shown);
    line->whileTyping.clear();
    line->typedRead = 0;
    if (c.whileTyping) {
      line->whileTyping.emplace_back(bid.size() + 1, [&] { ReplaceItemFile(c.meanwhile); });
    } else {
      ReplaceItemFile(c.meanwhile);
    }
    TakeSent();
    Type(c.typed);
    RunScreen([&] { BidOnItem(2, *shown); });
    CloseItemFile();
    EXPECT_TRUE(line->incoming.empty());
    std::string screen = Screen();
    EXPECT_EQ(Occurrences(screen, c.told), 1) << screen;
    const bool detailsTyped = c.typed.find(details) != std::string::npos;
    EXPECT_EQ(Occurrences(screen, "Please Enter Your Street Address"), detailsTyped ? 1 : 0);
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

// A scan walks on while another node replaces the file after some items:
// it goes on from the item it was on, wherever that is now, or from its
// neighbours when it is gone.
TEST_F(NodesTest, ScanGoesOnFromTheItemItWasOnAfterTheFileIsReplaced) {
  auto lots = [&](const std::string& names) {
    std::vector<ItemRecord> out;
    for (char c : names) out.push_back(Sample(today + 1, std::string(1, c)));
    return out;
  };
  struct Case {
    const char* name;
    int start, step;
    std::string wanted;     // the items looked for; all when empty
    int before;             // items taken before the other node acts
    std::string meanwhile;  // the file it leaves
    std::string taken;      // every item the scan gives
  };
  const Case cases[] = {
      {"an earlier item removed", 1, 1, "", 3, "bcdef", "abcdef"},
      {"the current item removed", 1, 1, "", 3, "abdef", "abcdef"},
      {"the current and the next removed", 1, 1, "", 3, "abef", "abcef"},
      {"all but the last removed, one appended", 1, 1, "", 3, "fg", "abcfg"},
      {"earlier items removed, one appended", 1, 1, "", 3, "cdefg", "abcdefg"},
      {"backwards, the current and an earlier removed", 6, -1, "", 3, "bcef", "fedcb"},
      {"backwards, unchanged but replaced", 6, -1, "", 3, "abcdef", "fedcba"},
      {"searching, the current match removed", 1, 1, "bdf", 1, "acdef", "bdf"},
      {"backwards, all that was to come removed", 6, -1, "", 2, "fg", "fe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store(lots("abcdef"));
    OpenItemFile();
    ItemScan scan(c.start, c.step);
    RecordTest wanted;
    if (*c.wanted.c_str())
      wanted = [&](const char* record) {
        return c.wanted.find(StoredField(record, 3)[0]) != std::string::npos;
      };
    std::string taken;
    while (const std::optional<FoundItem> found = scan.Next(wanted)) {
      taken += found->item.shortDescription.str()[0];
      if (static_cast<int>(taken.size()) == c.before) ReplaceItemFile(lots(c.meanwhile));
      ASSERT_LT(taken.size(), 10u) << taken;
    }
    CloseItemFile();
    EXPECT_EQ(taken, c.taken);
  }
}

// A bid another node writes in place between two screens is seen on the next
// screen; items shown together on one screen come from one read.
TEST_F(NodesTest, ScanSeesAnotherNodesBidOnTheNextScreen) {
  Store({Sample(today + 1, "a"), Sample(today + 1, "b"), Sample(today + 1, "c")});
  OpenItemFile();
  ItemScan scan(1, 1);
  ASSERT_EQ(scan.Next().value().number, 1);
  auto bidElsewhere = [](int n, int16_t bid) {
    std::vector<ItemRecord> now = StoredItems();
    now[static_cast<std::size_t>(n - 1)].highBid = bid;
    int fd = ::open(kItemFileName, O_WRONLY);
    const std::string bytes = Encoded(now[static_cast<std::size_t>(n - 1)]);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), (n - 1) * kItemRecordSize),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  };
  bidElsewhere(2, 40);
  const std::optional<FoundItem> second = scan.Next();
  ASSERT_TRUE(second && second->number == 2);
  EXPECT_EQ(second->item.highBid, 40);
  bidElsewhere(3, 50);
  const std::optional<FoundItem> third = scan.NextInBatch();
  ASSERT_TRUE(third && third->number == 3);
  EXPECT_EQ(third->item.highBid, 0) << "the screen's own read";
  EXPECT_FALSE(scan.AnyFollows());
  CloseItemFile();
}

// A listing takes its number when it is saved, behind what the file holds
// then, even with the file this node opened replaced meanwhile.
TEST_F(NodesTest, ListingIsAppendedToTheFileAsItStandsWhenSaved) {
  Store({Sample(today + 1, "one")});
  OpenItemFile();
  ASSERT_EQ(CountItems(), 1);
  ReplaceItemFile({Sample(today + 1, "one"), Sample(today + 1, "two"), Sample(today + 1, "three")});
  EXPECT_EQ(AppendItem(Sample(today + 2, "mine")), 4);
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
  const std::optional<ItemRecord> shown = ReadItem(2);
  ASSERT_EQ(shown, b);
  ReplaceItemFile({b, c});  // a was closed meanwhile: b is now item 1
  DeleteItem(2, *shown);
  EXPECT_EQ(StoredItems(), (std::vector<ItemRecord>{c}));
  DeleteItem(1, b);  // gone already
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
    ASSERT_EQ(WriteClosingMessage(Sample(today, "clock")), 1);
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
