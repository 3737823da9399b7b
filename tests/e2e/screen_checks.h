// Assertions on an emulated screen shared by the scenarios: a text at its
// place with its colours, one cell, and the main menu as the door draws it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/vterm_screen.h"

namespace lotmara::testing {

inline constexpr const char* kTitleBar = "Morvex's Lotmara Version 1.0 Online Auction Door";
inline constexpr const char* kMenuPrompt = " Please Enter Selection : ";

// The text at (row, col), every one of its cells in fg on bg.
inline void ExpectText(const VtermScreen& screen, int row, int col, const std::string& text,
                       int fg, int bg) {
  SCOPED_TRACE("\"" + text + "\" at " + std::to_string(row) + "," + std::to_string(col));
  std::string shown = screen.Text(row, col, CellCount(text));
  ASSERT_EQ(shown, text);
  for (int i = 0; i < CellCount(text); ++i) {
    ScreenCell cell = screen.Cell(row, col + i);
    EXPECT_EQ(cell.fg, fg) << "column " << col + i;
    EXPECT_EQ(cell.bg, bg) << "column " << col + i;
  }
}

inline void ExpectCell(const VtermScreen& screen, int row, int col, char32_t ch, int fg, int bg) {
  ScreenCell cell = screen.Cell(row, col);
  EXPECT_EQ(static_cast<uint32_t>(cell.ch), static_cast<uint32_t>(ch)) << "at " << row << "," << col;
  EXPECT_EQ(cell.fg, fg) << "at " << row << "," << col;
  EXPECT_EQ(cell.bg, bg) << "at " << row << "," << col;
}

// True once the menu stands with its prompt, its last entry naming the board.
inline bool MenuShown(const VtermScreen& screen, const std::string& boardName) {
  std::string quit = " [6] Quit to " + boardName;
  return screen.Text(18, 7, 26) == kMenuPrompt &&
         screen.Text(15, 6, static_cast<int>(quit.size())) == quit;
}

// The main menu cell by cell: title bars, box and shadow, title, entries, prompt.
inline void ExpectMainMenu(const VtermScreen& screen, const std::string& boardName) {
  const int titleCol = (80 - 48) / 2;  // centred by the plain length
  ExpectText(screen, 1, titleCol, kTitleBar, 8, 7);
  ExpectText(screen, 21, titleCol, kTitleBar, 8, 7);
  ExpectText(screen, 6, 10, " Lotmara Main Menu ", 11, 0);

  const std::string entries[] = {" [1] View / Bid on Items ",
                                 " [2] View / Delete Items You've Entered ",
                                 " [3] Add Items to the Auction ",
                                 " [4] QuickScan Items and Top Bids ",
                                 " [5] View Items You Have Top Bid On ",
                                 " [6] Quit to " + boardName + " "};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(entries[i]);
    ASSERT_EQ(screen.Text(10 + i, 6, static_cast<int>(entries[i].size())), entries[i]);
    EXPECT_EQ(screen.Cell(10 + i, 7).fg, 3);   // the bracket in cyan,
    EXPECT_EQ(screen.Cell(10 + i, 8).fg, 11);  // the digit in light cyan,
    EXPECT_EQ(screen.Cell(10 + i, 10).fg, 3);  // the words in cyan again
  }
  ExpectText(screen, 18, 7, kMenuPrompt, 12, 4);

  // The double-line frame in light magenta: rows 5-7, columns 5-40.
  ExpectCell(screen, 5, 5, U'╔', 13, 0);
  ExpectCell(screen, 5, 40, U'╗', 13, 0);
  ExpectCell(screen, 7, 5, U'╚', 13, 0);
  ExpectCell(screen, 7, 40, U'╝', 13, 0);
  ExpectCell(screen, 6, 5, U'║', 13, 0);
  ExpectCell(screen, 6, 40, U'║', 13, 0);
  for (int col = 6; col <= 39; ++col) {
    ExpectCell(screen, 5, col, U'═', 13, 0);
    ExpectCell(screen, 7, col, U'═', 13, 0);
  }
  // The shadow on magenta: two columns right of rows 6-7, the row below from column 7.
  for (int row : {6, 7}) {
    for (int col : {41, 42}) EXPECT_EQ(screen.Cell(row, col).bg, 5) << row << "," << col;
    EXPECT_EQ(screen.Cell(row, 43).bg, 0) << row << ",43";
  }
  for (int col = 7; col <= 42; ++col) EXPECT_EQ(screen.Cell(8, col).bg, 5) << "8," << col;
  EXPECT_EQ(screen.Cell(8, 6).bg, 0) << "8,6";
  EXPECT_EQ(screen.Cell(8, 43).bg, 0) << "8,43";
  EXPECT_EQ(screen.Cell(5, 41).bg, 0) << "5,41: the top row casts no shadow";
}

}  // namespace lotmara::testing
