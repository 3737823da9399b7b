// The console model and its ANSI.SYS interpreter, as ANSI art files drive it.
#include <gtest/gtest.h>

#include <string>

#include "system/console.h"

namespace lotmara {
namespace {

// The characters of cells [col, col + count) of a row.
std::string Text(const ConsoleModel& m, int row, int col, int count) {
  // Rows and columns count from 1, as in the escape sequences. The cast brings each cell's code
  // back to one byte, so the result compares with a plain literal.
  std::string s;
  for (int c = col; c < col + count; ++c) s += static_cast<char>(m.At(row, c).ch);
  return s;
}

// The attribute bytes of a row as hex, for failure messages.
std::string Attributes(const ConsoleModel& m, int row) {
  std::string s;
  // Two hex digits, a space and the closing NUL fill the four bytes exactly: 0x1E becomes "1E ".
  char buf[4];
  for (int c = 1; c <= ConsoleModel::kCols; ++c) {
    snprintf(buf, sizeof buf, "%02X ", m.At(row, c).attr);
    s += buf;
  }
  return s;
}

// A macro and not a function, so that a failure is reported at the line of the test that used it.
// The do/while makes it one statement, which lets it stand after an unbraced if.
#define EXPECT_CURSOR(m, row, col)                             \
  do {                                                         \
    EXPECT_EQ((m).CursorRow(), row) << (m).Dump();             \
    EXPECT_EQ((m).CursorCol(), col) << (m).Dump();             \
  } while (0)

// Every case gets a new model whose cursor starts at 1,1, and the cases that send no move first
// rely on that. Tab stops lie at columns 1, 9, 17 and so on: "ab" leaves the cursor at column 3
// and the tab takes it to 9, while a tab sent from 9 goes on to 17.
TEST(ConsoleModel, CursorMovesLandWhereAnsiArtExpects) {
  struct Row {
    const char* name;
    std::string bytes;
    int row, col;
  } rows[] = {
      {"CUP", "\x1b[5;10H", 5, 10},
      {"HVP", "\x1b[7;3f", 7, 3},
      {"CUP home", "\x1b[5;5H\x1b[H", 1, 1},
      {"CUP row only", "\x1b[4H", 4, 1},
      {"CUP zeros are ones", "\x1b[0;0H", 1, 1},
      {"CUP clamped", "\x1b[30;99H", 25, 80},
      {"up", "\x1b[10;10H\x1b[3A", 7, 10},
      {"up by default one", "\x1b[10;10H\x1b[A", 9, 10},
      {"down", "\x1b[10;10H\x1b[2B", 12, 10},
      {"right", "\x1b[10;10H\x1b[5C", 10, 15},
      {"left", "\x1b[10;10H\x1b[4D", 10, 6},
      {"up stops at the top", "\x1b[3;3H\x1b[9A", 1, 3},
      {"right stops at the edge", "\x1b[3;3H\x1b[200C", 3, 80},
      {"left stops at column 1", "\x1b[3;3H\x1b[9D", 3, 1},
      {"save and restore", "\x1b[4;20H\x1b[s\x1b[12;1Hxyz\x1b[u", 4, 20},
      {"CR", "\x1b[6;30H\r", 6, 1},
      {"LF keeps the column", "\x1b[6;30H\n", 7, 30},
      {"BS", "\x1b[6;30H\b\b", 6, 28},
      {"BS stops at column 1", "\b", 1, 1},
      {"TAB to the next stop", "ab\t", 1, 9},
      {"TAB from a stop", "\x1b[1;9H\t", 1, 17},
  };
  for (const Row& r : rows) {
    ConsoleModel m;
    m.Write(r.bytes);
    EXPECT_EQ(m.CursorRow(), r.row) << r.name;
    EXPECT_EQ(m.CursorCol(), r.col) << r.name;
  }
}

TEST(ConsoleModel, TextLandsAtTheCursorInTheCurrentColour) {
  ConsoleModel m;
  m.Write("\x1b[3;5H\x1b[1;33;44mGold\x1b[0m plain");
  EXPECT_EQ(Text(m, 3, 5, 10), "Gold plain");
  // The low half of the attribute is the text colour and the high half the background. Brown (6)
  // with the bold bit (8) makes 0x0E, and blue behind it adds 0x10.
  EXPECT_EQ(m.At(3, 5).attr, 0x1E) << Attributes(m, 3);  // yellow on blue
  // "Gold" fills columns 5 to 8, so column 9 is the space written after the reset.
  EXPECT_EQ(m.At(3, 9).attr, 0x07);
  EXPECT_EQ(m.At(3, 4), (Cell{' ', 0x07}));
  m.Write("\x1b[4;1Hab\tc");
  EXPECT_EQ(Text(m, 4, 1, 10), "ab      c ");
  // A tab moves the cursor as the caller's terminal does: the cells it
  // passes keep what they showed.
  m.Write("\x1b[4;1Hxyzxyzxyzxyz\r\tQ");
  // The return and the tab bring the cursor to column 9, so Q replaces only the third z.
  EXPECT_EQ(Text(m, 4, 1, 12), "xyzxyzxyQxyz");
}

// ANSI numbers red 1 and blue 4, the PC attribute the other way round, so bits 0 and 2 change
// places: 31 gives 0x04 and 36 gives 0x03. Bold adds 0x08 and blink 0x80. The list 0;1;5;32;41
// thus adds up to 0x02 + 0x08 + 0x80 + 0x40 = 0xCA. Reverse swaps the two colours but leaves the
// bold bit in place, hence 0x78.
TEST(ConsoleModel, SelectGraphicRendition) {
  struct Row {
    const char* name;
    std::string sgr;
    uint8_t attr;
  } rows[] = {
      {"reset", "\x1b[0m", 0x07},
      {"empty is reset", "\x1b[1;31m\x1b[m", 0x07},
      {"bold", "\x1b[1m", 0x0F},
      {"blink", "\x1b[5m", 0x87},
      {"reverse", "\x1b[7m", 0x70},
      {"reverse keeps bold", "\x1b[1;7m", 0x78},
      {"several at once", "\x1b[0;1;5;32;41m", 0xCA},
      {"later colours win", "\x1b[31;32m", 0x02},
      {"reset inside a list", "\x1b[1;5;0;36m", 0x03},
      {"black", "\x1b[30m", 0x00},
      {"red", "\x1b[31m", 0x04},
      {"green", "\x1b[32m", 0x02},
      {"yellow is brown", "\x1b[33m", 0x06},
      {"blue", "\x1b[34m", 0x01},
      {"magenta", "\x1b[35m", 0x05},
      {"cyan", "\x1b[36m", 0x03},
      {"white is light grey", "\x1b[37m", 0x07},
      {"background black", "\x1b[40m", 0x07},
      {"background red", "\x1b[41m", 0x47},
      {"background green", "\x1b[42m", 0x27},
      {"background brown", "\x1b[43m", 0x67},
      {"background blue", "\x1b[44m", 0x17},
      {"background magenta", "\x1b[45m", 0x57},
      {"background cyan", "\x1b[46m", 0x37},
      {"background grey", "\x1b[47m", 0x77},
      {"unknown numbers ignored", "\x1b[4;38;99;1m", 0x0F},
  };
  for (const Row& r : rows) {
    ConsoleModel m;
    // A colour change alters no cell by itself, so a character is written to carry the attribute
    // to where it can be read.
    m.Write(r.sgr + "X");
    EXPECT_EQ(m.At(1, 1).attr, r.attr) << r.name;
  }
}

// Each erase form clears exactly its cells, the cursor's own included where
// the form reaches it, and leaves the cursor where it stood (ESC[J without a
// number is ESC[2J, as ANSI.SYS has it).
TEST(ConsoleModel, EachEraseFormClearsItsOwnCells) {
  struct Row {
    const char* bytes;
    int firstRow, firstCol, lastRow, lastCol;  // the cells erased, in reading order
  } rows[] = {
      {"\x1b[0J", 10, 20, 25, 80}, {"\x1b[1J", 1, 1, 10, 20},
      {"\x1b[2J", 1, 1, 25, 80},   {"\x1b[K", 10, 20, 10, 80},  {"\x1b[0K", 10, 20, 10, 80},
      {"\x1b[1K", 10, 1, 10, 20},  {"\x1b[2K", 10, 1, 10, 80},
  };
  for (const Row& r : rows) {
    // Skips the ESC byte, which would garble the failure message.
    SCOPED_TRACE(r.bytes + 1);
    ConsoleModel m;
    // Filling all 80 columns leaves the wrap pending, and the move that comes next cancels it.
    // Without that, row 25 would scroll the screen.
    for (int row = 1; row <= 25; ++row)
      m.Write("\x1b[" + std::to_string(row) + ";1H" + std::string(80, '#'));
    m.Write(std::string("\x1b[10;20H") + r.bytes);
    // ESC[2J is left out because it also sends the cursor home to 1,1.
    if (std::string(r.bytes) != "\x1b[2J") EXPECT_CURSOR(m, 10, 20);
    // Row times 100 plus column puts the cells in reading order, since no column reaches 100. For
    // ESC[0J the range is 1020 to 2580: cell 10,19 (1019) stays and cell 11,1 (1101) goes.
    const int first = r.firstRow * 100 + r.firstCol, last = r.lastRow * 100 + r.lastCol;
    for (int row = 1; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col) {
        const bool erased = row * 100 + col >= first && row * 100 + col <= last;
        ASSERT_EQ(m.At(row, col).ch, erased ? ' ' : '#') << row << "," << col;
      }
  }
}

TEST(ConsoleModel, EraseScreenAndLineUseTheCurrentBackground) {
  ConsoleModel m;
  for (int r = 0; r < 25; ++r) m.Write("\x1b[" + std::to_string(r + 1) + ";1H" + std::string(80, '#'));
  m.Write("\x1b[10;20H\x1b[44m\x1b[K");
  EXPECT_EQ(Text(m, 10, 1, 19), std::string(19, '#'));
  // Blue background with the default grey text colour: an erased cell takes the colour in force,
  // not 0x07.
  EXPECT_EQ(m.At(10, 20), (Cell{' ', 0x17}));
  EXPECT_EQ(m.At(10, 80), (Cell{' ', 0x17}));
  EXPECT_EQ(m.At(11, 1).ch, '#');
  EXPECT_CURSOR(m, 10, 20);
  m.Write("\x1b[0K");  // the explicit form the door sends
  EXPECT_EQ(m.At(10, 20), (Cell{' ', 0x17}));

  // Bold white on red is 0x4F, and the erase stores it whole, bold bit included.
  m.Write("\x1b[5;5H\x1b[1;37;41m\x1b[2J");
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(m.At(r, c), (Cell{' ', 0x4F})) << r << "," << c;
  EXPECT_CURSOR(m, 1, 1);
}

TEST(ConsoleModel, ErasedCellsDoNotBlink) {
  ConsoleModel m;
  m.Write("\x1b[5;44m\x1b[2J");
  // Text written now would get 0x97; the erase drops the blink bit 0x80 and keeps the rest.
  EXPECT_EQ(m.At(1, 1).attr, 0x17);
}

// The door keeps rows 24 and 25 for its status display: a text window of
// rows 1 to 23 scrolls and clears only those.
class TextWindow : public ::testing::Test {
 protected:
  // The window first covers the whole screen so that rows 24 and 25 can be written, and is
  // narrowed only afterwards. The numbered lines are placed by cursor moves, not line feeds, so
  // nothing scrolls before the test begins.
  void SetUp() override {
    m.SetWindow(1, 25);
    m.Write("\x1b[24;1HSTATUS ONE\x1b[25;1HSTATUS TWO");
    m.SetWindow(1, 23);
    for (int r = 1; r <= 23; ++r) m.Write("\x1b[" + std::to_string(r) + ";1Hline " + std::to_string(r));
  }
  void ExpectStatusRowsUntouched() {
    // The eleventh character is the blank after the ten of the text, so stray output just behind
    // it is noticed too.
    EXPECT_EQ(Text(m, 24, 1, 11), "STATUS ONE ") << m.Dump();
    EXPECT_EQ(Text(m, 25, 1, 11), "STATUS TWO ") << m.Dump();
  }
  ConsoleModel m;
};

TEST_F(TextWindow, LineFeedAtRow23ScrollsOnlyTheWindow) {
  m.Write("\x1b[23;1H\r\n\r\nnew");
  EXPECT_EQ(Text(m, 1, 1, 7), "line 3 ") << m.Dump();
  EXPECT_EQ(Text(m, 21, 1, 7), "line 23") << m.Dump();
  EXPECT_EQ(Text(m, 22, 1, 4), "    ");
  EXPECT_EQ(Text(m, 23, 1, 4), "new ");
  EXPECT_CURSOR(m, 23, 4);
  ExpectStatusRowsUntouched();
}

TEST_F(TextWindow, WrapAtTheLastCellScrollsOnlyTheWindow) {
  // The 80 characters fill row 23 without scrolling. Only the z carries out the pending wrap,
  // which scrolls the window once and puts z at 23,1.
  m.Write("\x1b[23;1H" + std::string(80, 'w') + "z");
  EXPECT_EQ(Text(m, 22, 1, 3), "www");
  EXPECT_EQ(Text(m, 23, 1, 2), "z ");
  EXPECT_EQ(Text(m, 1, 1, 7), "line 2 ");
  ExpectStatusRowsUntouched();
}

TEST_F(TextWindow, EraseScreenClearsOnlyTheWindow) {
  m.Write("\x1b[2J");
  EXPECT_EQ(Text(m, 1, 1, 7), "       ");
  EXPECT_EQ(Text(m, 23, 1, 7), "       ");
  ExpectStatusRowsUntouched();
}

// Writing in column 80 leaves the cursor there with a wrap pending, and the next printed character
// carries it out first. ANSI art that fills whole rows depends on this.
TEST(ConsoleModel, WrapIsLazyAtColumn80) {
  ConsoleModel m;
  m.Write(std::string(80, 'a'));
  EXPECT_CURSOR(m, 1, 80);
  EXPECT_EQ(m.At(2, 1).ch, ' ');
  m.Write("\r\n");  // a line that fills the row and then ends leaves no blank row
  EXPECT_CURSOR(m, 2, 1);
  m.Write(std::string(80, 'b') + "c");
  EXPECT_EQ(m.At(2, 80).ch, 'b');
  EXPECT_EQ(m.At(3, 1).ch, 'c');
  EXPECT_CURSOR(m, 3, 2);
  // Were the wrap still pending after the move, e would go to the row below instead of 5,1.
  m.Write("\x1b[4;1H" + std::string(80, 'd') + "\x1b[5;1He");  // a move cancels the wrap
  EXPECT_EQ(m.At(5, 1).ch, 'e');
  EXPECT_EQ(m.At(5, 2).ch, ' ');
}

TEST(ConsoleModel, SequenceSplitAcrossWritesIsCompleted) {
  const std::string art = "\x1b[1;31;44mA\x1b[12;40HB\x1b[s\x1b[0mC\x1b[u\x1b[5mD";
  ConsoleModel whole;
  whole.Write(art);
  // Cuts at every position inside the string, so each parser state has to survive from one Write
  // to the next: after ESC, within a number, between parameters.
  for (size_t cut = 1; cut < art.size(); ++cut) {
    ConsoleModel split;
    split.Write(art.substr(0, cut));
    split.Write(art.substr(cut));
    ASSERT_EQ(split.ReadScreen(), whole.ReadScreen()) << "cut at " << cut << "\n" << split.Dump();
    EXPECT_EQ(split.CursorRow(), whole.CursorRow());
    EXPECT_EQ(split.CursorCol(), whole.CursorCol());
  }
  // D replaces C at the saved column 41. Its 0x87 is blink on the default colours, which shows
  // that ESC[u brings back the position but not the colour in force at ESC[s.
  EXPECT_EQ(whole.At(12, 41), (Cell{'D', 0x87}));
}

// 4294967296 is 2 to the power 32, one more than 32 bits hold. The case with a NUL gives its
// length explicitly, because a string built from the literal alone would end at the first byte.
TEST(ConsoleModel, MalformedSequencesDoNotDerailTheParser) {
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"overlong number", "\x1b[" + std::string(300, '9') + "H"},
      {"huge numbers", "\x1b[4294967296;4294967296H"},
      {"hundreds of parameters", "\x1b[" + std::string(500, ';') + "m"},
      {"ESC not starting a sequence", "\x1bX"},
      {"ESC ESC", "\x1b\x1b"},
      {"control byte inside", "\x1b[12\x01"},
      {"high byte inside", "\x1b[3\xC9"},
      {"private mode", "\x1b[?25l\x1b[=7h"},
      {"intermediate byte", "\x1b[ q"},
      {"unterminated at the end", "\x1b[1;2"},
      {"NUL and high bytes", std::string("\0\xFF\x80", 3)},
      {"unknown final", "\x1b[5z\x1b[2~"},
  };
  for (const Row& r : rows) {
    ConsoleModel m;
    m.Write(r.bytes);
    // Where the cursor ends up after such input is left open; it must only stay on the screen.
    EXPECT_GE(m.CursorRow(), 1) << r.name;
    EXPECT_LE(m.CursorRow(), 25) << r.name;
    EXPECT_GE(m.CursorCol(), 1) << r.name;
    EXPECT_LE(m.CursorCol(), 80) << r.name;
    // Whatever came before, the next sequence is understood again.
    m.Write("\x1b[0m\x1b[20;30HOK");
    EXPECT_EQ(Text(m, 20, 30, 2), "OK") << r.name << "\n" << m.Dump();
    EXPECT_EQ(m.At(20, 30).attr, 0x07) << r.name;
  }
}

