// The pause for Enter and the display of prepared text and ANSI files.
#pragma once

#include <string>

namespace lotmara {

// Waits for Enter on either side; returns the keys typed before it, which
// were not shown.
std::string PressEnter();
// path is trimmed in place.
void ShowFile(std::string& path, int pauseMode, int nonStop);

}  // namespace lotmara
