// A disk that fills during the start-up's closing of expired auctions: the
// door names the file and the reason in the error log, tells the caller, goes
// on with the item file as it was, and nothing is lost.
#include <gtest/gtest.h>

#include <string>

#include "support/door_files.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

constexpr int kWaitMs = 20000;

TEST(DiskFullTest, ClosingThatCannotWriteIsLoggedAndTheItemFileSurvives) {
  PtyDoor door;
  // 600 items, every other one ending today; the compacted file needs more
  // than the 150000 bytes the door may write to one file.
  std::string items;
  const int32_t today = TodayJulianDay();
  for (int i = 0; i < 600; ++i) {
    std::string r = ItemRecordBytes("Seller " + std::to_string(i % 7), "Item " + std::to_string(i));
    if (i % 2 == 0)
      for (int b = 0; b < 4; ++b) r[4 + b] = static_cast<char>((static_cast<uint32_t>(today) >> (8 * b)) & 0xFF);
    items += r;
  }
  door.WriteFile("auction.dat", items);
  door.WriteFile("open.ans", "Opening\r\n");
  PtyDoor::Launch launch;
  launch.program = "/usr/bin/prlimit";
  launch.args = {"--fsize=150000", "--", kDoorBinary, "LOCAL"};
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  for (const char* pause : {"Opening", "either expressed or implied."}) {
    ASSERT_TRUE(door.WaitFor([&] {
      return door.Console().Contains(pause) && door.Console().Contains("to Continue");
    }, kWaitMs)) << door.Describe();
    ASSERT_TRUE(door.WaitQuiet(300, kWaitMs)) << door.Describe();
    door.SendConsole("\r");
  }
  ASSERT_TRUE(door.WaitFor([&] {
    return door.Console().Contains("Could Not Be Closed") && door.Console().Contains("to Continue");
  }, kWaitMs)) << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(300, kWaitMs)) << door.Describe();
  door.SendConsole("\r");
  ASSERT_TRUE(door.WaitForConsole("Lotmara Main Menu", kWaitMs)) << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(300, kWaitMs)) << door.Describe();
  door.SendConsole("6");
  EXPECT_EQ(door.WaitExit(kWaitMs), 0) << door.Describe();
  EXPECT_EQ(door.ReadFile("auction.dat"), items) << "the item file changed";
  const std::string log = door.ReadFile("TABRIX.ERR");
  EXPECT_NE(log.find("Tabrix: ERROR #  61  in Line"), std::string::npos) << log;
  EXPECT_NE(log.find("auction.$$$: File too large\r\n"), std::string::npos) << log;
  EXPECT_EQ(door.ReadFile("auction.$$$"), "") << "a half-written copy was left behind";
  EXPECT_EQ(door.ReadFile("1.MSG"), "") << "a message of an item still open was left";
}

}  // namespace
}  // namespace lotmara::testing
