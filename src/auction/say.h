// The auction screens' print and read helpers, the title bars and the banner.
#pragma once

#include <cstddef>
#include <string>

namespace lotmara {

// Prints text at the tracked position in colour on black with markup; a line
// break follows unless stayOnLine is set.
void Say(const std::string& text, int colour, bool stayOnLine = false);
void SayStep(const std::string& text);
// A free-text answer takes at most as many characters as the field it fills
// can store; choices, numbers and the search word (matched against the
// description) take at most a description's width.
inline constexpr std::size_t kAnswerWidth = 60;

// Reads and returns a free-text answer of at most width characters (the
// prompt time-out of the settings, 180 seconds unless set, gives "-1");
// further keys are refused with a beep.
[[nodiscard]] std::string ReadAnswer(std::size_t width = kAnswerWidth);
void ShowTitleBars();
void ShowBanner();

}  // namespace lotmara
