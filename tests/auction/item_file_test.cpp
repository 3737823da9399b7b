// The item file: the record layout on disk, counting, and compaction with its
// crash and full-disk behaviour.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "auction/days.h"
#include "auction/item_file.h"
#include "auction/screens.h"
#include "auction/items.h"
#include "support/fakes.h"
#include "system/door_error.h"

namespace lotmara {
namespace {

namespace fs = std::filesystem;
using namespace lotmara::testing;

class ItemFileTest : public testing::DoorTest {
 protected:
  void TearDown() override {
    CloseItemFile();
    DoorTest::TearDown();
  }
  std::vector<std::string> Descriptions() {
    OpenItemFile();
    std::vector<std::string> out;
    for (int n = 1; n <= CountItems(); ++n) {
      const std::optional<ItemRecord> item = ReadItem(n);
      EXPECT_TRUE(item);
      if (item) out.push_back(item->shortDescription.Trimmed());
    }
    return out;
  }
};

TEST_F(ItemFileTest, RecordFieldsSitAtTheirOffsets) {
  ItemRecord r;
  r.startDay = 0x01020304;
  r.endDay = -2;
  r.seller = "S";
  r.shortDescription = "D";
  r.minimumBid = -32768;
  r.longDescription1 = "L1";
  r.longDescription2 = "L2";
  r.longDescription3 = "L3";
  r.highBid = 0x1234;
  r.highBidder = "HB";
  r.highBidderAddress = "HA";
  r.highBidderCityStateZip = "HC";
  r.highBidderPhone = "HP";
  r.secondBid = 32767;
  r.secondBidder = "SB";
  r.secondBidderAddress = "SA";
  r.secondBidderCityStateZip = "SC";
  r.secondBidderPhone = "SP";
  std::string b = Encoded(r);

  EXPECT_EQ(b.substr(0, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(b.substr(4, 4), std::string("\xfe\xff\xff\xff", 4));
  EXPECT_EQ(b.substr(118, 2), std::string("\x00\x80", 2));
  EXPECT_EQ(b.substr(345, 2), std::string("\x34\x12", 2));
  EXPECT_EQ(b.substr(537, 2), std::string("\xff\x7f", 2));
  struct Text { int offset, width; const char* text; };
  for (Text t : {Text{8, 50, "S"}, {58, 60, "D"}, {120, 75, "L1"}, {195, 75, "L2"},
                 {270, 75, "L3"}, {347, 50, "HB"}, {397, 60, "HA"}, {457, 60, "HC"},
                 {517, 20, "HP"}, {539, 50, "SB"}, {589, 60, "SA"}, {649, 60, "SC"},
                 {709, 20, "SP"}}) {
    std::string want = t.text;
    want.resize(t.width, ' ');
    EXPECT_EQ(b.substr(t.offset, t.width), want) << "at offset " << t.offset;
  }
  EXPECT_EQ(DecodeItem(b.data()), r);

  // Through the file: record 2 lands at 729 and reads back whole.
  OpenItemFile();
  WriteItem(1, Sample(1, "first"));
  WriteItem(2, r);
  EXPECT_EQ(FileBytes(kItemFileName).substr(729), b);
  EXPECT_EQ(ReadItem(2), r);
}

TEST_F(ItemFileTest, TextsAreCutAndBlankFilled) {
  ItemRecord r;
  r.shortDescription = std::string(70, 'x');
  EXPECT_EQ(r.shortDescription.str(), std::string(60, 'x'));
  r.seller = "Bob  ";
  EXPECT_EQ(r.seller.str(), "Bob" + std::string(47, ' '));
  EXPECT_EQ(r.seller, FixedText<50>("Bob"));  // trailing blanks cannot be told apart
  EXPECT_EQ(r.highBidder.Trimmed(), "NONE");
}

TEST_F(ItemFileTest, MissingFileIsCreatedEmpty) {
  ASSERT_FALSE(fs::exists(kItemFileName));
  OpenItemFile();
  EXPECT_EQ(CountItems(), 0);
  EXPECT_FALSE(ReadItem(1));
  CloseItemFile();
  EXPECT_TRUE(fs::exists(kItemFileName));
  EXPECT_EQ(fs::file_size(kItemFileName), 0u);
}

TEST_F(ItemFileTest, PartialTailIsNotAnItem) {
  Store({Sample(1, "a"), Sample(2, "b")});
  { std::ofstream(kItemFileName, std::ios::binary | std::ios::app) << std::string(400, 'z'); }
  OpenItemFile();
  EXPECT_EQ(CountItems(), 2);
  ASSERT_TRUE(ReadItem(2));
  EXPECT_FALSE(ReadItem(3));

  // A new item goes over the tail, and writing beyond count+1 is refused.
  WriteItem(3, Sample(3, "c"));
  EXPECT_EQ(fs::file_size(kItemFileName), 3u * 729);
  try {
    WriteItem(5, Sample(5, "e"));
    FAIL() << "record 5 of 3 was written";
  } catch (const DoorError& e) {
    EXPECT_EQ(e.code(), kErrBadRecordNumber);
  }
  EXPECT_EQ(Descriptions(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ItemFileTest, CompactionDropsOneAndClosesUp) {
  Store({Sample(1, "one"), Sample(2, "two"), Sample(3, "three"), Sample(4, "four"),
         Sample(5, "five")});
  std::vector<std::string> droppedOnes;
  CompactItems([](const ItemRecord& r) { return r.endDay != 3; },
               [&](const ItemRecord& r) { droppedOnes.push_back(r.shortDescription.Trimmed()); });
  EXPECT_TRUE(ItemFileOpen());
  EXPECT_EQ(droppedOnes, std::vector<std::string>{"three"});
  EXPECT_EQ(Descriptions(), (std::vector<std::string>{"one", "two", "four", "five"}));
  EXPECT_FALSE(fs::exists(kCompactFileName));
}

// Rule (2): a leftover temporary file is never appended to, and a partial tail
// is not carried into the compacted file.
TEST_F(ItemFileTest, CompactionStartsFromEmptyAndDropsPartialTail) {
  Store({Sample(1, "one"), Sample(2, "two")});
  { std::ofstream(kItemFileName, std::ios::binary | std::ios::app) << std::string(100, 'z'); }
  PutFile(kCompactFileName, Encoded(Sample(9, "stale")) + Encoded(Sample(9, "stale")));
  CompactItems([](const ItemRecord& r) { return r.endDay != 1; });
  EXPECT_EQ(FileBytes(kItemFileName), Encoded(Sample(2, "two")));
}

// Rule (5): nothing dropped leaves the very same file in place.
TEST_F(ItemFileTest, CompactionKeepingEverythingLeavesFileAlone) {
  Store({Sample(1, "one"), Sample(2, "two")});
  struct stat before {}, after {};
  ::stat(kItemFileName, &before);
  CompactItems([](const ItemRecord&) { return true; });
  ::stat(kItemFileName, &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(Descriptions(), (std::vector<std::string>{"one", "two"}));
}

// A large file of records with end days 1..count; compaction keeps the even ones.
struct BigFile {
  std::string before, after;
  explicit BigFile(int count) {
    for (int i = 1; i <= count; ++i) {
      std::string r = Encoded(Sample(i, "item " + std::to_string(i)));
      before += r;
      if (i % 2 == 0) after += r;
    }
  }
  static bool Keep(const ItemRecord& r) { return r.endDay % 2 == 0; }
};

// Runs work in a child, killed after killAfterUs when that is not negative;
// returns its wait status. The child exits with the code of a DoorError.
template <class Work>
int InChild(Work work, int killAfterUs = -1) {
  pid_t pid = ::fork();
  if (pid == 0) {
    try {
      work();
    } catch (const DoorError& e) {
      ::_exit(e.code());
    }
    ::_exit(0);
  }
  if (killAfterUs >= 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs));
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

void CompactBigFile() { CompactItems(BigFile::Keep); }

// Microseconds that work takes in a child.
template <class Work>
int64_t TimeInChild(Work work) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(InChild(work), 0);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start).count();
}

// Rules (1) to (4): a compaction killed at any moment leaves the old file or
// the new one, whole.
TEST_F(ItemFileTest, KilledCompactionLeavesOldOrNewFileWhole) {
  BigFile big(20000);
  PutFile(kItemFileName, big.before);
  int64_t took = TimeInChild(CompactBigFile);
  ASSERT_EQ(FileBytes(kItemFileName), big.after);

  int sawOld = 0, sawNew = 0;
  for (int i = 0; i < 50; ++i) {
    PutFile(kItemFileName, big.before);
    InChild(CompactBigFile, static_cast<int>(took * i / 30));
    std::string now = FileBytes(kItemFileName);
    if (now == big.before) ++sawOld;
    else if (now == big.after) ++sawNew;
    else FAIL() << "kill " << i << " left " << now.size() << " bytes that are neither file";
  }
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

TEST_F(ItemFileTest, FullDiskDuringCompactionLosesNothing) {
  BigFile big(2000);
  PutFile(kItemFileName, big.before);
  int status = InChild([] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100 * 729, 100 * 729};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    CompactBigFile();
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kErrDiskFull);
  EXPECT_EQ(FileBytes(kItemFileName), big.before);
  EXPECT_FALSE(fs::exists(kCompactFileName));
}

// Rule (3): a closing killed at any moment may repeat a message but never
// loses one: every item gone from the file has its message on disk.
TEST_F(ItemFileTest, KilledClosingNeverLosesAMessage) {
  const int32_t today = TodayDayNumber();
  std::vector<ItemRecord> items;
  for (int i = 1; i <= 2000; ++i) items.push_back(Sample(today + i % 2, "x"));  // half end today
  auto messages = [] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(".")) n += e.path().extension() == ".MSG";
    return n;
  };
  Store(items);
  int64_t took = TimeInChild(CloseExpiredAuctions);
  ASSERT_EQ(StoredItems().size(), 1000u);
  ASSERT_EQ(messages(), 1000);

  int sawNew = 0;
  // The kills run from the start to three times the measured closing, so on a
  // loaded machine some still fall after the replacement.
  for (int i = 0; i < 24; ++i) {
    for (const auto& e : fs::directory_iterator("."))
      if (e.path().extension() == ".MSG") fs::remove(e.path());
    Store(items);
    InChild(CloseExpiredAuctions, static_cast<int>(took * i / 8));
    std::size_t left = StoredItems().size();
    ASSERT_TRUE(left == 2000 || left == 1000) << left;
    if (left == 1000) {
      ++sawNew;
      EXPECT_EQ(messages(), 1000) << "kill " << i;
    }
  }
  EXPECT_GT(sawNew, 0);
}

}  // namespace
}  // namespace lotmara
