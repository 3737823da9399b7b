// The one reader of the caller: prompt, poll both keyboards, echo, wrap.
#pragma once

#include <cstdint>
#include <string>

#include "screen/print.h"

namespace lotmara {

// What a prompt shows and how it reads the answer; name the fields that
// differ from these defaults, or start from a preset below.
struct PromptOptions {
  int maxLength = 0;           // most characters, wrapped rows counted; 0 or less: no limit
  int32_t timeoutSeconds = 0;  // 0: none; else "-1" once more than its size has passed
  int echoFg = kWhite;
  int echoBg = kBlack;
  bool autoReturn = false;  // at maxLength the answer is complete; else further keys beep
  std::string prompt = "";  // printed first, its colour markup interpreted
  int promptFg = kWhite;
  int promptBg = kBlack;
  int promptRow = 0;  // 0: the tracked row
  int promptCol = 0;  // 0: the tracked column
  bool echo = true;   // typed characters are shown; else the input is silent
};

// A line of text the caller types: no limit, no time-out, echoed light green
// on green after an empty prompt.
inline const PromptOptions kCallerLine{.echoFg = kLightGreen, .echoBg = kGreen, .promptFg = kBlack};
// A line of the sysop's chat: no limit, no time-out, echoed light green.
inline const PromptOptions kChatLine{
    .echoFg = kLightGreen, .autoReturn = true, .promptFg = kLightCyan};
// The wait for Enter: silent, up to 80 characters, no time-out.
inline const PromptOptions kEnterWait{
    .maxLength = 80, .echoFg = kBlack, .promptFg = kLightCyan, .echo = false};

// A menu's selection, shown as given: the first printable key is the answer,
// no Enter needed, and after 180 seconds without one the answer is "-1" (the
// menu is drawn again).
inline PromptOptions SelectionPrompt(PromptOptions shown) {
  shown.maxLength = 1;
  shown.timeoutSeconds = 180;
  shown.autoReturn = true;
  return shown;
}

// The caller's answer as typed (blanks kept); "-1" when the prompt's
// time-out ran out; kEsc when the sysop ended a chat with Esc.
std::string PromptAndRead(const PromptOptions& options);

// Sets lastKeyCode from a key string: its first two bytes, little-endian.
void KeyCodeOf(const std::string& key);

}  // namespace lotmara