TEST(ConsoleModel, SequenceInterruptedByAnotherStartsAfresh) {
  ConsoleModel m;
  // The second ESC discards the 12 gathered so far. Otherwise "[3;4H" would be taken for the rest
  // of the first sequence or shown as text.
  m.Write("\x1b[12\x1b[3;4HX");  // the first sequence was cut off by the second
  EXPECT_EQ(m.At(3, 4).ch, 'X') << m.Dump();
  m.Write("\x1b\x1b[5;6HY");
  EXPECT_EQ(m.At(5, 6).ch, 'Y') << m.Dump();
}

TEST(ConsoleModel, ControlByteInsideASequenceIsStillObeyed) {
  ConsoleModel m;
  // The return and line feed act at once, from 3,10 to 4,1, and end the sequence. Z is therefore
  // printed and not taken as its final byte.
  m.Write("\x1b[3;10H\x1b[1\r\nZ");
  EXPECT_EQ(m.At(4, 1).ch, 'Z') << m.Dump();
}

TEST(ConsoleModel, BellsAndGenerationForTheView) {
  ConsoleModel m;
  uint64_t g = m.Generation();
  m.Write("\a\a");
  // Taking the bells also clears the count, so each one is sounded once.
  EXPECT_EQ(m.TakeBells(), 2);
  EXPECT_EQ(m.TakeBells(), 0);
  m.Write("x");
  EXPECT_NE(m.Generation(), g);
  g = m.Generation();
  // Hiding the cursor changes no cell, yet the generation must move or the view would not learn of
  // it.
  m.ShowCursor(false);
  EXPECT_NE(m.Generation(), g);
  EXPECT_EQ(m.At(1, 2).ch, ' ') << "a bell shows nothing";
}

}  // namespace
}  // namespace lotmara
