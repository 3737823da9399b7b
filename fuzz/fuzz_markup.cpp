// PrintAt with colour markup: any text and any arguments, in every terminal
// mode, keep the tracked cursor on rows 1-23 and columns 1-80.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_support.h"
#include "records/session.h"
#include "screen/caller_screen.h"
#include "screen/print.h"
#include "system/host.h"

using namespace lotmara;
using lotmara::fuzz::Check;

namespace {

// Mostly values the door passes, now and then anything at all.
int Argument(FuzzedDataProvider& in, int low, int high) {
  // One draw in sixteen takes any int at all. Once the input has run out, the provider returns the
  // low end of each range, so this test is 0 and the argument becomes the smallest int.
  if (in.ConsumeIntegralInRange(0, 15) == 0) return in.ConsumeIntegral<int>();
  return in.ConsumeIntegralInRange(low, high);
}

void CheckCursor(const std::string& text) {
  Check(TheCallerScreen().Row() >= 1 && TheCallerScreen().Row() <= 23,
        "cursorRow " + std::to_string(TheCallerScreen().Row()) + " after \"" + text + "\"");
  Check(TheCallerScreen().Col() >= 1 && TheCallerScreen().Col() <= 80,
        "cursorCol " + std::to_string(TheCallerScreen().Col()) + " after \"" + text + "\"");
  // The local console keeps a cursor of its own, held to the console's size instead of 23 by 80,
  // and it is checked even when localDisplay is off.
  const ConsoleModel& c = TheHost().console;
  Check(c.CursorRow() >= 1 && c.CursorRow() <= ConsoleModel::kRows &&
            c.CursorCol() >= 1 && c.CursorCol() <= ConsoleModel::kCols,
        "local cursor off the screen");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  fuzz::Reset();
  const bool remote = in.ConsumeBool();
  if (remote) fuzz::ConnectCaller(true);
  DoorSession& s = Session();
  // Drawn after the connection is made, so the input has the last word on the modes, and a
  // connected caller may also lack ANSI or graphics.
  s.ansiMode = in.ConsumeBool();
  s.graphicsOn = in.ConsumeBool();
  s.localDisplay = in.ConsumeBool();
  if (!remote) s.localMode = true;

  // A few prints in a row, as a screen is drawn.
  for (int n = 0; n < 8 && in.remaining_bytes() > 0; ++n) {
    const int fg = Argument(in, -1, 31);
    const int bg = Argument(in, -1, 9);
    const bool blink = in.ConsumeIntegralInRange(0, 1) == 1;
    const bool beep = in.ConsumeIntegralInRange(0, 1) == 1;
    // The usual ranges overshoot the checked bounds: row 24 or 25 and column 81 or 82 must still
    // leave the cursor inside.
    const int row = Argument(in, 0, 25);
    const int col = Argument(in, 0, 82);
    const bool newLine = in.ConsumeIntegralInRange(0, 1) == 1;
    const Align align = in.ConsumeIntegralInRange(0, 1) == 1 ? Align::kCentre : Align::kAt;
    const int mode = in.ConsumeIntegralInRange(-1, 1);
    const Case caseMode = mode == 1 ? Case::kUpper : mode == -1 ? Case::kLower : Case::kAsGiven;
    const bool markup = in.ConsumeIntegralInRange(0, 1) == 1;
    // Set anew for each print, so a suppressed one does not carry over to the next.
    s.markupSuppress = in.ConsumeIntegralInRange(0, 5) == 0;
    // Up to 400 characters fill five rows of 80, enough to run past row 23 from a low start.
    const std::string text = in.ConsumeRandomLengthString(400);
    PrintAt(text, {.fg = fg,
                   .bg = bg,
                   .blink = blink,
                   .beep = beep,
                   .row = row,
                   .col = col,
                   .newLine = newLine,
                   .align = align,
                   .caseMode = caseMode,
                   .markup = markup});
    CheckCursor(text);
  }
  return 0;
}
