// The history of ended auctions: one entry per ending, durable before the item
// leaves the file, repeats recognisable, damaged lines skipped.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "auction/campaigns.h"
#include "system/file_ops.h"
#include "auction/history.h"
#include "auction/item_file.h"
#include "auction/item_json.h"
#include "auction/items.h"
#include "auction/screens.h"
#include "support/fakes.h"

namespace lotmara {
namespace {

using namespace lotmara::testing;
using campaign::InChild;
using campaign::RemoveMessages;

class HistoryTest : public DoorTest {
 protected:
  void TearDown() override {
    Ops() = SystemFileOps();
    CloseItemFile();
    DoorTest::TearDown();
  }
  const int32_t today = 2461397;  // the fixture's clock: 2026-12-22
};

ItemRecord Sold(int32_t endDay, const std::string& description) {
  ItemRecord r = Sample(endDay, description);
  r.highBid = 40;
  r.highBidder = "Bea Bidder";
  return r;
}

TEST_F(HistoryTest, ClosingRecordsEachClosedItemOnceAsSoldOrUnsold) {
  Store({Sold(today, "lamp"), Sample(today + 3, "kept"), Sample(today - 1, "vase")});
  EXPECT_EQ(CloseExpiredAuctions().closed, 2);
  EXPECT_EQ(CloseExpiredAuctions().closed, 0);
  int repeats = -1, damaged = -1;
  std::vector<HistoryEntry> h = ReadHistory(&repeats, &damaged);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(repeats, 0);
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(h[0].item, Sold(today, "lamp"));
  EXPECT_EQ(h[0].how, HistoryEnd::kSold);
  EXPECT_EQ(h[0].endedDay, today);
  EXPECT_EQ(h[1].item.shortDescription.Trimmed(), "vase");
  EXPECT_EQ(h[1].how, HistoryEnd::kUnsold);
  EXPECT_EQ(StoredItems().size(), 1u);
}

TEST_F(HistoryTest, RepeatsShareAKeyAndDamagedLinesAreSkipped) {
  HistoryBatch batch;
  ItemRecord pc = Sold(today, "caf\x82 \"lamp\"");  // code page 437 e-acute
  batch.Add(pc, HistoryEnd::kSold, today);
  batch.Add(Sample(today, "vase"), HistoryEnd::kUnsold, today);
  batch.Add(pc, HistoryEnd::kSold, today);  // a closing repeated after a crash
  batch.Commit();
  std::string file = FileBytes(kHistoryFileName);
  PutFile(kHistoryFileName, file + file + "not json\n" + "{\"key\":\"x\",\"endedDay\":1.5e300}\n" +
                                file.substr(0, 40));  // a line cut short by a crash
  int repeats = 0, damaged = 0;
  std::vector<HistoryEntry> h = ReadHistory(&repeats, &damaged);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].item, pc);  // the code page 437 text comes back byte for byte
  EXPECT_EQ(repeats, 4);     // one in the batch, three in the copy
  EXPECT_EQ(damaged, 3);
  EXPECT_EQ(h[0].key, HistoryKey(pc, HistoryEnd::kSold));
  EXPECT_NE(h[0].key, HistoryKey(pc, HistoryEnd::kRemoved));
}

// Regression: two listings alike in seller, description, listing and end day
// (here in every field) shared one key, and the history showed one sale.
TEST_F(HistoryTest, TwoListingsAlikeInEveryFieldAreTwoSales) {
  Store({Sold(today, "lamp"), Sold(today, "lamp"), Sample(today + 3, "kept")});
  EXPECT_EQ(CloseExpiredAuctions().closed, 2);
  Store({Sold(today, "lamp")});  // a third, closed on its own later
  std::filesystem::remove("1.MSG");
  EXPECT_EQ(CloseExpiredAuctions().closed, 1);
  int repeats = -1;
  const std::vector<HistoryEntry> h = ReadHistory(&repeats);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(repeats, 0);
  EXPECT_NE(h[0].key, h[1].key);
  for (const HistoryEntry& e : h) EXPECT_EQ(e.item, Sold(today, "lamp"));
}

