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
  PrintAt(ShownText(text), colour, 0, 0, 0, 0, 0, stayOnLine ? 0 : 1, 0, 0, 1);
}

void SayStep(const std::string& text) {
  Say(std::string(1, static_cast<char>(254)), 8, true);
  Say(text, 3);
}

std::string ReadAnswer(std::size_t width) {
  ReleaseTimeSlice();
  return PromptAndRead(static_cast<int>(width), Settings().promptTimeoutSeconds.value_or(180), 10, 2, 0,
                "", 0, 0, 0, 0, 1);
}

void ShowTitleBars() {
  PrintAt(kTitle, 8, 7, 0, 0, 1, 0, 0, 1, 0, 1);
  PrintAt(kTitle, 8, 7, 0, 0, 21, 0, 0, 1, 0, 1);
}

void ShowBanner() {
  Say(kRule, 8);
  Say(" Lotmara Version 1.0 Online Auction Door", 11);
  Say(" Written by Morvex Software for the BBS community.  Comments welcome.", 11);
  Say(kRule, 8);
}

}  // namespace lotmara
