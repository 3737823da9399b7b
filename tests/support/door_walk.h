// The walk from start-up to the main menu that most scenarios begin with.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "e2e/screen_checks.h"
#include "support/pty_door.h"

namespace lotmara::testing {

inline constexpr int kDoorWaitMs = 20000;  // generous: the start-up waits seconds
inline constexpr int kDoorQuietMs = 300;   // no output for this long: drawn whole

// Presses Enter through the opening screen and the disclaimer, on the
// caller's line or (onLine false) at the sysop's keyboard, until the main
// menu stands on that side's screen.
inline void WalkToMainMenu(PtyDoor& door, bool onLine, const std::string& board) {
  VtermScreen& screen = onLine ? door.LineScreen() : door.Console();
  auto press = [&] { onLine ? door.SendLine("\r") : door.SendConsole("\r"); };
  ASSERT_TRUE(door.WaitFor([&] { return screen.Contains("to Continue"); }, kDoorWaitMs))
      << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs)) << door.Describe();
  press();
  ASSERT_TRUE(door.WaitFor([&] {
    return screen.Contains("   either expressed or implied.") && screen.Contains("to Continue");
  }, kDoorWaitMs)) << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs)) << door.Describe();
  press();
  ASSERT_TRUE(door.WaitFor([&] { return MenuShown(screen, board); }, kDoorWaitMs))
      << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs)) << door.Describe();
}

// Chooses Quit at the main menu and waits for the door to end; its exit code.
inline std::optional<int> QuitFromMainMenu(PtyDoor& door, bool onLine, const std::string& board) {
  onLine ? door.SendLine("6") : door.SendConsole("6");
  VtermScreen& screen = onLine ? door.LineScreen() : door.Console();
  const std::string bye = onLine ? "Please wait while " + board + " reloads." : "Returning you to DOS";
  EXPECT_TRUE(door.WaitFor([&] { return screen.Contains(bye); }, kDoorWaitMs)) << door.Describe();
  return door.WaitExit(kDoorWaitMs);
}

}  // namespace lotmara::testing
