// The door's model of the caller's screen: where the caller's cursor stands
// and what the bytes sent have drawn.
#pragma once

#include <string>
#include <string_view>

#include "system/console.h"

namespace lotmara {

// A place on the caller's screen, 1-based as on the PC.
struct Cursor {
  int row = 1;
  int col = 1;
  bool operator==(const Cursor&) const = default;
};

// The rows the caller's text uses (the local screen keeps 24 and 25 for the
// status rows) and the columns of a row.
inline constexpr int kTextRows = 23;
inline constexpr int kTextCols = 80;

// The cell before at: back along the row, else the last column of the row
// above; at the top left it stays.
Cursor StepBack(Cursor at);

// Two positions and the cells, one model. The cursor is where the next text
// lands when a print names no row or column: rows 1-23, columns 1-80 (a text
// that reaches the row's end leaves it at 80). An ANSI terminal is taken
// there by every print. A terminal without cursor movement is not: its own
// cursor is followed through the bytes it is sent (column 81 means the row is
// full and the next character wraps), and a print is brought to the cursor by
// line breaks, blanks and backspaces.
//
// The screen's writers (PrintAt, the line breaks, the clear, the raw sends)
// and the prompt's editing move the model; the local screen, the status rows
// and the sysop's chat read it to put the local cursor where the caller's is,
// and the chat redraws the caller's screen from its cells.
class CallerScreen {
 public:
  CallerScreen() = default;
  // A screen whose cursor is known: the tracked one at cursor (kept inside
  // the text rows and columns), a plain terminal's at plain.
  CallerScreen(Cursor cursor, Cursor plain) : plain_(plain) { MoveTo(cursor); }

  Cursor At() const { return cursor_; }
  int Row() const { return cursor_.row; }
  int Col() const { return cursor_.col; }

  // Puts the cursor at (row, col), kept inside the text rows and columns.
  void MoveTo(int row, int col);
  void MoveTo(Cursor at) { MoveTo(at.row, at.col); }
  // Moves along the row by columns, stopping at its last column.
  void Advance(int columns);
  // The first column of the next row; below row 23 the terminal scrolls and
  // the cursor stays on row 23.
  void LineBreak();

  // Where a terminal without cursor movement has its cursor.
  Cursor PlainAt() const { return plain_; }
  // The bytes that take such a terminal from its cursor to at: line breaks
  // down to the row, then blanks along it or backspaces back. It cannot go
  // up: a text for a row above starts a new line, which counts as that row.
  std::string PlainMoveTo(Cursor at);
  // Follows that terminal's cursor through bytes it is sent: the row stops at
  // 23, a full row wraps at its next character, an escape sequence moves
  // nothing.
  void FollowPlain(std::string_view bytes);
  // The new screen after a form feed starts at the top left.
  void PlainHome() { plain_ = {}; }

  // The caller's screen as the bytes sent have drawn it, kept whether or not
  // the local display shows it, so that a chat or shell can draw it again.
  const ConsoleModel& Cells() const { return cells_; }
  // Draws bytes the caller's line took into the cells: a form feed clears a
  // plain caller's screen, the rest is taken as ANSI.
  void Record(std::string_view bytes);

 private:
  Cursor cursor_;
  Cursor plain_;
  ConsoleModel cells_;
};

// The caller's screen of this process.
CallerScreen& TheCallerScreen();

}  // namespace lotmara
