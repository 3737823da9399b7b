// Colour markup and the positioned print through which every text reaches the
// caller and the local screen.
#pragma once

#include <string>
#include <utility>

namespace lotmara {

// The ANSI colour selection for fg on bg as (foreground part, background part),
// esc in front of the first; white on black whatever is asked when graphicsOn is off.
std::pair<std::string, std::string> AnsiColourCodes(int fg, int bg);

// The prefix-removal pass of the plain rendering, from 1-based position start.
std::string StripMarkupPrefixes(std::string text, int start);

// Prints text at (row, col) (0 keeps the tracked position) to the caller and
// the local screen, interpreting the colour markup when markup is nonzero.
void PrintAt(std::string text, int fg, int bg, int blink, int beep, int row, int col,
             int newLine, int centre, int caseMode, int markup);

}  // namespace lotmara
