// The local PC text screen: an 80x25 cell model with a text window, a cursor,
// the current colour and an ANSI.SYS interpreter for what is written to it.
//
// The model is the truth of what the sysop sees; the ncurses view only draws
// it. Rows and columns are 1-based everywhere, as on the PC. An attribute byte
// holds the foreground in bits 0-3, the background in bits 4-6 and blink in
// bit 7. Writing past column 80 wraps lazily (the cursor waits at column 80
// until the next printable character), as the caller's terminal does, so the
// sysop's rows line up with the caller's.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lotmara {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

class ConsoleModel {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;

  ConsoleModel();

  // Writes through the console device: CR, LF, BS, BEL, TAB and the ANSI.SYS
  // sequences (CUP H/f, CUU A, CUD B, CUF C, CUB D, s, u, ED J, EL K, SGR m)
  // are interpreted, every other byte is shown at the cursor in the current
  // colour. A sequence split across calls is completed by the next call.
  void Write(std::string_view bytes);
  // Writes bytes that the caller's terminal receives too: they are taken in
  // the colour the caller's terminal was left in by the last such bytes, not
  // the colour of the local writes between, so that both screens agree.
  void WriteMirrored(std::string_view bytes);

  void Locate(int row, int col);  // clamped to the screen
  void ShowCursor(bool visible) { cursorVisible_ = visible; Touch(); }
  void SetColour(int fg, int bg);  // fg 0-31 (16 and above blink), bg 0-7
  void SetAttribute(uint8_t attr) { attr_ = attr; }
  uint8_t Attribute() const { return attr_; }
  void SetWindow(int top, int bottom);  // scrolling and clearing stay inside
  int WindowTop() const { return top_; }
  int WindowBottom() const { return bottom_; }
  void Clear();  // the text window in the current colour; cursor to its top left
  void ClearAll();  // the whole screen in light grey on black; cursor to 1,1

  Cell At(int row, int col) const;
  void Put(int row, int col, uint8_t ch, uint8_t attr);  // cursor left on the cell
  int CursorRow() const { return row_; }
  int CursorCol() const { return col_; }
  bool CursorVisible() const { return cursorVisible_; }
  // True when the last character filled column 80 and the cursor waits there.
  bool WrapPending() const { return pendingWrap_; }
  // All 2000 cells row by row: character in the low byte, attribute in the high.
  std::array<uint16_t, kRows * kCols> ReadScreen() const;

  // Bells written since the last call (the view sounds them, and sees the
  // model as const).
  int TakeBells() const;
  // Changes whenever anything visible changes, so a view redraws only then.
  uint64_t Generation() const { return generation_; }

  // The screen as text, one line per row, for test failure messages.
  std::string Dump() const;

 private:
  void Touch() { ++generation_; }
  void WriteText(unsigned char b);
  void PutChar(uint8_t ch);
  void LineFeed();
  void ScrollUp();
  void EraseCells(int row, int fromCol, int toCol);
  void ExecuteCsi(char final);

  std::array<Cell, kRows * kCols> cells_{};
  int row_ = 1, col_ = 1;
  bool pendingWrap_ = false;
  bool cursorVisible_ = true;
  int savedRow_ = 1, savedCol_ = 1;
  int top_ = 1, bottom_ = kRows;
  uint8_t attr_ = 0x07;
  uint8_t mirroredAttr_ = 0x07;  // the caller's terminal's colour after the last mirrored write
  mutable int bells_ = 0;
  uint64_t generation_ = 0;

  // Escape-sequence parser state.
  enum class Parse { kText, kEsc, kCsi } parse_ = Parse::kText;
  std::string params_;
};

}  // namespace lotmara
