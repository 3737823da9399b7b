// The sysop's function keys, chat and shell.
#pragma once

#include <cstdint>
#include <string>

#include "screen/video.h"

namespace lotmara {

// The codes of the sysop keys that others look for.
inline constexpr int kSysopKeyF5 = 0x3F00;
inline constexpr int kSysopKeyF8 = 0x4200;
inline constexpr int kSysopKeyF10 = 0x4400;

// Serves a local key by its lastKeyCode; ignores keys with no sysop meaning.
void ServeSysopKey(int keyCode);
void SysopChat();
void SysopShell();
void ReplayScreen(const ScreenBuffer& buffer);
void ToggleLocalDisplay();

// The security level after the sysop's Left (-1) or Right (+1): within 0 to
// 32767, or 0 to 255 when the drop file keeps it in one byte.
int32_t SecurityAfter(int32_t level, int step, bool oneByte);

// The terminal the sysop's shell runs on (the controlling terminal unless a
// test names another).
void SetShellTerminal(const std::string& path);

}  // namespace lotmara
