// Direct work on the local screen: save, attributes, big letters, backspace.
#include <cstring>
#include <set>
#include <string>

#include "screen/video.h"
#include "support/fakes.h"
#include "system/host.h"

namespace lotmara {
namespace {

class VideoTest : public testing::DoorTest {
 protected:
  ConsoleModel& con = TheHost().console;
};

TEST_F(VideoTest, ScreenSaveCopiesCharacterAndAttributeOfEveryCell) {
  con.Put(1, 1, 'A', 0x1F);
  con.Put(25, 80, 'z', 0xCE);  // blink set: the word is negative
  ScreenBuffer buffer{};
  ScreenSave(buffer, 0, 1);
  EXPECT_EQ(buffer[0] & 0xFF, 65);
  EXPECT_EQ((buffer[0] >> 8) & 0xFF, 31);
  EXPECT_EQ(static_cast<uint16_t>(buffer[1999]), 0xCE7A);
  EXPECT_LT(buffer[1999], 0);
  EXPECT_EQ(static_cast<uint16_t>(buffer[1]), 0x0720);
}

TEST_F(VideoTest, AttributesAndColourPairsConvertBothWays) {
  struct {
    int fg, bg;
    int attr;
  } cases[] = {{7, 0, 7}, {16, 7, 240}, {31, 4, 207}, {15, 0, 15}, {0, 0, 0}, {23, 1, 0x97}};
  for (const auto& c : cases) {
    EXPECT_EQ(MakeAttribute(c.fg, c.bg), c.attr) << c.fg << "," << c.bg;
    int fg = -1, bg = -1;
    SplitAttribute(fg, bg, static_cast<uint8_t>(c.attr));
    EXPECT_EQ(fg, c.fg) << c.attr;
    EXPECT_EQ(bg, c.bg) << c.attr;
  }
  for (int fg = 0; fg <= 31; ++fg) {
    for (int bg = 0; bg <= 7; ++bg) {
      int f = -1, b = -1;
      SplitAttribute(f, b, MakeAttribute(fg, bg));
      EXPECT_EQ(f, fg);
      EXPECT_EQ(b, bg);
    }
  }
}

TEST_F(VideoTest, BigTextDrawsEachSetDotAndLeavesTheRest) {
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) con.Put(r, c, '.', 0x07);
  DrawBigText("ERROR!", "#", 8, 20, MakeAttribute(31, 4));
  const std::string text = "ERROR!";
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      bool set = false;
      if (r >= 8 && r <= 15 && c >= 20 && c <= 67) {
        const uint8_t* glyph = FontGlyph(static_cast<uint8_t>(text[(c - 20) / 8]));
        set = glyph[r - 8] & (0x80 >> ((c - 20) % 8));
      }
      Cell want = set ? Cell{'#', 207} : Cell{'.', 0x07};
      ASSERT_EQ(con.At(r, c), want) << r << "," << c << "\n" << con.Dump();
    }
  }
  // The cursor stays on the last dot drawn: the bottom row of the "!".
  EXPECT_EQ(con.CursorRow() >= 8 && con.CursorRow() <= 15, true);
  EXPECT_EQ(con.At(con.CursorRow(), con.CursorCol()).ch, '#');
}

TEST_F(VideoTest, BigTextFillDefaultsToTheFullBlockAndClipsAtTheEdge) {
  DrawBigText("H", "", 1, 1, 0x0E);
  EXPECT_EQ(con.At(1, 1).ch, 219);
  EXPECT_EQ(con.At(1, 1).attr, 0x0E);

  // Dots that would fall past column 80 or row 25 are not drawn at the edge.
  // The top four dot rows of "J" have nothing in their first two columns.
  DrawBigText("J", "x", 10, 79, 0x0E);
  for (int r = 10; r <= 13; ++r) EXPECT_NE(con.At(r, 80).ch, 'x') << con.Dump();
  EXPECT_EQ(con.At(14, 80).ch, 'x');

  // An empty text draws nothing.
  con.Locate(3, 3);
  DrawBigText("", "x", 10, 10, 0x0E);
  EXPECT_EQ(con.CursorRow(), 3);
}

TEST_F(VideoTest, FontCoversThePrintableCodesWithDistinctLetters) {
  std::set<std::string> seen;
  for (int code = 33; code <= 126; ++code) {
    std::string glyph(reinterpret_cast<const char*>(FontGlyph(static_cast<uint8_t>(code))), 8);
    EXPECT_NE(glyph, std::string(8, '\0')) << "code " << code;
    EXPECT_TRUE(seen.insert(glyph).second) << "code " << code << " repeats another";
  }
  for (int code : {0, 31, 32, 127, 128, 219, 255})
    EXPECT_EQ(std::memcmp(FontGlyph(static_cast<uint8_t>(code)), "\0\0\0\0\0\0\0\0", 8), 0)
        << code;
}

TEST_F(VideoTest, LocalBackspaceBlanksTheCellBeforeTheCursor) {
  struct {
    int row, col, wantRow, wantCol;
  } cases[] = {{5, 1, 4, 80}, {1, 1, 1, 1}, {3, 10, 3, 9}, {25, 80, 25, 79}};
  for (const auto& c : cases) {
    con.Put(c.wantRow, c.wantCol, 'q', 0x1E);
    con.SetColour(7, 1);
    con.Locate(c.row, c.col);
    int row = 99, col = 99;
    LocalBackspace(row, col);
    EXPECT_EQ(row, c.wantRow);
    EXPECT_EQ(col, c.wantCol);
    EXPECT_EQ(con.At(c.wantRow, c.wantCol), (Cell{' ', 0x17}));
    EXPECT_EQ(con.CursorRow(), c.wantRow);
    EXPECT_EQ(con.CursorCol(), c.wantCol);
  }
}

}  // namespace
}  // namespace lotmara

namespace lotmara {
namespace {

// Regression: after a character typed in column 80 the cursor waits on that
// cell, and Backspace must rub out that character, not the one before it.
TEST_F(VideoTest, LocalBackspaceAfterTheEightiethColumnBlanksThatColumn) {
  con.Locate(4, 79);
  con.Write("ab");
  int row = 0, col = 0;
  LocalBackspace(row, col);
  EXPECT_EQ(row, 4);
  EXPECT_EQ(col, 80);
  EXPECT_EQ(con.At(4, 80).ch, ' ');
  EXPECT_EQ(con.At(4, 79).ch, 'a');
}

}  // namespace
}  // namespace lotmara
