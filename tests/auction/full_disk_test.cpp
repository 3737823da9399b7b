// A small file system that is full (a tmpfs of a few pages, mounted for the
// test) at a listing, a bid, a closing and a message: the item file is as it
// was before or after the operation, never between; every message is written
// once; the caller is told; the error log names the file and the reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "auction/days.h"
#include "system/file_ops.h"
#include "auction/item_file.h"
#include "auction/items.h"
#include "auction/screens.h"
#include "auction/settings.h"
#include "records/caller_info.h"
#include "support/fakes.h"

namespace lotmara {
namespace {

using namespace lotmara::testing;
namespace fs = std::filesystem;

constexpr long kPage = 4096;
// An earlier line of the error log: on a full disk a new log file could not
// be created, but a line fits in the page the log already has.
constexpr const char* kEarlierLogLine = "Tabrix: ERROR #  53  in Line 0  ON 12-01-2026 AT 10:00:00\r\n";

class FullDiskTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    fs::create_directory("disk");
    if (::mount("tmpfs", "disk", "tmpfs", 0, "size=64k") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                   << "); the test needs root and a kernel that allows it";
    mounted = true;
    fs::current_path("disk");
    ConnectCaller(false);
    Caller().fullName = "Ann Seller";
    PutFile("TABRIX.ERR", kEarlierLogLine);
    today = TodayDayNumber();
  }
  void TearDown() override {
    CloseItemFile();
    if (mounted) {
      fs::current_path(dir);
      ::umount2("disk", MNT_DETACH);
    }
    DoorTest::TearDown();
  }
  // Fills the file system but for free pages.
  void FillLeaving(int free) {
    int fd = ::open("filler", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<char> page(kPage, 'f');
    off_t size = 0;
    while (::write(fd, page.data(), page.size()) == kPage) size += kPage;
    ASSERT_EQ(::ftruncate(fd, size - free * kPage), 0);
    ::close(fd);
  }
  void Unfill() { fs::remove("filler"); }
  std::string Log() { return FileBytes("TABRIX.ERR").substr(std::strlen(kEarlierLogLine)); }
  std::string Screen() { return Plain(TakeSent()); }
  int MessageCount(const char* extension = ".MSG") {
    int n = 0;
    for (const auto& e : fs::directory_iterator(".")) n += e.path().extension() == extension;
    return n;
  }
  bool mounted = false;
  int32_t today = 0;  // on the test's clock, set in SetUp
};

// The listing's record would cross into a page the disk does not have: the
// first part is written, the rest fails, and the file is cut back.
TEST_F(FullDiskTest, ListingThatCannotBeWrittenWholeLeavesTheFileAsItWas) {
  Store(std::vector<ItemRecord>(5, Sample(today + 3, "old")));  // 3645 bytes: one page
  const std::string before = FileBytes(kItemFileName);
  FillLeaving(0);
  Type("lamp\r" "5\r" "3\r" "/Q\r" "S\r" "\r");
  RunScreen(AddItem);
  EXPECT_EQ(FileBytes(kItemFileName), before);
  EXPECT_EQ(Occurrences(Screen(), "Sorry, Your Item Could Not Be Saved!"), 1);
  const std::string log = Log();
  EXPECT_NE(log.find("Tabrix: ERROR #  61  in Line"), std::string::npos) << log;
  EXPECT_NE(log.find("auction.dat: No space left on device\r\n"), std::string::npos) << log;
  // With room again the same listing is saved whole.
  Unfill();
  Type("lamp\r" "5\r" "3\r" "/Q\r" "S\r");
  RunScreen(AddItem);
  ASSERT_EQ(StoredItems().size(), 6u);
  EXPECT_EQ(StoredItems()[5].shortDescription.Trimmed(), "lamp");
}

// A bid rewrites its record in place, in pages the file already has: on a full
// disk it is saved whole, and the caller is told so.
TEST_F(FullDiskTest, BidOnAFullDiskIsWrittenWholeInPlace) {
  Store({Sample(today + 3, "vase")});
  OpenItemFile();
  const std::optional<ItemRecord> shown = ReadItem(1);
  ASSERT_TRUE(shown);
  FillLeaving(0);
  Type("20\r" "1 Main St\r" "Town\r" "555-1\r" "\r");
  RunScreen([&] { BidOnItem(1, *shown); });
  CloseItemFile();
  EXPECT_EQ(Occurrences(Screen(), "Your Bid Has Been Entered"), 1);
  ASSERT_EQ(StoredItems().size(), 1u);
  EXPECT_EQ(StoredItems()[0].highBid, 20);
  EXPECT_EQ(Log(), "");
}

// No room for the copy of the item file, room for it but not for the closing's
// journal, for one message, for both messages but one notice: every start-up
// fails the same way, and none leaves a message behind for an item that is
// still in the file; once there is room, each message once.
TEST_F(FullDiskTest, ClosingAndItsMessagesOnAFullDiskWriteEachMessageOnce) {
  // The winners of the closed items get notices too: none may pile up either.
  Settings().bidderNotices = true;
  std::vector<ItemRecord> items;
  for (int i = 0; i < 10; ++i) {
    items.push_back(Sample(i < 2 ? today : today + 3, "item " + std::to_string(i)));
    items.back().highBid = 7;
    items.back().highBidder = "Bo Bidder";
  }
  struct Case {
    const char* name;
    int freePages;
    const char* file;  // named in the log
  };
  const Case cases[] = {
      {"the copy", 0, "auction.$$$: No space left on device"},
      {"the journal", 2, "auction.jnl: No space left on device"},
      {"a message", 3, "a new message file: No space left on device"},
      {"a notice", 4, "a new notice file: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseItemFile();
    for (const auto& e : fs::directory_iterator(".")) fs::remove(e.path());
    PutFile("TABRIX.ERR", kEarlierLogLine);
    Store(items);
    const std::string before = FileBytes(kItemFileName);
    FillLeaving(c.freePages);
    for (int startUp = 0; startUp < 2; ++startUp) {
      TakeSent();
      Type("\r");
      RunScreen(CloseExpiredAuctionsForCaller);
      CloseItemFile();
      EXPECT_EQ(FileBytes(kItemFileName), before);
      EXPECT_EQ(MessageCount(), 0);
      EXPECT_EQ(MessageCount(".NTC"), 0);
      EXPECT_FALSE(fs::exists(kCompactFileName));
      EXPECT_EQ(Occurrences(Screen(), "Could Not Be Closed"), 1);
    }
    const std::string log = Log();
    EXPECT_EQ(Occurrences(log, "Tabrix: ERROR #  61  in Line"), 2) << log;
    EXPECT_EQ(Occurrences(log, c.file), 2) << log;
    Unfill();
    TakeSent();
    RunScreen(CloseExpiredAuctionsForCaller);
    CloseItemFile();
    EXPECT_EQ(StoredItems().size(), 8u);
    EXPECT_EQ(MessageCount(), 2);
    EXPECT_EQ(MessageCount(".NTC"), 2);
    EXPECT_EQ(Occurrences(Screen(), "Could Not Be Closed"), 0);
  }
}

// A write that the system cuts short and then fails (what a full disk does
// at a page boundary) at a bid and at a listing: the file as it was.
TEST_F(FullDiskTest, WriteCutShortLeavesTheRecordAsItWas) {
  struct Restore {
    ~Restore() { Ops() = SystemFileOps(); }
  } restore;
  static int calls;
  Ops().pwrite = [](int fd, const void* b, std::size_t n, off_t at) -> ssize_t {
    if (++calls == 1) return SystemFileOps().pwrite(fd, b, n / 2, at);
    if (calls == 2) {
      errno = EIO;
      return -1;
    }
    return SystemFileOps().pwrite(fd, b, n, at);
  };
  const ItemRecord vase = Sample(today + 3, "vase");
  for (bool bid : {true, false}) {
    SCOPED_TRACE(bid ? "bid" : "listing");
    Store({vase});
    const std::string before = FileBytes(kItemFileName);
    calls = 0;
    try {
      OpenItemFile();
      if (bid) {
        int n = 1;
        UpdateItem(n, ItemIdentity::Of(vase), [](ItemRecord& r) {
          r.highBid = 99;
          return true;
        });
      } else {
        AppendItem(Sample(today + 3, "lamp"));
      }
      ADD_FAILURE() << "the failure was not reported";
    } catch (const WriteFailure& e) {
      EXPECT_STREQ(e.what(), "auction.dat: Input/output error");
    }
    CloseItemFile();
    EXPECT_EQ(FileBytes(kItemFileName), before);
  }
}

}  // namespace
}  // namespace lotmara
