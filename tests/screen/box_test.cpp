// Boxes: frames, titles, fill and the shadow read back from the local screen.
#include "screen/box.h"

#include <string>

#include "records/session.h"
#include "screen/caller_screen.h"
#include "support/fakes.h"
#include "system/host.h"

namespace lotmara {
namespace {

#define ESC "\033"

class BoxTest : public testing::DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ConnectCaller();
  }
  // Characters of row from column c1 to c2.
  static std::string Cells(int row, int c1, int c2) {
    std::string s;
    for (int c = c1; c <= c2; ++c) s += static_cast<char>(TheHost().console.At(row, c).ch);
    return s;
  }
  static std::string Repeat(int ch, int n) { return std::string(n, static_cast<char>(ch)); }
  static void Paint(int row, int c1, int c2, char ch, uint8_t attr) {
    for (int c = c1; c <= c2; ++c) TheHost().console.Put(row, c, static_cast<uint8_t>(ch), attr);
  }
  const ConsoleModel& con = TheHost().console;
};

TEST_F(BoxTest, MenuBoxWithShadowDarkensWhatLiesUnderIt) {
  for (int r = 1; r <= 23; ++r) Paint(r, 1, 80, '.', 0x07);
  Paint(6, 41, 41, 'X', 0x0E);  // yellow: the last cell of the piece decides
  Paint(6, 42, 42, 'Y', 0x07);
  Paint(8, 7, 42, 'r', 0x0C);   // light red becomes red
  Paint(6, 6, 39, 'i', 0x02);   // the unfilled interior stays as it was
  BoxIt(5, 5, 7, 40, 2, 13, 0, 0, 0, 32, 5, "", 0, 0);

  EXPECT_EQ(Cells(5, 5, 40), Repeat(201, 1) + Repeat(205, 34) + Repeat(187, 1)) << con.Dump();
  EXPECT_EQ(Cells(6, 5, 5), Repeat(186, 1));
  EXPECT_EQ(Cells(6, 6, 39), std::string(34, 'i'));
  EXPECT_EQ(con.At(6, 6).attr, 0x02);
  EXPECT_EQ(Cells(6, 40, 40), Repeat(186, 1));
  EXPECT_EQ(Cells(7, 5, 40), Repeat(200, 1) + Repeat(205, 34) + Repeat(188, 1));
  EXPECT_EQ(con.At(5, 5).attr, 0x0D);

  // Shadow: columns 41-42 of rows 6 and 7, columns 7-42 of row 8.
  EXPECT_EQ(Cells(6, 41, 42), "XY");
  EXPECT_EQ(con.At(6, 41).attr, 0x58);
  EXPECT_EQ(con.At(6, 42).attr, 0x58);
  EXPECT_EQ(Cells(7, 41, 42), "..");
  EXPECT_EQ(con.At(7, 41).attr, 0x58);
  EXPECT_EQ(Cells(8, 7, 42), std::string(36, 'r'));
  EXPECT_EQ(con.At(8, 7).attr, 0x54);
  EXPECT_EQ(con.At(8, 42).attr, 0x54);
  // Nothing else is touched.
  for (auto [r, c] : {std::pair{5, 41}, {8, 6}, {8, 43}, {6, 43}, {4, 5}})
    EXPECT_EQ(con.At(r, c).attr, 0x07) << r << "," << c;

  // The caller sees the same shadow.
  EXPECT_NE(TakeSent().find(ESC "[6;41f" ESC "[1;30;45mXY" ESC "[0m"), std::string::npos);
}

// A plain terminal has no places to put a frame at: the box is the local
// screen's only, and the caller is sent nothing of it.
TEST_F(BoxTest, APlainCallerIsSentNoBox) {
  ConnectCaller(/*ansi=*/false);
  TakeSent();
  BoxIt(5, 5, 7, 40, 2, 13, 0, 0, 0, 32, 5, "Title", 14, 0);
  EXPECT_EQ(TakeSent(), "");
  EXPECT_EQ(Cells(7, 5, 5), Repeat(200, 1)) << con.Dump();
  EXPECT_EQ(Session().localMode, 0);
  EXPECT_EQ(TheCallerScreen().PlainAt().row, 1);
}

