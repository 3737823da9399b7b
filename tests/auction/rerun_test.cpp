// A closing stopped part of the way and run again: each message, notice and
// history entry once, whatever was written before the stop, a bid that came
// in between, or two items alike in every field.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "auction/campaigns.h"
#include "auction/closing_journal.h"
#include "auction/history.h"
#include "auction/item_file.h"
#include "auction/items.h"
#include "auction/notices.h"
#include "auction/screens.h"
#include "auction/settings.h"
#include "records/caller_info.h"
#include "support/fakes.h"
#include "system/file_ops.h"

namespace lotmara {
namespace {

using namespace lotmara::testing;
namespace fs = std::filesystem;

class RerunTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ConnectCaller(false);
    Settings().bidderNotices = true;
  }
  void TearDown() override {
    Ops() = SystemFileOps();
    CloseItemFile();
    DoorTest::TearDown();
  }
  // The contents of the files with the extension, sorted.
  static std::vector<std::string> Files(const std::string& extension) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator("."))
      if (e.path().extension() == extension) out.push_back(FileBytes(e.path().string()));
    std::sort(out.begin(), out.end());
    return out;
  }
  const int32_t today = 2461397;  // the fixture's clock
};

std::string Base(const char* path) {
  const std::string p = path;
  return p.substr(p.rfind('/') + 1);
}

// Where a closing is stopped: a kill (the process ends on the spot) at one of
// the file calls.
struct Stop {
  const char* name;
  void (*install)();
  bool itemsGone;  // the item file was replaced before the stop
};

const Stop kStops[] = {
    {"after the first message is named",
     [] {
       Ops().link = [](const char* from, const char* to) {
         const int r = SystemFileOps().link(from, to);
         if (r == 0 && MessageNumberOf(Base(to)) != 0) ::_exit(9);
         return r;
       };
     },
     false},
    {"after the history, before the item file is replaced",
     [] {
       Ops().rename = [](const char* from, const char* to) {
         if (Base(to) == kItemFileName) ::_exit(9);
         return SystemFileOps().rename(from, to);
       };
     },
     false},
    {"after the item file is replaced, before the journal goes",
     [] {
       Ops().unlink = [](const char* path) {
         if (Base(path) == kJournalFileName) ::_exit(9);
         return SystemFileOps().unlink(path);
       };
     },
     true},
};

TEST_F(RerunTest, AClosingKilledAndRunAgainWritesEachFileOnce) {
  ItemRecord lamp = Sample(today, "lamp");
  lamp.highBid = 30;
  lamp.highBidder = "Bea Bidder";
  const ItemRecord chair = Sample(today - 1, "chair");  // twice, alike in every field
  const ItemRecord vase = Sample(today + 2, "vase");
  for (const Stop& stop : kStops) {
    for (bool bidMeanwhile : {false, true}) {
      if (bidMeanwhile && stop.itemsGone) continue;
      SCOPED_TRACE(std::string(stop.name) + (bidMeanwhile ? ", a bid meanwhile" : ""));
      CloseItemFile();
      for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
      Store({lamp, chair, vase, chair});
      const int status = campaign::InChild([&] {
        stop.install();
        CloseExpiredAuctions();
      });
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "not stopped: " << status;
      ASSERT_TRUE(fs::exists(kJournalFileName));
      EXPECT_EQ(StoredItems().size(), stop.itemsGone ? 1u : 4u);

      ItemRecord sold = lamp;
      if (bidMeanwhile) {
        OpenItemFile();
        int n = 1;
        const ItemUpdate update = UpdateItem(n, ItemIdentity::Of(lamp), [](ItemRecord& r) {
          r.secondBid = r.highBid;
          r.secondBidder = r.highBidder;
          r.highBid = 45;
          r.highBidder = "Cy Late";
          return true;
        });
        ASSERT_EQ(update.result, UpdateResult::kWritten);
        sold = update.item;
        CloseItemFile();
      }
      // Until a closing finishes the journal, what it names is not shown.
      if (!stop.itemsGone) {
        Caller().fullName = "Ann Seller";
        Type("\r\r\r");
        CheckMessages();
        Caller().fullName = "Bea Bidder";
        ShowNotices();
        EXPECT_EQ(TakeSent().find("Bidder"), std::string::npos) << "shown before its closing finished";
        line->incoming.clear();
      }

      const ClosingOutcome rerun = CloseExpiredAuctions();
      EXPECT_EQ(rerun.closed, stop.itemsGone ? 0 : 3);
      EXPECT_FALSE(fs::exists(kJournalFileName));
      ASSERT_EQ(StoredItems().size(), 1u);
      const std::string soldMessage =
          bidMeanwhile ? MessageOf({"Ann Seller", "Cy Late", "lamp", " 45", "Cy Late", "", "", "",
                                    " 30", "Bea Bidder", "", "", ""})
                       : MessageOf({"Ann Seller", "Bea Bidder", "lamp", " 30", "Bea Bidder", "", "",
                                    "", " 0", "NONE", "", "", ""});
      const std::string chairMessage = MessageOf(
          {"Ann Seller", "NONE", "chair", " 0", "NONE", "", "", "", " 0", "NONE", "", "", ""});
      std::vector<std::string> messages = {soldMessage, chairMessage, chairMessage};
      std::sort(messages.begin(), messages.end());
      EXPECT_EQ(Files(".MSG"), messages);
      const std::string winner = sold.highBidder.Trimmed();
      EXPECT_EQ(Files(".NTC"), std::vector<std::string>{NoticeText(NoticeKind::kWon, winner, sold)});
      int repeats = 0;
      const std::vector<HistoryEntry> history = ReadHistory(&repeats);
      ASSERT_EQ(history.size(), 3u);
      EXPECT_EQ(history[0].item, sold);
      EXPECT_EQ(history[1].item, chair);
      EXPECT_EQ(history[2].item, chair);

      // Now they are shown, each once, and gone.
      Caller().fullName = "Ann Seller";
      Type("\r\r\r");
      RunScreen(CheckMessages);
      EXPECT_EQ(Occurrences(Plain(TakeSent()), "This Message will be deleted"), 3);
      EXPECT_TRUE(Files(".MSG").empty());
    }
  }
}