// Regression: an append after a last line cut without its end (a power loss)
// ran on from it, and the reader lost the new entry with the cut one.
TEST_F(HistoryTest, AnEntryAppendedAfterACutLineStartsItsOwnLine) {
  HistoryBatch first;
  first.Add(Sample(today, "old"), HistoryEnd::kUnsold, today);
  first.Add(Sample(today, "cut"), HistoryEnd::kUnsold, today);
  first.Commit();
  const std::string whole = FileBytes(kHistoryFileName);
  const std::string cut = whole.substr(0, whole.size() - 30);  // the power went mid-line
  PutFile(kHistoryFileName, cut);
  Store({Sold(today, "lamp")});
  CloseExpiredAuctions();
  EXPECT_EQ(FileBytes(kHistoryFileName).substr(0, cut.size() + 1), cut + "\n");
  // What an older door left: the next entry run on from the cut line.
  const std::string runOn = FileBytes(kHistoryFileName).erase(cut.size(), 1);
  for (const std::string& file : {FileBytes(kHistoryFileName), runOn}) {
    PutFile(kHistoryFileName, file);
    int damaged = 0;
    const std::vector<HistoryEntry> h = ReadHistory(nullptr, &damaged);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].item.shortDescription.Trimmed(), "old");
    EXPECT_EQ(h[1].item, Sold(today, "lamp"));
    EXPECT_EQ(damaged, 1) << "only the cut line is skipped";
  }
}

TEST_F(HistoryTest, AFailedAppendLeavesTheFileAsItWasAndTheItemsInPlace) {
  HistoryBatch first;
  first.Add(Sample(today, "old"), HistoryEnd::kUnsold, today);
  first.Commit();
  const std::string before = FileBytes(kHistoryFileName);
  Store({Sold(today, "lamp"), Sample(today, "vase")});
  const std::string items = FileBytes(kItemFileName);
  // The disk fills after the first few bytes of the write.
  Ops().write = [](int fd, const void* buf, std::size_t size) -> ssize_t {
    static bool once = false;
    if (!once) {
      once = true;
      return ::write(fd, buf, size < 10 ? size : 10);
    }
    errno = ENOSPC;
    return -1;
  };
  EXPECT_THROW(CloseExpiredAuctions(), DoorError);
  Ops() = SystemFileOps();
  EXPECT_EQ(FileBytes(kHistoryFileName), before);
  EXPECT_EQ(FileBytes(kItemFileName), items);
}

// A FIFO planted as the history, with nobody reading it: the closing is
// refused at once (it holds the exclusive lock, so a wait would stop every
// node), and the items stay for a later closing.
TEST_F(HistoryTest, APlantedFifoAsTheHistoryRefusesTheClosingWithoutWaiting) {
  Store({Sold(today, "lamp"), Sample(today + 3, "kept")});
  const std::string items = FileBytes(kItemFileName);
  ASSERT_EQ(::mkfifo(kHistoryFileName, 0666), 0);
  const int status = InChild([] { CloseExpiredAuctions(); });
  ASSERT_TRUE(WIFEXITED(status)) << "the closing waited on the FIFO";
  EXPECT_EQ(WEXITSTATUS(status), kErrDeviceUnavailable);
  EXPECT_EQ(FileBytes(kItemFileName), items);
  EXPECT_TRUE(campaign::Messages().empty());
}

