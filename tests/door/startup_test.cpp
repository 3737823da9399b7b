// The session start-up: command lines, drop-file paths, the configuration file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "door/session.h"
#include "door/startup.h"
#include "dropfiles/caller_info.h"
#include "dropfiles/dropfiles.h"
#include "support/fakes.h"
#include "system/door_error.h"
#include "system/host.h"

namespace lotmara::testing {
namespace {

TEST(CommandLineTest, SwitchesPathAndIrq) {
  setenv("IRQ", "7", 1);
  struct Case {
    const char* given;
    const char* configPath;
    bool local, fossil;
    int irq;
  } cases[] = {
      {"C:\\DOORS\\BIDS.CFG /5 /FD", "C:\\DOORS\\BIDS.CFG", false, true, 5},
      {"C:\\DOORS\\BIDS.CFG /FD /5", "C:\\DOORS\\BIDS.CFG", false, true, 0},  // first "/" is /FD's
      {"bids.cfg /10", "bids.cfg", false, false, 10},
      {"bids.cfg * %IRQ%", "bids.cfg", false, false, 7},
      {"bids.cfg *", "bids.cfg", false, false, 0},  // the line's first two characters
      {"  local", "local", true, false, 0},
      {"/home/bbs/Node1/Lotmara.cfg", "/home/bbs/Node1/Lotmara.cfg", false, false, 0},
      {"", "", false, false, 0},
  };
  for (const Case& c : cases) {
    CommandLine cmd = ParseCommandLine(c.given);
    EXPECT_EQ(cmd.configPath, c.configPath) << c.given;
    EXPECT_EQ(cmd.local, c.local) << c.given;
    EXPECT_EQ(cmd.fossil, c.fossil) << c.given;
    EXPECT_EQ(cmd.irq, c.irq) << c.given;
  }
  unsetenv("IRQ");
}

TEST(CommandLineTest, PlaceholdersInTheDropFilePath) {
  setenv("PCBNODE", "3", 1);
  setenv("PCBDRIVE", "C:", 1);
  unsetenv("WCNODEID");
  EXPECT_EQ(ExpandDropFilePath("C:\\PCB\\%PCBNODE%\\PCBOARD.SYS"), "C:\\PCB\\3\\PCBOARD.SYS");
  EXPECT_EQ(ExpandDropFilePath("%PCBNODE%\\%PCBNODE%\\DOOR.SYS"), "3\\%PCBNODE%\\DOOR.SYS");
  EXPECT_EQ(ExpandDropFilePath("%pcbdrive%/node%WCNODEID%/door.sys"), "C:/node/door.sys");
  unsetenv("PCBNODE");
  unsetenv("PCBDRIVE");
}

TEST(CommandLineTest, DropFileFormatByTheEndOfItsName) {
  struct Case {
    const char* path;
    int format;
  } cases[] = {
      {"C:\\BBS\\DORINFO1.DEF", kFormatDorinfo}, {"C:\\BBS\\DORINFO12.DEF", kFormatNone},
      {"C:\\BBS\\XDOOR.SYS", kFormatDoorSys},    {"/home/bbs/node1/door.sys", kFormatDoorSys},
      {"C:\\PCB\\PCBOARD.SYS", kFormatPcboardSys}, {"C:\\PCB\\USERS.SYS", kFormatUsersSys},
      {"C:\\WC\\USERINFO.DAT", kFormatUserinfo}, {"C:\\BBS\\README.TXT", kFormatNone},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatForPath(c.path), c.format) << c.path;
}

class StartSessionTest : public DoorTest {
 protected:
  void Start(const std::string& given) {
    Session().commandLineGiven = given;
    Session().commandLine = ParseCommandLine(given).upper;
    StartSession();
  }
};

TEST_F(StartSessionTest, LocalInAnyCaseReadsNoFileAndSetsTheDefaults) {
  Start("local");
  const CallerInfo& c = Caller();
  EXPECT_EQ(c.fullName, "SysOp");
  EXPECT_EQ(c.firstName, "SysOp");
  EXPECT_EQ(c.timeLimit, 999);
  EXPECT_EQ(c.baudRate, "LOCAL");
  EXPECT_EQ(c.boardName, "Local");
  EXPECT_EQ(c.dropFileFormat, 0);
  EXPECT_EQ(c.lastDateOn, "122226");
  EXPECT_EQ(c.logonTime, "10:00");
  EXPECT_EQ(Session().localMode, 1);
  EXPECT_EQ(Session().sessionStarted, 1);
}

TEST_F(StartSessionTest, ALowerCasePathOnDiskGivesAWorkingSession) {
  std::filesystem::create_directories("node1");
  std::ofstream("node1/door.sys")
      << "COM0:\n0\n8\n1\n0\nY\nN\nN\nN\nAda King\nCity\n\n\n\n10\n1\n01/01/26\n0\n45\nGR\n";
  std::ofstream("Lotmara.cfg") << dir << "/node1/door.sys\nMy Board\nJane\nDoe\n";
  Start("Lotmara.cfg");
  EXPECT_EQ(Caller().dropFileFormat, kFormatDoorSys);
  EXPECT_EQ(Caller().fullName, "Ada King");
  EXPECT_EQ(Caller().firstName, "Ada");
  EXPECT_EQ(Caller().boardName, "My Board");
  EXPECT_EQ(Caller().sysopName, "Jane Doe");
  EXPECT_EQ(Session().localMode, 1);  // COM0: is a caller at the board
}

TEST_F(StartSessionTest, MissingOrShortConfigurationFileIsAnErrorAtItsLocation) {
  try {
    Start("nowhere.cfg");
    FAIL() << "no error";
  } catch (const DoorError& e) {
    EXPECT_EQ(e.code(), 53);
    EXPECT_EQ(e.location(), 10);
  }
  std::ofstream("short.cfg") << "DOOR.SYS\nBoard\n";
  try {
    Start("short.cfg");
    FAIL() << "no error";
  } catch (const DoorError& e) {
    EXPECT_EQ(e.code(), 62);
    EXPECT_EQ(e.location(), 11);
  }
}

TEST_F(StartSessionTest, AnUnknownDropFileNameOrNoPathEndsWithItsMessage) {
  std::ofstream("odd.cfg") << "C:\\BBS\\README.TXT\nBoard\nJane\nDoe\n";
  EXPECT_THROW(Start("odd.cfg"), ProgramExit);
  EXPECT_NE(TheHost().console.Dump().find("Configuration error!  You must specify the path"),
            std::string::npos);
  EXPECT_THROW(Start(""), ProgramExit);
  EXPECT_NE(TheHost().console.Dump().find("No Configuration file has been specified!"),
            std::string::npos);
  EXPECT_EQ(TheHost().console.At(20, 20).ch, 'N');
}

}  // namespace
}  // namespace lotmara::testing
