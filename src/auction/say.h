// The auction screens' print and read helpers, the title bars and the banner.
#pragma once

#include <string>

namespace lotmara {

// Prints text at the tracked position in colour on black with markup; a line
// break follows unless stayOnLine is set.
void Say(const std::string& text, int colour, bool stayOnLine = false);
void SayStep(const std::string& text);
// Reads a free-text answer into inputLine (no limit, 180-second time-out).
void ReadAnswer();
void ShowTitleBars();
void ShowBanner();

}  // namespace lotmara
