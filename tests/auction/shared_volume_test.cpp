// The door's directory shared by two machines: two mounts of one shared
// volume, each behaving as a machine of its own (the two FUSE mounts of the
// GlusterFS volume that scripts/gluster.sh sets up, or a sysop's own two
// mounts). Without them (LOTMARA_SHARED_A and _B unset) the tests skip; the
// lost machine needs the second mount's client process (LOTMARA_SHARED_PID_B).
#include <cstdlib>
#include <filesystem>
#include <string>

#include "auction/items.h"
#include "campaigns.h"
#include "support/fakes.h"

namespace lotmara {
namespace {

using namespace lotmara::testing;
using namespace lotmara::campaign;

std::string Joined(const std::vector<std::string>& faults) {
  std::string all;
  for (std::size_t i = 0; i < faults.size() && i < 20; ++i) all += faults[i] + "\n";
  return all;
}

class SharedVolumeTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    const char* a = std::getenv("LOTMARA_SHARED_A");
    const char* b = std::getenv("LOTMARA_SHARED_B");
    if (!a || !b) GTEST_SKIP() << "needs the two mounts of scripts/gluster.sh";
    // The same directory of the volume, as each machine sees it.
    const std::string name = std::string("door-") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    here = std::string(a) + "/" + name;
    there = std::string(b) + "/" + name;
    fs::remove_all(here);
    fs::create_directory(here);
  }
  void TearDown() override {
    CloseItemFile();
    fs::current_path(dir);
    DoorTest::TearDown();
  }
  void ExpectBothMachinesWorked(const NodeFigures& f) {
    for (const DirFigures& d : f.perDir) {
      SCOPED_TRACE(d.dir);
      EXPECT_GT(d.bidsAccepted, 20);
      EXPECT_GT(d.listings, 10);
    }
  }
  std::string here, there;
};

TEST_F(SharedVolumeTest, NodesOnTwoMachinesLoseNoItemAndNoBid) {
  NodeSetup setup;
  setup.dirs = {here, there};
  NodeFigures f = NodesCampaign(8, 130, 4242, setup);
  EXPECT_TRUE(f.faults.empty()) << Joined(f.faults);
  EXPECT_GE(f.operations, 1000);
  EXPECT_GT(f.deletions, 20);
  EXPECT_GT(f.startups, 50);
  ExpectBothMachinesWorked(f);
}

// The audit is able to see losses there: without the lock it finds them.
TEST_F(SharedVolumeTest, WithoutTheLockTheAuditFindsLosses) {
  NodeSetup setup;
  setup.dirs = {here, there};
  setup.locksOff = true;
  NodeFigures f = NodesCampaign(8, 130, 4242, setup);
  EXPECT_FALSE(f.faults.empty());
}

TEST_F(SharedVolumeTest, ClosingKilledOnOneMachineWhileTheOtherBidsLosesNothing) {
  KillFigures f = KillWhileBiddingCampaign(100, 200, 20261223, here, there);
  EXPECT_TRUE(f.faults.empty()) << Joined(f.faults);
  EXPECT_EQ(f.survived, 100);
  EXPECT_GT(f.sawBefore, 0);
  EXPECT_GT(f.sawAfter, 0);
  EXPECT_GT(f.killedMidway, 20);
  EXPECT_GT(f.bidsConfirmed, 100);
}

// Kills the file-system client of the second mount: must run last, since
// that mount is gone afterwards.
TEST_F(SharedVolumeTest, LostMachineLeavesTheOtherWorkingAndLosesNothingConfirmed) {
  const char* client = std::getenv("LOTMARA_SHARED_PID_B");
  if (!client) GTEST_SKIP() << "needs the client process of the second mount";
  NodeSetup setup;
  setup.dirs = {here, there};
  setup.realSyncs = true;
  setup.loseAfterMs = 1500;
  setup.lostClient = static_cast<pid_t>(std::atoi(client));
  NodeFigures f = NodesCampaign(8, 130, 777, setup);
  EXPECT_TRUE(f.faults.empty()) << Joined(f.faults);
  EXPECT_EQ(f.perDir[0].nodesFailed, 0);
  EXPECT_GT(f.perDir[1].nodesFailed, 0) << "the machine was lost after its nodes had finished";
  EXPECT_EQ(f.perDir[0].operations, 4 * 130);
  EXPECT_GT(f.perDir[1].bidsAccepted + f.perDir[1].listings, 0);
}

}  // namespace
}  // namespace lotmara
