#include "screen/output.h"

#include "records/session.h"
#include "screen/caller_screen.h"
#include "screen/print.h"
#include "screen/status.h"
#include "system/host.h"
#include "system/serial.h"

namespace lotmara {

namespace {

// What a break at the bottom of the window sends an ANSI caller: down to the
// terminal's last row, wherever the cursor is (row 23 after a print, the last
// row after an earlier break), and a line feed there. The caller's rows 1-23
// then scroll by exactly one line, as the local window does, on a terminal
// of 24 rows, of 25 or of more.
std::string AnsiBottomBreak() { return kEsc + "[99B" + kCrLf; }

}  // namespace

// Breaks the line count times on both screens; the tracked row stops at 23.
// Below row 23 the caller's screen scrolls by one line per break, as the
// local window does: a plain terminal scrolls on the line feed itself, an
// ANSI caller is first moved to its last row.
void NewLines(int count) {
  if (count < 1) return;
  DoorSession& s = Session();
  CallerScreen& screen = TheCallerScreen();
  for (int i = 0; i < count; ++i) {
    const bool atBottom = screen.Row() >= kTextRows;
    if (!s.localMode) {
      const bool moveDown = atBottom && s.ansiMode;
      SendToCaller(moveDown ? AnsiBottomBreak() : kCrLf);
    }
    if (s.localDisplay) TheHost().console.Write("\r\n");
    screen.LineBreak();
  }
}

int ClearScreen(int bg) {
  DoorSession& s = Session();
  CallerScreen& screen = TheCallerScreen();
  screen.MoveTo(1, 1);
  if (bg >= 32) {
    bg = 0;
  } else if (bg >= 8) {
    bg %= 8;
  }
  auto [fgPart, bgPart] = AnsiColourCodes(15, bg);
  const std::string erase = fgPart + bgPart + kEsc + "[2J";
  if (s.ansiMode) {
    SendToCaller(erase);
  } else {
    // A form feed clears a terminal that knows it and is a line feed to
    // one that does not: the new screen starts at the left of a fresh line
    // either way, which is row 1, column 1 from here on.
    SendToCaller(screen.PlainAt().col > 1 ? kCrLf + '\f' : std::string("\f"));
    screen.PlainHome();
  }
  if (s.localDisplay) {
    ConsoleModel& console = TheHost().console;
    console.Locate(1, 1);
    if (s.ansiMode) {
      console.WriteMirrored(erase);
    } else {
      console.Clear();
    }
    DrawStatusLine();
  }
  return bg;
}

void ClrEol(int row, int col, int bg) {
  if (row < 1 || row > 23 || col < 1 || col > 80) return;
  DoorSession& s = Session();
  ConsoleModel& console = TheHost().console;
  auto [fgPart, bgPart] = AnsiColourCodes(15, bg);
  const std::string erase = fgPart + bgPart + kEsc + "[0K";
  if (s.localDisplay) {
    console.Locate(row, col);
    console.WriteMirrored(erase);
  }
  if (!s.localMode) {
    PrintAt("", {.fg = kBlack, .row = row, .col = col});
    if (s.ansiMode) SendToCaller(erase);  // a plain terminal has no erase
  }
  const Cursor at = TheCallerScreen().At();
  PrintAt("", {.fg = kBlack, .row = at.row, .col = at.col});
  console.Locate(at.row, at.col);
}

void SendToCaller(const std::string& bytes) {
  DoorSession& s = Session();
  if (s.localMode) return;
  CallerScreen& screen = TheCallerScreen();
  if (SerialIsOpen()) screen.Record(bytes);
  SerialSend(bytes);
  if (!s.ansiMode) screen.FollowPlain(bytes);
}

}  // namespace lotmara
