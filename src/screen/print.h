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

// The 16 PC text colours (backgrounds take the first eight).
inline constexpr int kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4, kMagenta = 5,
                     kBrown = 6, kLightGrey = 7, kDarkGrey = 8, kLightBlue = 9, kLightGreen = 10,
                     kLightCyan = 11, kLightRed = 12, kLightMagenta = 13, kYellow = 14, kWhite = 15;

// Where a text goes along its row: at the column asked (or the tracked one),
// or centred on the 80 columns when it fits.
enum class Align { kAt, kCentre };
// The letters of a text as given, or all in upper or in lower case.
enum class Case { kAsGiven, kUpper, kLower };

// How PrintAt shows a text; name the fields that differ from these defaults,
// as in PrintAt("text", {.fg = kLightCyan, .row = 12}).
struct PrintOptions {
  int fg = kWhite;
  int bg = kBlack;
  bool blink = false;
  bool beep = false;  // a bell after the text, to the caller only
  int row = 0;        // 0: the tracked row
  int col = 0;        // 0: the tracked column
  bool newLine = false;
  Align align = Align::kAt;
  Case caseMode = Case::kAsGiven;
  bool markup = false;  // the colour markers are interpreted
};

// Prints text at (row, col) to the caller and the local screen.
void PrintAt(std::string text, const PrintOptions& options = {});

}  // namespace lotmara
