/*
 * Puts the auction screens' output and free-text input on top of PrintAt and PromptAndRead: Say
 * filters its text through ShownText, SayStep and ShowBanner print by way of Say, and the title
 * bars hand their constant text straight to PrintAt.
 */
#include "auction/say.h"

#include "auction/settings.h"
#include "door/prompt.h"
#include "screen/print.h"
#include "screen/shown_text.h"
#include "system/services.h"

namespace lotmara {

namespace {
const std::string kTitle = "Morvex's Lotmara Version 1.0 Online Auction Door";
const std::string kRule(77, '-');
}  // namespace

// The screens say stored item fields, names and message lines: none may
// carry a control of its own to the caller.
void Say(const std::string& text, int colour, bool stayOnLine) {
  PrintAt(ShownText(text), {.fg = colour, .newLine = !stayOnLine, .markup = true});
}

void SayStep(const std::string& text) {
  // Stays on the line so that the text follows the mark; the second call ends the line.
  Say(std::string(1, static_cast<char>(254)), 8, true);
  Say(text, 3);
}

std::string ReadAnswer(std::size_t width) {
  ReleaseTimeSlice();
  // A copy, so the width and time-out set here do not carry over to other prompts.
  PromptOptions line = kCallerLine;
  line.maxLength = static_cast<int>(width);
  // Looked up at each call, so settings loaded later apply from the next answer on.
  line.timeoutSeconds = Settings().promptTimeoutSeconds.value_or(180);
  return PromptAndRead(line);
}

void ShowTitleBars() {
  PrintAt(kTitle,
          {.fg = kDarkGrey, .bg = kLightGrey, .row = 1, .align = Align::kCentre, .markup = true});
  PrintAt(kTitle,
          {.fg = kDarkGrey, .bg = kLightGrey, .row = 21, .align = Align::kCentre, .markup = true});
}

void ShowBanner() {
  Say(kRule, 8);
  Say(" Lotmara Version 1.0 Online Auction Door", 11);
  Say(" Written by Morvex Software for the BBS community.  Comments welcome.", 11);
  Say(kRule, 8);
}

}  // namespace lotmara
