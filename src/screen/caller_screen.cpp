/*
 * Tracks two positions: cursor_, set directly and held inside the text area, and plain_, worked
 * out from the bytes of plain output. PlainMoveTo makes the bytes that lead from plain_ to a
 * target, FollowPlain moves plain_ along with such bytes, and Record keeps the cells.
 */
#include "screen/caller_screen.h"

#include <algorithm>

#include "records/process_state.h"
#include "screen/output.h"

namespace lotmara {

Cursor StepBack(Cursor at) {
  if (at.col > 1) return {at.row, at.col - 1};
  if (at.row > 1) return {at.row - 1, kTextCols};
  return at;
}

void CallerScreen::MoveTo(int row, int col) {
  cursor_ = {std::clamp(row, 1, kTextRows), std::clamp(col, 1, kTextCols)};
}

void CallerScreen::Advance(int columns) {
  cursor_.col = std::min(cursor_.col + columns, kTextCols);
}

void CallerScreen::LineBreak() { cursor_ = {std::min(cursor_.row + 1, kTextRows), 1}; }

// Line breaks cannot go up, so a target above is reached on a fresh line: from row 10 to row 4,
// plain_.row becomes 3 and one break goes out. plain_ arrives at the target only once FollowPlain
// is given the result.
std::string CallerScreen::PlainMoveTo(Cursor at) {
  std::string out;
  if (at.row < plain_.row) plain_.row = at.row - 1;
  int atCol = plain_.col;
  if (at.row > plain_.row) {
    for (int r = plain_.row; r < at.row; ++r) out += kCrLf;
    atCol = 1;
  }
  if (at.col > atCol) out.append(static_cast<size_t>(at.col - atCol), ' ');
  if (atCol > kTextCols) atCol = kTextCols;
  if (at.col < atCol) out.append(static_cast<size_t>(atCol - at.col), '\b');
  return out;
}

void CallerScreen::FollowPlain(std::string_view bytes) {
  auto down = [this] { plain_.row = std::min(plain_.row + 1, kTextRows); };
  // Starts as text on each call, so an escape sequence has to arrive whole.
  enum { kText, kEscape, kCsi } state = kText;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (state == kEscape) {
      state = c == '[' ? kCsi : kText;
      continue;
    }
    if (state == kCsi) {
      if (c >= 0x40 && c <= 0x7E) state = kText;  // the final byte
      continue;
    }
    const int col = std::min(plain_.col, kTextCols);
    if (c == 0x1B) {
      state = kEscape;
    } else if (c == '\r') {
      plain_.col = 1;
    } else if (c == '\n' || c == '\f') {
      down();
    } else if (c == '\b') {
      plain_.col = col > 1 ? col - 1 : 1;
    } else if (c == '\t') {
      // From column 10 this gives 10 + 8 - 1 = 17.
      const int stop = col + 8 - (col - 1) % 8;  // the next of columns 9, 17, ...
      plain_.col = std::min(stop, kTextCols);
    } else if (c >= 32 && c != 127) {
      // The wrap waits for the next character, so a line break right after a full row moves down
      // one row, not two.
      if (plain_.col > kTextCols) {
        down();
        plain_.col = 1;
      }
      ++plain_.col;
    }
  }
}

// A form feed clears the cells, so what came before it in bytes is wiped and only the text after
// the last one stays.
void CallerScreen::Record(std::string_view bytes) {
  for (size_t from = 0; from < bytes.size();) {
    const size_t ff = bytes.find('\f', from);
    cells_.Write(bytes.substr(from, ff == std::string_view::npos ? ff : ff - from));
    if (ff == std::string_view::npos) break;
    cells_.Clear();
    from = ff + 1;
  }
}

CallerScreen& TheCallerScreen() { return ProcessPart<CallerScreen>(); }

}  // namespace lotmara
