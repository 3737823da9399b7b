// The host services every layer reaches: clock, local console, keyboard, view.
#pragma once

#include <memory>
#include <string>

#include "system/clock.h"
#include "system/console.h"
#include "system/keyboard.h"

namespace lotmara {

struct Host {
  Clock* clock = nullptr;
  ConsoleModel console;
  Keyboard* keyboard = nullptr;
  ConsoleView* view = nullptr;
};

// The process's host. Starts with the system clock, no keyboard and no view;
// main installs the real ones, tests install fakes.
Host& TheHost();

// Brings the sysop's view up to date with the console model. Called before
// every blocking wait and before the program ends.
void RefreshView();

// Blocks until the line or the local keyboard has input, or ms milliseconds
// have passed; refreshes the view first.
void WaitForInput(int ms);
// Blocks until fd (when not -1) has `events`, the local keyboard has input or
// a signal asks the session to end, or ms milliseconds have passed.
void WaitForAny(int fd, short events, int ms);

// Words for the sysop's terminal once the view has closed (the view's screen
// may vanish with it): main prints them after closing the view.
std::string& FinalWords();

// Milliseconds until the next whole second of the wall clock (1-1000).
int MsToNextSecond();

}  // namespace lotmara
