// The error trap: the screen, the log line and its form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "door/error_trap.h"
#include "door/session.h"
#include "door/startup.h"
#include "support/fakes.h"
#include "system/door_error.h"
#include "system/host.h"

namespace lotmara::testing {
namespace {

std::string Log() {
  std::ifstream in("TABRIX.ERR", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ErrorTrapTest : public DoorTest {};

TEST_F(ErrorTrapTest, MissingConfigurationFileLogsCode53AtItsLocation) {
  Session().commandLineGiven = Session().commandLine = "nowhere.cfg";
  try {
    StartSession();
  } catch (const DoorError& e) {
    EXPECT_THROW(ReportError(e), ProgramExit);
  }
  // The log's fixed form, then on the same line what failed and why.
  EXPECT_EQ(Log(),
            "Tabrix: ERROR #  53  in Line 10  ON 12-22-2026 AT 10:00:02 nowhere.cfg: No such file or "
            "directory\r\n");
  EXPECT_NE(TheHost().console.Dump().find("File not found  Aborting......."), std::string::npos);
  EXPECT_EQ(TheHost().console.At(20, 20).attr, 0x8C);  // light red, blinking
  EXPECT_EQ(TheHost().console.At(8, 20).ch == '#' || TheHost().console.At(9, 20).ch == '#', true);
}

TEST_F(ErrorTrapTest, UnknownCodeIsUndefinedAndEveryFailureAddsALine) {
  EXPECT_THROW(ReportError(0, 8), ProgramExit);
  EXPECT_NE(TheHost().console.Dump().find("Undefined error"), std::string::npos);
  EXPECT_THROW(ReportError(45, 62), ProgramExit);
  EXPECT_EQ(Log(),
            "Tabrix: ERROR #  8  in Line 0  ON 12-22-2026 AT 10:00:02\r\n"
            "Tabrix: ERROR #  62  in Line 45  ON 12-22-2026 AT 10:00:04\r\n");
}

TEST_F(ErrorTrapTest, AnErrorLogThatCannotBeWrittenIsReportedOnStandardError) {
  std::filesystem::create_directory("TABRIX.ERR");  // in the way even for root
  FinalWords().clear();
  EXPECT_THROW(ReportError(DoorError(70, 1130, "auction.lck", "Permission denied")), ProgramExit);
  EXPECT_EQ(FinalWords(),
            "Lotmara: Permission denied (auction.lck): Permission denied\n"
            "Lotmara: cannot write the error log " + dir +
                "/TABRIX.ERR: it is a directory, not a regular file\n"
            "Lotmara: Tabrix: ERROR #  70  in Line 1130  ON 12-22-2026 AT 10:00:02 auction.lck: "
            "Permission denied\n");
}

TEST(ErrorTextTest, CodesAndTheirTexts) {
  EXPECT_STREQ(ErrorText(53), "File not found");
  EXPECT_STREQ(ErrorText(61), "Disk Full");
  EXPECT_STREQ(ErrorText(76), "Path not found");
  EXPECT_STREQ(ErrorText(8), "Undefined error");
  EXPECT_STREQ(ErrorText(-1), "Undefined error");
  EXPECT_EQ(ErrorLogLine(-5, 7, 1, 2, 2026, 3, 4, 5),
            "Tabrix: ERROR # -5  in Line 7  ON 01-02-2026 AT 03:04:05\r\n");
}

}  // namespace
}  // namespace lotmara::testing
