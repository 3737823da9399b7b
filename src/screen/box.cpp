#include "screen/box.h"

#include <string>

#include "records/session.h"
#include "screen/print.h"
#include "system/host.h"

namespace lotmara {

namespace {

// The eight characters of a frame style (code page 437).
struct FrameStyle {
  uint8_t topLeft, topRight, bottomLeft, bottomRight, vertical, horizontal, titleLeft, titleRight;
};

constexpr FrameStyle kStyles[] = {
    {218, 191, 192, 217, 179, 196, 180, 195},  // 1 single
    {201, 187, 200, 188, 186, 205, 181, 198},  // 2 double
    {214, 183, 211, 189, 186, 196, 180, 195},  // 3 double vertical, single horizontal
    {213, 184, 212, 190, 179, 205, 181, 198},  // 4 single vertical, double horizontal
};
constexpr FrameStyle kBlankStyle = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

std::string Chars(uint8_t ch, int count) {
  return std::string(count > 0 ? static_cast<size_t>(count) : 0, static_cast<char>(ch));
}

// One piece of the box, as is: no blink, beep, line break, centring, case or markup.
void Piece(const std::string& text, int fg, int bg, int row = 0, int col = 0) {
  PrintAt(text, {.fg = fg, .bg = bg, .row = row, .col = col});
}

// Reprints the cells of row from firstCol to lastCol darkened on shadowBg,
// with what the local screen shows there. Only cells the caller's 23-row
// screen has are kept, so a shadow never lands on another row.
void ShadowPiece(int row, int firstCol, int lastCol, int shadowBg) {
  const ConsoleModel& console = TheHost().console;
  std::string kept;
  int shadowFg = 8;
  for (int col = firstCol; col <= lastCol; ++col) {
    if (col > 80 || row > 23) continue;
    Cell cell = console.At(row, col);
    kept += static_cast<char>(cell.ch);
    int fg = cell.attr & 0x0F;
    shadowFg = fg >= 9 ? fg - 8 : 8;
  }
  if (kept.empty()) return;
  Piece(kept, shadowFg, shadowBg, row, firstCol);
}

// A frame is drawn by its places on the screen, which a terminal without
// cursor movement does not have: for a plain caller the box is the local
// screen's only, and the tracked cursor moves as it does for everyone.
class FrameForLocalScreenOnly {
 public:
  FrameForLocalScreenOnly() : s_(Session()), localMode_(s_.localMode) {
    if (!s_.ansiMode) s_.localMode = true;
  }
  ~FrameForLocalScreenOnly() { s_.localMode = localMode_; }
  FrameForLocalScreenOnly(const FrameForLocalScreenOnly&) = delete;
  FrameForLocalScreenOnly& operator=(const FrameForLocalScreenOnly&) = delete;

 private:
  DoorSession& s_;
  bool localMode_;
};

}  // namespace

// Draws a frame from (top, left) to (bottom, right) with an optional title in
// its top edge, fill and drop shadow, on both screens.
void BoxIt(int top, int left, int bottom, int right, int style, int frameFg, int frameBg,
           int fillFg, int fillBg, int fillChar, int shadowBg, const std::string& title,
           int titleFg, int titleBg) {
  const FrameStyle& f = style >= 1 && style <= 4 ? kStyles[style - 1] : kBlankStyle;
  const int w = right - left - 1;
  const bool shadow = shadowBg >= 0 && shadowBg <= 7;
  const bool filled = fillFg != 0 || fillBg != 0;
  FrameForLocalScreenOnly plainCallerSkips;

  if (title.empty() || static_cast<int>(title.size()) > w - 4) {
    Piece(Chars(f.topLeft, 1) + Chars(f.horizontal, w) + Chars(f.topRight, 1), frameFg, frameBg,
          top, left);
  } else {
    const std::string t = " " + title + " ";
    const int rest = w - static_cast<int>(t.size());
    const int n = rest / 2 - 1;
    Piece(Chars(f.topLeft, 1) + Chars(f.horizontal, n) + Chars(f.titleLeft, 1), frameFg, frameBg,
          top, left);
    Piece(t, titleFg, titleBg);
    Piece(Chars(f.titleRight, 1) + Chars(f.horizontal, rest % 2 ? n + 1 : n) +
              Chars(f.topRight, 1),
          frameFg, frameBg);
  }

  for (int row = top + 1; row <= bottom - 1; ++row) {
    Piece(Chars(f.vertical, 1), frameFg, frameBg, row, left);
    if (filled) Piece(Chars(static_cast<uint8_t>(fillChar), w), fillFg, fillBg);
    Piece(Chars(f.vertical, 1), frameFg, frameBg, row, right);
    if (shadow) ShadowPiece(row, right + 1, right + 2, shadowBg);
  }

  Piece(Chars(f.bottomLeft, 1) + Chars(f.horizontal, w) + Chars(f.bottomRight, 1), frameFg,
        frameBg, bottom, left);
  if (shadow) {
    ShadowPiece(bottom, right + 1, right + 2, shadowBg);
    ShadowPiece(bottom + 1, left + 2, right + 2, shadowBg);
  }

  if (filled) TheHost().console.SetColour(fillFg, fillBg);
}

}  // namespace lotmara
