// A caller flooding a free-text prompt: an endless telnet subnegotiation is
// never typed, and a flood of keys gives an answer cut at its field's width.
// (bench/prompt_keys shows the cost of 400,000 keys.)
#include <gtest/gtest.h>

#include <string>

#include "support/caller_session.h"
#include "support/door_walk.h"
#include "support/door_files.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

// Drives one remote session over the device line: walk to the main menu, open the item prompt,
// flood it, then finish the entry and read the record back from auction.dat. The steps share one
// door, so each waits for the output of the one before.
constexpr const char* kBoard = "Test Board";
constexpr char IAC = '\xFF', SB = '\xFA', SE = '\xF0', TTYPE = 24;

TEST(FloodTest, EndlessSubnegotiationEchoesNothingAndKeysStopAtTheFieldWidth) {
  PtyDoor door;
  WriteDoorSysFiles(door);
  PtyDoor::Launch launch = DoorOnLine();
  launch.env = {"LOTMARA_TELNET=on"};
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  ASSERT_NO_FATAL_FAILURE(WalkToMainMenu(door, true, kBoard));
  door.SendLine("3");
  ASSERT_TRUE(door.WaitForLine("Of Item For Bid :", kDoorWaitMs)) << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs)) << door.Describe();

  size_t mark = door.LineBytes().size();
  door.SendLine(std::string{IAC, SB, TTYPE} + std::string(200000, 'x'));
  ASSERT_TRUE(door.WaitQuiet(1000, kDoorWaitMs)) << door.Describe();
  EXPECT_EQ(door.LineBytes().substr(mark), "") << "nothing of the subnegotiation is echoed";

  door.SendLine(std::string{IAC, SE});
  for (int i = 0; i < 10; ++i) door.SendLine(std::string(4000, 'k'));  // each within its own deadline
  door.SendLine("\r");
  ASSERT_TRUE(door.WaitFor([&] {
    return door.LineBytes().find("MINIMUM Bid", mark) != std::string::npos;
  }, 120000)) << door.Describe();
  const std::string echoed = door.LineBytes().substr(mark);
  EXPECT_EQ(echoed.find('x'), std::string::npos);
  for (const char* answer : {"0\r", "3\r", "/q\r", "S\r"}) door.SendLine(answer);
  ASSERT_TRUE(door.WaitFor([&] {
    return door.ReadFile("auction.dat").size() == 729;
  }, kDoorWaitMs)) << door.Describe();
  EXPECT_EQ(door.ReadFile("auction.dat").substr(58, 60), std::string(60, 'k'));
  ASSERT_TRUE(door.WaitFor([&] { return MenuShown(door.LineScreen(), kBoard); }, kDoorWaitMs))
      << door.Describe();
  EXPECT_EQ(QuitFromMainMenu(door, true, kBoard), 0);
}

}  // namespace
}  // namespace lotmara::testing
