// The sysop's function keys, chat and shell.
#pragma once

#include <string>

#include "screen/video.h"

namespace lotmara {

// Serves a local key by its lastKeyCode; ignores keys with no sysop meaning.
void ServeSysopKey(int keyCode);
void SysopChat();
void SysopShell();
void ReplayScreen(const ScreenBuffer& buffer);
void ToggleLocalDisplay();

// The terminal the sysop's shell runs on (the controlling terminal unless a
// test names another).
void SetShellTerminal(const std::string& path);

}  // namespace lotmara
