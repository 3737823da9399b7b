#include "screen/output.h"

#include <string_view>

#include "records/session.h"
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

// Follows a plain caller's cursor through the bytes they are sent, as a
// terminal without cursor movement would move it: the row stops at 23
// (the terminal scrolls), a full row wraps at its next character. An escape
// sequence (a screen file may hold one) moves nothing here.
void FollowPlainCursor(DoorSession& s, std::string_view bytes) {
  auto down = [&s] { s.plainRow = static_cast<int16_t>(s.plainRow >= 23 ? 23 : s.plainRow + 1); };
  enum { kText, kEsc, kCsi } state = kText;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (state == kEsc) {
      state = c == '[' ? kCsi : kText;
      continue;
    }
    if (state == kCsi) {
      if (c >= 0x40 && c <= 0x7E) state = kText;  // the final byte
      continue;
    }
    if (c == 0x1B) {
      state = kEsc;
    } else if (c == '\r') {
      s.plainCol = 1;
    } else if (c == '\n' || c == '\f') {
      down();
    } else if (c == '\b') {
      const int col = s.plainCol > 80 ? 80 : s.plainCol;
      s.plainCol = static_cast<int16_t>(col > 1 ? col - 1 : 1);
    } else if (c == '\t') {
      const int col = s.plainCol > 80 ? 80 : s.plainCol;
      const int stop = col + 8 - (col - 1) % 8;  // the next of columns 9, 17, ...
      s.plainCol = static_cast<int16_t>(stop > 80 ? 80 : stop);
    } else if (c >= 32 && c != 127) {
      if (s.plainCol > 80) {
        down();
        s.plainCol = 1;
      }
      ++s.plainCol;
    }
  }
}

}  // namespace

// Breaks the line count times on both screens; the tracked row stops at 23.
// Below row 23 the caller's screen scrolls by one line per break, as the
// local window does: a plain terminal scrolls on the line feed itself, an
// ANSI caller is first moved to its last row.
void NewLines(int count) {
  if (count < 1) return;
  DoorSession& s = Session();
  for (int i = 0; i < count; ++i) {
    const bool atBottom = s.cursorRow >= 23;
    if (!s.localMode) {
      const bool moveDown = atBottom && s.ansiMode;
      SendToCaller(moveDown ? AnsiBottomBreak() : kCrLf);
    }
    if (s.localDisplay) TheHost().console.Write("\r\n");
    ++s.cursorRow;
    if (s.cursorRow > 23) s.cursorRow = 23;
  }
  s.cursorCol = 1;
}

int ClearScreen(int bg) {
  DoorSession& s = Session();
  s.cursorRow = 1;
  s.cursorCol = 1;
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
    SendToCaller(s.plainCol > 1 ? kCrLf + '\f' : std::string("\f"));
    s.plainRow = 1;
    s.plainCol = 1;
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
    PrintAt("", 0, 0, 0, 0, row, col, 0, 0, 0, 0);
    if (s.ansiMode) SerialSend(erase);  // a plain terminal has no erase
  }
  PrintAt("", 0, 0, 0, 0, s.cursorRow, s.cursorCol, 0, 0, 0, 0);
  console.Locate(s.cursorRow, s.cursorCol);
}

void SendToCaller(const std::string& bytes) {
  DoorSession& s = Session();
  if (s.localMode) return;
  SerialSend(bytes);
  if (!s.ansiMode) FollowPlainCursor(s, bytes);
}

}  // namespace lotmara