// Killed at any moment of a closing, then closed again by the next start-up:
// every closed item has its entry, and only repeats are ever added.
TEST_F(HistoryTest, KilledClosingNeverLosesAnEntry) {
  std::vector<ItemRecord> items;
  for (int i = 0; i < 300; ++i) items.push_back(Sample(today - (i % 2), "item " + std::to_string(i)));
  for (int run = 0; run < 12; ++run) {
    Store(items);
    std::remove(kHistoryFileName);
    RemoveMessages();
    InChild([] { CloseExpiredAuctions(); }, run * 700);
    CloseExpiredAuctions();  // the next start-up
    int repeats = 0, damaged = 0;
    std::vector<HistoryEntry> h = ReadHistory(&repeats, &damaged);
    ASSERT_EQ(h.size(), items.size()) << "run " << run;
    EXPECT_TRUE(StoredItems().empty());
    EXPECT_LE(damaged, 1) << "only the line a kill cut short";
  }
}

// The stored form of an entry, byte for byte: fields in their order, texts
// escaped, code page 437 as UTF-8, the optional fields only when set.
TEST_F(HistoryTest, AnEntryIsStoredAsOneLineOfTheseBytes) {
  HistoryEntry e;
  e.endedDay = today;
  e.how = HistoryEnd::kRemoved;
  e.reason = "a \"fake\"\tlot\x01";
  e.item = Sold(today, "brass lamp \x9b\x01 \"x\" \\");
  e.item.highBidderPhone = "555-0100";
  e.home = "Far Board";
  e.key = "00000000000005ee";
  EXPECT_EQ(HistoryEntryJson(e), R"({"key":"00000000000005ee","endedDay":2461397,"endedDate":"2026-12-22","how":"removed","reason":"a \"fake\"\tlot\u0001","item":{"startDay":2449354,"startDate":"1994-01-01","endDay":2461397,"endDate":"2026-12-22","seller":"Ann Seller","shortDescription":"brass lamp ¢☺ \"x\" \\","minimumBid":0,"longDescription1":"","longDescription2":"","longDescription3":"","highBid":40,"highBidder":"Bea Bidder","highBidderAddress":"","highBidderCityStateZip":"","highBidderPhone":"555-0100","secondBid":0,"secondBidder":"NONE","secondBidderAddress":"","secondBidderCityStateZip":"","secondBidderPhone":""},"home":"Far Board"})");
  e.reason.clear();
  e.home.clear();
  e.key.clear();
  e.how = HistoryEnd::kSold;
  EXPECT_EQ(HistoryEntryJson(e), R"({"key":"affb4a8732ea27bc","endedDay":2461397,"endedDate":"2026-12-22","how":"sold","item":{"startDay":2449354,"startDate":"1994-01-01","endDay":2461397,"endDate":"2026-12-22","seller":"Ann Seller","shortDescription":"brass lamp ¢☺ \"x\" \\","minimumBid":0,"longDescription1":"","longDescription2":"","longDescription3":"","highBid":40,"highBidder":"Bea Bidder","highBidderAddress":"","highBidderCityStateZip":"","highBidderPhone":"555-0100","secondBid":0,"secondBidder":"NONE","secondBidderAddress":"","secondBidderCityStateZip":"","secondBidderPhone":""}})");
}

// The history's own writer against the JSON library's, on texts that need
// every kind of escape, code page 437's high half and bytes that are not UTF-8.
TEST_F(HistoryTest, TheHistoryWriterAgreesWithTheJsonLibraryOnEveryText) {
  std::string everyByte;
  for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c);
  const std::string texts[] = {"", "plain text 123", "\"quoted\" \\ back", "tab\tnew\nline\x7f",
                               everyByte, "\xc3\xa9 \xe2\x98\xba", "\xc3 \xff\xfe cut \xe2\x98"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    std::string ours;
    AppendJsonString(text, ours);
    EXPECT_EQ(ours, Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
    ItemRecord item = Sold(today, text.substr(0, 60));
    item.seller = text.substr(0, 50);
    item.highBidderAddress = text.size() > 50 ? text.substr(50, 50) : text;
    item.highBid = -7;
    ours.clear();
    AppendItemJson(item, ours);
    EXPECT_EQ(ours, ItemToJson(item).dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

}  // namespace
}  // namespace lotmara
