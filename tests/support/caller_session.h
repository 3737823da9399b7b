// The start most end-to-end scenarios share: the door's directory (the pty
// door's fresh one) with a configuration naming DOOR.SYS and the board and
// the caller's DOOR.SYS, the built door started there on a pty line beside
// its pty console, and the caller typing on that line.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "support/door_files.h"
#include "support/door_walk.h"
#include "support/pty_door.h"

namespace lotmara::testing {

inline constexpr const char* kTestBoard = "Test Board";

// Puts AUCTION.CFG (DOOR.SYS on the test board) and the caller's DOOR.SYS
// into the door's directory.
inline void WriteDoorSysFiles(PtyDoor& door, const std::string& doorSys = AdaDoorSys()) {
  door.WriteFile("AUCTION.CFG", DoorSysConfig(kTestBoard));
  door.WriteFile("DOOR.SYS", doorSys);
}

// The built door started with AUCTION.CFG, the caller on a pty line.
inline PtyDoor::Launch DoorOnLine(PtyDoor::LineMode line = PtyDoor::LineMode::kDevice) {
  PtyDoor::Launch launch;
  launch.program = kDoorBinary;
  launch.args = {"AUCTION.CFG"};
  launch.line = line;
  return launch;
}

// Pumps until text has arrived on the caller's line after mark and both
// screens have settled.
inline void AwaitOnLine(PtyDoor& door, std::size_t mark, std::string_view text) {
  ASSERT_TRUE(door.WaitFor([&] { return door.LineBytes().find(text, mark) != std::string::npos; },
                           kDoorWaitMs))
      << "waiting for \"" << text << "\"\n" << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs)) << door.Describe();
}

// Types keys on the caller's line and waits for the text that answers them;
// mark becomes where the answer began.
inline void TypeOnLine(PtyDoor& door, std::size_t& mark, std::string_view keys, std::string_view next) {
  mark = door.LineBytes().size();
  door.SendLine(keys);
  AwaitOnLine(door, mark, next);
}

// A caller's session on one door, typed into and read back on the line.
class CallerSessionTest : public ::testing::Test {
 protected:
  // Writes the configuration and this DOOR.SYS, then starts the door.
  void StartDoor(const std::string& doorSys = AdaDoorSys(), const PtyDoor::Launch& launch = DoorOnLine()) {
    WriteDoorSysFiles(door, doorSys);
    ASSERT_TRUE(door.Start(launch)) << door.Failure();
  }

  // Waits until text has arrived since the last keys were typed and the
  // screens have settled.
  void Await(std::string_view text) { AwaitOnLine(door, mark, text); }
  // Types keys on the caller's line and waits for the text that answers them.
  void Type(std::string_view keys, std::string_view next) { TypeOnLine(door, mark, keys, next); }
  // What the door has sent since the last keys were typed.
  std::string Since() const { return door.LineBytes().substr(mark); }

  VtermScreen& caller() { return door.LineScreen(); }

  PtyDoor door;
  std::size_t mark = 0;
};

}  // namespace lotmara::testing
