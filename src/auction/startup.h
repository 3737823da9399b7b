// The door's spine: the start-up sequence, the main menu and the way out.
#pragma once

#include <string>
#include <vector>

namespace lotmara {

struct Arguments;

// The session for the arguments main read; returns the exit code.
int RunStartup(const Arguments& args);
void MainMenu();
[[noreturn]] void QuitToBbs();

// The environment report's lines, as the console shows them at start-up and
// the error log records them.
std::vector<std::string> EnvironmentReport();

}  // namespace lotmara
