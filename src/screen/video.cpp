#include "screen/video.h"

#include "system/host.h"

namespace lotmara {

void ScreenSave(ScreenBuffer& buffer, int, int) {
  const auto cells = TheHost().console.ReadScreen();
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<int16_t>(cells[i]);
}

uint8_t MakeAttribute(int fg, int bg) {
  int attr = ((bg & 15) << 4) | (fg & 15);
  if (fg & 16) attr |= 0x80;
  return static_cast<uint8_t>(attr);
}

void SplitAttribute(int& fg, int& bg, uint8_t attribute) {
  fg = (attribute & 15) + ((attribute & 0x80) ? 16 : 0);
  bg = (attribute >> 4) & 7;
}

// Each character is 8 columns wide and 8 rows tall, the letters touching;
// dots that fall off the screen are not drawn rather than piled on its edge.
void DrawBigText(const std::string& text, const std::string& fill, int row, int col,
                 uint8_t attribute) {
  if (text.empty()) return;
  const uint8_t fillChar = fill.empty() ? 219 : static_cast<uint8_t>(fill[0]);
  ConsoleModel& console = TheHost().console;
  for (int d = 0; d < 8; ++d) {
    for (size_t k = 0; k < text.size(); ++k) {
      const uint8_t bits = FontGlyph(static_cast<uint8_t>(text[k]))[d];
      for (int b = 0; b < 8; ++b) {
        if (!(bits & (0x80 >> b))) continue;
        const int r = row + d, c = col + 8 * static_cast<int>(k) + b;
        if (r < 1 || r > ConsoleModel::kRows || c < 1 || c > ConsoleModel::kCols) continue;
        console.Put(r, c, fillChar, attribute);
      }
    }
  }
}

void LocalBackspace(int& row, int& col) {
  ConsoleModel& console = TheHost().console;
  row = console.CursorRow();
  col = console.CursorCol();
  // A character just written in column 80 leaves the cursor waiting on it:
  // that character is the one before the cursor.
  if (console.WrapPending()) {
  } else if (col > 1) {
    --col;
  } else if (row > 1) {
    --row;
    col = ConsoleModel::kCols;
  }
  console.Put(row, col, ' ', console.Attribute());
}

}  // namespace lotmara