// A failed file call anywhere in a closing, then the next start-up: each
// message exactly once, however far the failed one got.
TEST_F(RerunTest, AClosingThatFailedAndRunAgainWritesEachMessageOnce) {
  std::vector<ItemRecord> items;
  for (int i = 0; i < 6; ++i) {
    items.push_back(Sample(i % 2 ? today : today + 1, "item " + std::to_string(i)));
    items.back().highBid = static_cast<int16_t>(i);
    items.back().highBidder = "Bidder " + std::to_string(i);
  }
  items.push_back(items[1]);  // alike in every field
  std::vector<std::string> owed;
  for (const ItemRecord& r : items)
    if (r.endDay <= today) owed.push_back(MessageFor(r));
  std::sort(owed.begin(), owed.end());
  int counts[std::size(kAllCalls)] = {};
  {
    Store(items);
    { AuctionLock warm(LockMode::kShared); }
    FaultPlan none(Call::kOpen, 0, 0);
    CloseExpiredAuctions();
    for (Call c : kAllCalls) counts[static_cast<int>(c)] = none.Count(c);
  }
  for (Call c : kAllCalls) {
    for (int nth = 1; nth <= counts[static_cast<int>(c)]; ++nth) {
      SCOPED_TRACE(std::string(CallName(c)) + " #" + std::to_string(nth));
      CloseItemFile();
      for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
      Store(items);
      {
        FaultPlan plan(c, nth, EIO);
        try {
          CloseExpiredAuctions();
        } catch (const DoorError&) {
        }
      }
      CloseItemFile();
      CloseExpiredAuctions();  // the next start-up
      CloseItemFile();
      EXPECT_EQ(StoredItems().size(), 3u);
      EXPECT_EQ(Files(".MSG"), owed);
      EXPECT_EQ(Files(".NTC").size(), owed.size());
      EXPECT_EQ(ReadHistory().size(), owed.size());
      EXPECT_FALSE(fs::exists(kJournalFileName));
    }
  }
}

// A deletion after a closing that stopped before the item file was replaced
// (its message written and journaled, the item still in the file): the
// closing is finished first, so the item ends once, closed with its message,
// not also removed with the message left behind.
TEST_F(RerunTest, ADeletionFinishesAClosingLeftUnfinishedFirst) {
  ItemRecord expired = Sample(today, "old lamp");
  expired.highBid = 5;
  expired.highBidder = "Bidder 5";
  const ItemRecord open = Sample(today + 1, "new lamp");
  Store({expired, open});
  {
    FaultPlan plan(Call::kRename, 1, EIO);  // the item file's replacement
    try {
      CloseExpiredAuctions();
    } catch (const DoorError&) {
    }
  }
  CloseItemFile();
  ASSERT_TRUE(fs::exists(kJournalFileName));
  ASSERT_EQ(Files(".MSG").size(), 1u);
  ASSERT_EQ(StoredItems().size(), 2u);
  ASSERT_TRUE(ClosingLeftUnfinished());

  DeleteItem(1, expired);
  CloseItemFile();
  const std::vector<ItemRecord> left = StoredItems();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].shortDescription.Trimmed(), "new lamp");
  EXPECT_EQ(Files(".MSG"), std::vector<std::string>{MessageFor(expired)});
  EXPECT_FALSE(fs::exists(kJournalFileName));
  EXPECT_EQ(ReadHistory().size(), 1u) << "closed, not also removed";
}

}  // namespace
}  // namespace lotmara
