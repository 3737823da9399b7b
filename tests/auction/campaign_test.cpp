// The campaigns: kills at random moments of the start-up closing, faults in
// every file call, a full disk, and eight nodes at once.
#include <sys/resource.h>

#include <functional>

#include "auction/items.h"
#include "campaigns.h"
#include "support/fakes.h"

namespace lotmara {
namespace {

using namespace lotmara::testing;
using namespace lotmara::campaign;

class CampaignTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // The nodes wait for each other for real: a slow build must not turn a
    // long compaction on one node into a give-up on the fake clock of another.
    clock.realLockMs = kLockGiveUpMs;
  }
  void TearDown() override {
    CloseItemFile();
    DoorTest::TearDown();
  }
};

std::string Joined(const std::vector<std::string>& faults) {
  std::string all;
  for (const std::string& f : faults) all += f + "\n";
  return all;
}

TEST_F(CampaignTest, KilledClosingLeavesTheFileWholeAndEveryMessage) {
  KillFigures f = KillCampaign(200, 2000, 20261222);
  EXPECT_TRUE(f.faults.empty()) << Joined(f.faults);
  EXPECT_EQ(f.survived, 200);
  // The kills fell both before and after the replacement, and inside the work.
  EXPECT_GT(f.sawBefore, 0);
  EXPECT_GT(f.sawAfter, 0);
  EXPECT_GT(f.killedMidway, 50);
}


TEST_F(CampaignTest, EightNodesAtOnceLoseNoItemAndNoBid) {
  NodeFigures f = NodesCampaign(8, 130, 4242);
  EXPECT_TRUE(f.faults.empty()) << Joined(f.faults);
  EXPECT_GE(f.operations, 1000);
  // Every kind of operation happened, and enough of them to collide.
  EXPECT_GT(f.bidsAccepted, 200);
  EXPECT_GT(f.listings, 100);
  EXPECT_GT(f.deletions, 50);
  EXPECT_GT(f.startups, 100);
}

// The operations that change the files, each from a fixed start.
struct Operation {
  const char* name;
  std::function<void()> run;
};

// Every file call of every changing operation, failed in turn with EIO and
// with ENOSPC: the failure arrives as a DoorError with the errno's code (or
// the operation did its whole work), the item file is the old or the new one,
// whole, no message is lost or half written, and the next start-up finishes.
TEST_F(CampaignTest, EveryFailedFileCallLosesNothing) {
  const int32_t today = TodayDayNumber();
  std::vector<ItemRecord> items;
  for (int i = 1; i <= 40; ++i) {
    ItemRecord r = Sample(i % 5 == 0 ? today : today + 3, "item " + std::to_string(i));
    r.highBid = static_cast<int16_t>(i);
    items.push_back(r);
  }
  std::set<std::string> owed;  // the messages of the items that close
  for (const ItemRecord& r : items)
    if (r.endDay <= today) owed.insert(MessageFor(r));
  const Operation operations[] = {
      {"closing", [] { CloseExpiredAuctions(); }},
      {"bid", [&] {
         int n = 2;
         UpdateItem(n, ItemIdentity::Of(items[1]), [](ItemRecord& r) {
           r.highBid = 99;
           return true;
         });
       }},
      {"listing", [&] {
         AppendItem(Sample(today + 9, "new"));
       }},
      {"deletion", [&] { RemoveItem(7, ItemIdentity::Of(items[6])); }},
  };
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.name);
    auto fresh = [&] {
      CloseItemFile();
      RemoveMessages();
      Store(items);
    };
    fresh();
    // The lock file stays open once opened: it is, before the calls are counted.
    { AuctionLock warm(LockMode::kShared); }
    const std::string before = FileBytes(kItemFileName);
    int counts[std::size(kAllCalls)] = {};
    {
      FaultPlan none(Call::kOpen, 0, 0);
      op.run();
      for (Call c : kAllCalls) counts[static_cast<int>(c)] = none.Count(c);
    }
    CloseItemFile();
    const std::string after = FileBytes(kItemFileName);
    ASSERT_NE(before, after);
    for (Call c : kAllCalls) {
      for (int nth = 1; nth <= counts[static_cast<int>(c)]; ++nth) {
        for (int err : {EIO, ENOSPC}) {
          SCOPED_TRACE(std::string(CallName(c)) + " #" + std::to_string(nth) + " " + std::strerror(err));
          fresh();
          int code = 0;
          {
            FaultPlan plan(c, nth, err);
            try {
              op.run();
            } catch (const DoorError& e) {
              code = e.code();
            }
            ASSERT_TRUE(plan.Fired());
          }
          CloseItemFile();
          const std::string now = FileBytes(kItemFileName);
          EXPECT_TRUE(now == before || now == after) << now.size() << " bytes";
          if (code == 0) {
            EXPECT_EQ(now, after) << "a failure reported as success";
            // Only closing a descriptor whose data is synced (or was only
            // read) may fail unreported.
            EXPECT_EQ(c, Call::kClose);
          } else {
            EXPECT_EQ(code, DoorCodeForErrno(err));
          }
          EXPECT_FALSE(fs::exists(kCompactFileName));
          std::set<std::string> present;
          for (const std::string& m : Messages()) {
            EXPECT_EQ(owed.count(m), 1u) << "half a message: " << m;
            present.insert(m);
          }
          if (now == after && op.name == std::string("closing")) {
            EXPECT_EQ(present, owed);
          }
        }
      }
    }
  }
}

// A disk that fills up while the temporary file or a message is written.
TEST_F(CampaignTest, FullDiskDuringClosingLosesNothing) {
  const int32_t today = TodayDayNumber();
  std::vector<ItemRecord> items;
  for (int i = 1; i <= 300; ++i) items.push_back(Sample(i % 3 ? today + 2 : today, "item " + std::to_string(i)));
  for (rlim_t limit : {rlim_t{100 * 729}, rlim_t{300}}) {
    SCOPED_TRACE(limit);
    RemoveMessages();
    Store(items);
    const std::string before = FileBytes(kItemFileName);
    int status = InChild([limit] {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit lim{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      CloseExpiredAuctions();
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kErrDiskFull);
    EXPECT_EQ(FileBytes(kItemFileName), before);
    EXPECT_FALSE(fs::exists(kCompactFileName));
    for (const std::string& m : Messages()) EXPECT_EQ(m.size(), MessageFor(items[2]).size()) << "half a message";
  }
}

}  // namespace
}  // namespace lotmara
