// The local console as a mirror of the caller's terminal: controls inside an
// escape sequence, and the colour of bytes both screens receive.
#include "system/console.h"

#include <gtest/gtest.h>

namespace lotmara {
namespace {

TEST(ConsoleMirrorTest, ControlAfterALoneEscActsAsOnTheCallersTerminal) {
  struct Case {
    const char* bytes;
    int row, col;
  } cases[] = {
      {"ab\x1b\r", 1, 1},       // CR acts
      {"ab\x1b\n", 2, 3},       // LF acts
      {"ab\x1b\r\x1b[5C", 1, 6},  // a sequence after it still works
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ConsoleModel con;
    con.Write(c.bytes);
    EXPECT_EQ(con.CursorRow(), c.row);
    EXPECT_EQ(con.CursorCol(), c.col);
  }
}

TEST(ConsoleMirrorTest, MirroredBytesKeepTheCallersColourAcrossLocalWrites) {
  ConsoleModel con;
  con.WriteMirrored("\x1b[31mred");  // left set, as an opening screen may
  con.SetColour(15, 0);              // a local write's colour
  con.Write("L");
  con.WriteMirrored(" more");
  EXPECT_EQ(con.At(1, 4).attr, 0x0F);
  EXPECT_EQ(con.At(1, 6).attr, 0x04);  // dark red, as the caller sees it
  con.WriteMirrored("\x1b[0m!");
  EXPECT_EQ(con.At(1, 10).attr, 0x07);
}

}  // namespace
}  // namespace lotmara
