// The door's spine: the start-up sequence, the main menu and the way out.
#pragma once

namespace lotmara {

// The program's entry; returns the exit code (always 0).
int RunStartup(int argc, char** argv);
void MainMenu();
[[noreturn]] void QuitToBbs();

}  // namespace lotmara
