// Direct work on the local screen's cells: save, attributes, big text, backspace.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace lotmara {

using ScreenBuffer = std::array<int16_t, 2000>;

// Copies the local screen into buffer (page and fast have no effect here).
void ScreenSave(ScreenBuffer& buffer, int page, int fast);
// fg 0-31 (16 and above blink), bg 0-15.
uint8_t MakeAttribute(int fg, int bg);
void SplitAttribute(int& fg, int& bg, uint8_t attribute);
// Draws text in 8x8 letters of fill's first character (219 when empty).
void DrawBigText(const std::string& text, const std::string& fill, int row, int col,
                 uint8_t attribute);
// Blanks the cell before the local cursor and returns its position.
void LocalBackspace(int& row, int& col);

// The 8x8 font: 8 rows of a character, most significant bit leftmost.
const uint8_t* FontGlyph(uint8_t code);

}  // namespace lotmara
