// The one reader of the caller: prompt, poll both keyboards, echo, wrap.
#pragma once

#include <cstdint>
#include <string>

namespace lotmara {

// The caller's answer as typed (blanks kept); "-1" when the prompt's
// time-out ran out; the session's esc when the sysop ended a chat with Esc.
std::string PromptAndRead(int maxLength, int32_t timeoutSeconds, int echoFg, int echoBg,
                          int autoReturn, const std::string& prompt, int promptFg, int promptBg,
                          int promptRow, int promptCol, int echo);

// Sets lastKeyCode from a key string: its first two bytes, little-endian.
void KeyCodeOf(const std::string& key);

}  // namespace lotmara
