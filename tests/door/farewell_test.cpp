// The way out: the farewell lines, their centring, and the drop file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "door/farewell.h"
#include "dropfiles/common.h"
#include "records/session.h"
#include "records/caller_info.h"
#include "support/fakes.h"
#include "system/door_error.h"
#include "system/host.h"

namespace lotmara::testing {
namespace {

TEST(FarewellIndentTest, HalvesGoToTheEvenNeighbourAndTheMeasureIsCutAt78) {
  struct Case {
    // The rows fit 40 - length / 2, with halves rounded to even: 35 gives 22.5 and so 22, 33 gives
    // 23.5 and so 24. Lengths above 78 count as 78, which keeps one blank where 90 would give -5.
    int length, blanks;
  } cases[] = {{35, 22}, {33, 24}, {34, 23}, {78, 1}, {90, 1}, {0, 40}, {79, 1}};
  for (const Case& c : cases) EXPECT_EQ(FarewellIndent(c.length), c.blanks) << c.length;
}

class ReturnTest : public DoorTest {
 protected:
  void WriteDoorSys() {
    // Only ten lines, fewer than the nineteen that the write-back test reads.
    std::ofstream("DOOR.SYS") << "COM1:\r\n2400\r\n8\r\n1\r\n2400\r\nY\r\nN\r\nN\r\nN\r\nAda King\r\n";
    Caller().dropFilePath = dir + "/DOOR.SYS";
    // The format number must go with the file written above; 0 is used below as an unknown one.
    Caller().dropFileFormat = 3;
    OpenForReading(Caller().dropFilePath, 30);  // the start-up read it: it is written back
  }
};

TEST_F(ReturnTest, PlainFarewellIsCentredByBlanksAndALowerCaseYShowsIt) {
  ConnectCaller(false);
  WriteDoorSys();
  Caller().boardName = "  Sunny Board ";
  // With the 20 characters of "Thank you for using " the line is 90 long, past the cut at 78, so a
  // single blank is expected.
  Session().doorTitle = std::string(70, 'T');
  // ReturnToBbs ends by throwing, so what it sent is examined only afterwards.
  EXPECT_THROW(ReturnToBbs("y"), ProgramExit);
  const std::string sent = TakeSent();
  EXPECT_NE(sent.find("\r\n Thank you for using " + std::string(70, 'T')), std::string::npos) << sent;
  // "PLEASE WAIT WHILE Sunny Board RELOADS." is 38 long: 21 blanks.
  EXPECT_NE(sent.find("\r\n" + std::string(21, ' ') + "Please wait while Sunny Board reloads."),
            std::string::npos) << sent;
  EXPECT_EQ(sent.find('\x1b'), std::string::npos);
}

TEST_F(ReturnTest, AnsiFarewellIsCentredAndColoured) {
  ConnectCaller(true);
  WriteDoorSys();
  Caller().boardName = "Sunny";
  EXPECT_THROW(ReturnToBbs("Y"), ProgramExit);
  // The length counts the visible text only, without the colour sequences, and the result is used
  // as a cursor column instead of a run of blanks.
  const std::string sent = TakeSent();
  // "Thank you for using Morvex's Lotmara" is 36 long: column 22.
  EXPECT_NE(sent.find("\x1b[2;22f\x1b[1;33;40mThank you for using \x1b[0m\x1b[1;31;40mMorvex's Lotmara"),
            std::string::npos) << sent;
}

TEST_F(ReturnTest, NoFarewellWithNButTheDropFileIsStillWrittenBack) {
  ConnectCaller(true);
  WriteDoorSys();
  Session().minutesLeftNow = 33;
  EXPECT_THROW(ReturnToBbs("N"), ProgramExit);
  EXPECT_EQ(TakeSent().find("Thank"), std::string::npos);
  std::ifstream in("DOOR.SYS");
  std::string line;
  // Stops with the 19th line, the minutes left in DOOR.SYS. getline removes the "\n" and leaves
  // the "\r".
  for (int i = 0; i < 19 && std::getline(in, line); ++i) {}
  EXPECT_EQ(line, "33\r");
}

TEST_F(ReturnTest, ALocalSessionTouchesNoDropFile) {
  LocalSession();
  WriteDoorSys();
  Session().startedLocal = true;
  // Taken after WriteDoorSys, so the test's own write does not count as a change.
  const auto before = std::filesystem::last_write_time("DOOR.SYS");
  EXPECT_THROW(ReturnToBbs("Y"), ProgramExit);
  EXPECT_EQ(std::filesystem::last_write_time("DOOR.SYS"), before);
  EXPECT_NE(TheHost().console.Dump().find("Returning you to DOS"), std::string::npos);
}

TEST_F(ReturnTest, AnUnknownFormatShowsTheErrorScreenAndEndsNormally) {
  ConnectCaller(true);
  Caller().dropFileFormat = 0;
  EXPECT_THROW(ReturnToBbs("N"), ProgramExit);
  EXPECT_NE(TheHost().console.Dump().find("Error writing System File!!"), std::string::npos);
}

}  // namespace
}  // namespace lotmara::testing
