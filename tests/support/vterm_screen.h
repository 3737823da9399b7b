// An independent terminal emulator (libvterm) that end-to-end tests read the
// caller's and the sysop's screens through, cell by cell.
//
// Rows and columns are 1-based, as the door counts them. Colours are reported
// as PC colour numbers (0 black, 1 blue, ... 7 light grey, 8 dark grey, ...
// 15 white): libvterm's ANSI palette index (0 black, 1 red, ...) is mapped to
// the PC order, bold on a normal colour counts as its bright form (as on an
// ANSI-BBS terminal), and the terminal's default colours count as 7 on 0.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace lotmara::testing {

// The Unicode glyph of a code page 437 byte (128-255; others map to themselves).
char32_t Cp437Glyph(unsigned char byte);

// How many cells a UTF-8 text takes (one per code point).
inline int CellCount(std::string_view utf8) {
  int n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

struct ScreenCell {
  char32_t ch = U' ';
  int fg = 7;        // PC colour 0-15 (or a palette index of 16 and above)
  int bg = 0;        // PC colour 0-15
  bool bold = false;
  bool blink = false;
  bool reverse = false;
};

class VtermScreen {
 public:
  // kCp437: bytes 128-255 arriving are code page 437 (the caller's line);
  // kUtf8: the stream is UTF-8 (the sysop's console, drawn by ncurses).
  enum class Charset { kUtf8, kCp437 };

  explicit VtermScreen(int rows = 25, int cols = 80, Charset charset = Charset::kUtf8);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void Feed(std::string_view bytes);
  // What the terminal has answered since the last call (for example the
  // cursor-position report to ESC [6n), to be sent back to the program.
  std::string TakeReplies();

  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  // The row's cells as UTF-8; trailing blanks removed when trim is set.
  std::string RowText(int row, bool trim = false) const;
  // The n cells from (row, col) as UTF-8.
  std::string Text(int row, int col, int n) const;
  ScreenCell Cell(int row, int col) const;
  int CursorRow() const;
  int CursorCol() const;
  // The first (row, col) where text starts on one row, if it is shown.
  std::optional<std::pair<int, int>> Find(std::string_view text) const;
  bool Contains(std::string_view text) const { return Find(text).has_value(); }
  // The whole screen as text with row numbers, then its foreground and
  // background layers (one hex digit per cell), for failure messages.
  std::string Dump() const;

 private:
  std::u32string RowCells(int row) const;
  int PcColour(const void* vtermColour, bool foreground) const;

  int rows_, cols_;
  Charset charset_;
  VTerm* vt_;
  VTermScreen* screen_;
  VTermState* state_;
  std::string replies_;
};

}  // namespace lotmara::testing
