// The one reader of the caller: prompt, poll both keyboards, echo, wrap.
#pragma once

#include <cstdint>
#include <string>

namespace lotmara {

void PromptAndRead(int maxLength, int32_t timeoutSeconds, int echoFg, int echoBg,
                   int autoReturn, const std::string& prompt, int promptFg, int promptBg,
                   int promptRow, int promptCol, int echo);

// Sets lastKeyCode from a key string: its first two bytes, little-endian.
void KeyCodeOf(const std::string& key);

}  // namespace lotmara