TEST_F(BoxTest, TitleSitsInTheTopEdgeOrIsDropped) {
  struct {
    std::string title;
    std::string edge;  // columns 5-40 of row 5
  } cases[] = {
      {std::string(30, 'T'),  // W - 4: the title pieces touch the corners
       Repeat(201, 1) + Repeat(181, 1) + " " + std::string(30, 'T') + " " + Repeat(198, 1) +
           Repeat(187, 1)},
      {std::string(31, 'T'), Repeat(201, 1) + Repeat(205, 34) + Repeat(187, 1)},
      {"Menu!",  // 34 - 7 is odd: the right part is one longer
       Repeat(201, 1) + Repeat(205, 12) + Repeat(181, 1) + " Menu! " + Repeat(198, 1) +
           Repeat(205, 13) + Repeat(187, 1)},
      {"Main",
       Repeat(201, 1) + Repeat(205, 13) + Repeat(181, 1) + " Main " + Repeat(198, 1) +
           Repeat(205, 13) + Repeat(187, 1)},
  };
  for (const auto& c : cases) {
    BoxIt(5, 5, 7, 40, 2, 13, 0, 0, 0, 32, -1, c.title, 14, 1);
    EXPECT_EQ(Cells(5, 5, 40), c.edge) << c.title.size() << "\n" << con.Dump();
    EXPECT_EQ(Cells(5, 41, 41), " ");
  }
  EXPECT_EQ(con.At(5, 20).attr, 0x1E);  // the title's colours
  EXPECT_EQ(con.At(5, 19).attr, 0x0D);  // the left-of-title piece in the frame's
}

TEST_F(BoxTest, FilledSingleBoxWithoutShadow) {
  Paint(10, 1, 80, '.', 0x07);
  BoxIt(7, 7, 16, 67, 1, 8, 0, 8, 0, 32, -1, "", 0, 0);
  EXPECT_EQ(Cells(7, 7, 67), Repeat(218, 1) + Repeat(196, 59) + Repeat(191, 1)) << con.Dump();
  EXPECT_EQ(Cells(10, 7, 67), Repeat(179, 1) + std::string(59, ' ') + Repeat(179, 1));
  EXPECT_EQ(con.At(10, 30).attr, 0x08);
  EXPECT_EQ(Cells(16, 7, 67), Repeat(192, 1) + Repeat(196, 59) + Repeat(217, 1));
  EXPECT_EQ(Cells(10, 68, 69), "..");
  EXPECT_EQ(con.Attribute(), 0x08);  // ordinary writes continue in the fill colours
}

TEST_F(BoxTest, UnknownStyleDrawsAnOutlineOfSpaces) {
  Paint(2, 1, 10, '.', 0x07);
  BoxIt(1, 1, 3, 6, 5, 0, 3, 0, 0, 32, 8, "", 0, 0);
  EXPECT_EQ(Cells(1, 1, 6), "      ");
  EXPECT_EQ(Cells(2, 1, 8), " .... ..");
  EXPECT_EQ(con.At(2, 6).attr, 0x30);
}

TEST_F(BoxTest, ShadowAtTheRightEdgeKeepsToTheScreen) {
  BoxIt(2, 70, 3, 79, 1, 7, 0, 0, 0, 32, 1, "", 0, 0);  // no inner rows
  EXPECT_EQ(con.At(2, 79).ch, 191) << con.Dump();
  EXPECT_EQ(con.At(3, 80).attr, 0x18);  // only column 80 of the right shadow
  EXPECT_EQ(con.At(2, 80).attr, 0x07);
  EXPECT_EQ(con.At(4, 72).attr, 0x18);
  EXPECT_EQ(con.At(4, 80).attr, 0x18);
  EXPECT_EQ(con.At(4, 71).attr, 0x07);

  BoxIt(10, 60, 12, 80, 1, 7, 0, 0, 0, 32, 1, "", 0, 0);
  EXPECT_EQ(con.At(11, 80).ch, 179);  // the frame is not overwritten by a shadow
  EXPECT_EQ(con.At(11, 80).attr, 0x07);
  EXPECT_EQ(con.At(13, 62).attr, 0x18);
}

TEST_F(BoxTest, ShadowBelowTheWindowIsNotDrawnOverTheBox) {
  BoxIt(20, 10, 23, 30, 1, 7, 0, 0, 0, 32, 4, "", 0, 0);
  EXPECT_EQ(Cells(23, 10, 30), Repeat(192, 1) + Repeat(196, 19) + Repeat(217, 1)) << con.Dump();
  EXPECT_EQ(con.At(23, 12).attr, 0x07);
  EXPECT_EQ(con.At(23, 31).attr, 0x48);
}

}  // namespace
}  // namespace lotmara
