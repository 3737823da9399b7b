// GTUSER.BBS: the fields between blanks, the level letter, the minutes left.
#include "dropfiles/helpers.h"
#include "system/host.h"

namespace lotmara::testing {
namespace {

// Puts one line of blank-separated fields on disk, reads it with ReadGtuser and checks the caller
// it gives. The level comes from the first letter and the time from the smaller of two minute
// figures, less the minutes since logon, so the clock's hour matters. The write-back leaves the
// file as it was.
const char* const kGtuser = "A JOHN SMITH 1 2400,9600 ANSI 12-21-26 60 45 23:50";

using GtuserTest = DropFileTest;

TEST_F(GtuserTest, FieldsAndMinutesLeftAcrossMidnight) {
  // 00:10 is earlier in the day than the logon at 23:50, so the difference must run over midnight:
  // 10 + 1440 - 1430 = 20.
  clock.Set(2026, 12, 23, 0, 10, 0);
  Put("GTUSER.BBS", {kGtuser});
  ReadGtuser();
  const CallerInfo& c = Caller();
  EXPECT_EQ(c.dropFileFormat, kFormatGtuser);
  EXPECT_EQ(c.securityLevel, 52);
  EXPECT_EQ(c.fullName, "JOHN SMITH");
  EXPECT_EQ(c.lockedBaud, "2400");
  EXPECT_EQ(c.baudRate, "9600");
  EXPECT_EQ(c.lastDateOn, "12-21-26");
  EXPECT_EQ(c.logonTime, "23:50");
  EXPECT_EQ(c.logonMinute, 1430);
  EXPECT_EQ(c.timeLimit, 25);  // the smaller 45, less 20 minutes since 23:50
  EXPECT_TRUE(Session().graphicsOn);
  EXPECT_TRUE(Session().localDisplay);
  EXPECT_TRUE(WriteDropFile());
  EXPECT_EQ(ReadBytes(path), std::string(kGtuser) + "\r\n");  // never written back
}

TEST_F(GtuserTest, LevelLetters) {
  // Levels fall as the letters go on: 0 to 9 end at 62 and 53, A to Z at 52 and 27, a to z at 26
  // and 1.
  const std::pair<char, int> cases[] = {{'0', 62}, {'9', 53}, {'A', 52}, {'Z', 27},
                                        {'a', 26}, {'z', 1},  {'#', 63}};
  for (const auto& [letter, level] : cases) {
    Fresh();
    // Only the first letter is swapped: kGtuser + 1 points past the A.
    Put("GTUSER.BBS", {std::string(1, letter) + (kGtuser + 1)});
    ReadGtuser();
    EXPECT_EQ(Caller().securityLevel, level) << letter;
  }
}

TEST_F(GtuserTest, LocalSpeedAndAnEmptyLastName) {
  Put("GTUSER.BBS", {"5 JOHN ; 1 LOCAL MONO 12-21-26 90 120 09:00"});
  ReadGtuser();
  EXPECT_EQ(Caller().baudRate, "LOCAL");
  // The ; stands for an empty last name, which leaves two blanks after JOHN.
  EXPECT_EQ(Caller().fullName, "JOHN  ");
  EXPECT_FALSE(Session().graphicsOn);
  EXPECT_EQ(Caller().timeLimit, 30);  // 90 less the hour since 09:00
}

TEST_F(GtuserTest, LineWithoutItsFieldsIsAnError) {
  for (const char* line : {"", "A JOHN SMITH 1 2400", "A JOHN SMITH 1 2400 ANSI 12-21-26 60"}) {
    Fresh();
    Put("GTUSER.BBS", {line});
    DoorError e = ErrorOf([] { ReadGtuser(); });
    EXPECT_EQ(e.code(), kErrIllegalFunctionCall) << line;
    EXPECT_EQ(e.location(), 45);
  }
}

}  // namespace
}  // namespace lotmara::testing
