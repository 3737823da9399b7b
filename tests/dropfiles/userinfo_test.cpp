// USERINFO.DAT: read on top of the DOOR.SYS beside it, written back alone.
#include "dropfiles/helpers.h"

namespace lotmara::testing {
namespace {

const std::vector<std::string> kUserinfo = {
    "JOHN DOE", "2400", "Y", "N", "Y", "09:50 12/22/26", "ANSI", "30", "X", "5", "7", "NONE",
    "3", "A", "B", "C", "1000", "2000", "END"};
// The speed (14400) and the minutes (45) differ on purpose from the 2400 and 30 in kUserinfo, so
// each expectation shows which of the two files supplied the value.
const std::string kDoorSys = Joined({"COM2:", "14400", "8", "4", "38400", "Y", "N", "N", "N",
                                      "JOHN DOE", "CITY", "", "", "", "100", "3", "03/14/88",
                                      "2700", "45", "GR"});

using UserinfoTest = DropFileTest;

TEST_F(UserinfoTest, ReadsOverDoorSysAndWritesOnlyItself) {
  WriteBytes(dir + "/door.sys", kDoorSys);
  Put("userinfo.dat", kUserinfo);
  ReadDropFile(FormatForPath(path));
  const CallerInfo& c = Caller();
  EXPECT_EQ(c.dropFileFormat, kFormatUserinfo);
  // Although two files were read, the path must still name USERINFO.DAT, because WriteDropFile()
  // takes no argument to say where to write.
  EXPECT_EQ(c.dropFilePath, path);
  EXPECT_EQ(c.comPort, 2);  // from DOOR.SYS
  EXPECT_EQ(c.node, 4);
  EXPECT_EQ(c.baudRate, "2400");  // USERINFO.DAT's own line wins
  EXPECT_EQ(c.errorCorrecting, 1);
  EXPECT_EQ(c.timeLimit, 30);
  EXPECT_EQ(c.logonTime, "09:50");
  EXPECT_EQ(c.logonMinute, 590);
  EXPECT_TRUE(Session().localDisplay);

  Spent(18);  // 12 minutes in the door
  EXPECT_TRUE(WriteDropFile());
  EXPECT_EQ(Written(), With(kUserinfo, {{8, "18"}}));
  EXPECT_EQ(ReadBytes(dir + "/door.sys"), kDoorSys);
}

TEST_F(UserinfoTest, UnchangedLinesComeBackAsRead) {
  WriteBytes(dir + "/DOOR.SYS", kDoorSys);
  // Values that a writer formatting its parsed numbers and flags would alter, such as "05" turning
  // into "5".
  auto input = With(kUserinfo, {{5, "y"}, {10, "05"}, {17, "1000.4"}});
  Put("USERINFO.DAT", input, "\n");
  ReadDropFile(kFormatUserinfo);
  EXPECT_EQ(Caller().errorCorrecting, 0);
  Spent(30);
  WriteUserinfo();
  EXPECT_EQ(Written("\n"), With(input, {{8, "30"}}));
}

TEST_F(UserinfoTest, MissingDoorSysIsReportedAtItsLocation) {
  keyboard.keys.push_back("\r");
  Put("USERINFO.DAT", kUserinfo);
  DoorError e = ErrorOf([] { ReadDropFile(kFormatUserinfo); });
  EXPECT_EQ(e.code(), kErrFileNotFound);
  EXPECT_EQ(e.location(), 30);
  // The path is expected to be set even though the read failed.
  EXPECT_EQ(Caller().dropFilePath, path);
}

}  // namespace
}  // namespace lotmara::testing
