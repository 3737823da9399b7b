// The session start-up: command lines, drop-file paths, the configuration file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "records/session.h"
#include "door/startup.h"
#include "records/caller_info.h"
#include "dropfiles/dropfiles.h"
#include "support/door_arguments.h"
#include "support/fakes.h"
#include "system/door_error.h"
#include "system/host.h"
#include "system/serial.h"

namespace lotmara::testing {
namespace {

// The raw line goes through ParseCommandLine in each row. In "bids.cfg * %IRQ%" the placeholder
// becomes 7, while "bids.cfg *" still expects 0, so having IRQ in the environment does not set the
// interrupt by itself.
TEST(CommandLineTest, SwitchesPathAndIrq) {
  setenv("IRQ", "7", 1);
  struct Case {
    const char* given;
    const char* configPath;
    bool local, fossil;
    int irq;
    // The default lets rows leave out the sixth value; "local /qemm" is the one row that sets it.
    bool qemm = false;
  } cases[] = {
      {"C:\\DOORS\\BIDS.CFG /5 /FD", "C:\\DOORS\\BIDS.CFG", false, true, 5},
      {"C:\\DOORS\\BIDS.CFG /FD /5", "C:\\DOORS\\BIDS.CFG", false, true, 0},  // first "/" is /FD's
      {"bids.cfg /10", "bids.cfg", false, false, 10},
      {"bids.cfg * %IRQ%", "bids.cfg", false, false, 7},
      {"bids.cfg *", "bids.cfg", false, false, 0},  // the line's first two characters
      {"  local", "local", true, false, 0},
      {"/home/bbs/Node1/Lotmara.cfg", "/home/bbs/Node1/Lotmara.cfg", false, false, 0},
      // LOCAL counts only as a word of its own, never inside a path.
      {"/usr/local/etc/lotmara/node1.cfg", "/usr/local/etc/lotmara/node1.cfg", false, false, 0},
      {"LOCAL-TEST.cfg", "LOCAL-TEST.cfg", false, false, 0},
      {"/srv/LOCAL/bids.cfg /FD", "/srv/LOCAL/bids.cfg", false, true, 0},
      {"bids.cfg LoCaL", "bids.cfg", true, false, 0},
      {"local /qemm", "local", true, false, 0, true},
      {"", "", false, false, 0},
  };
  for (const Case& c : cases) {
    CommandLine cmd = ParseCommandLine(c.given);
    EXPECT_EQ(cmd.configPath, c.configPath) << c.given;
    EXPECT_EQ(cmd.local, c.local) << c.given;
    EXPECT_EQ(cmd.fossil, c.fossil) << c.given;
    EXPECT_EQ(cmd.irq, c.irq) << c.given;
    EXPECT_EQ(cmd.qemm, c.qemm) << c.given;
  }
  // The environment belongs to the whole process, so a leftover IRQ would reach the tests that run
  // later.
  unsetenv("IRQ");
}

// The second argument is the node from the command line. An empty one leaves the placeholders to
// the environment.
TEST(CommandLineTest, PlaceholdersInTheDropFilePath) {
  setenv("PCBNODE", "3", 1);
  setenv("PCBDRIVE", "C:", 1);
  // WCNODEID has to be absent for the row below in which "node%WCNODEID%" shrinks to plain "node".
  unsetenv("WCNODEID");
  EXPECT_EQ(ExpandDropFilePath("C:\\PCB\\%PCBNODE%\\PCBOARD.SYS", ""), "C:\\PCB\\3\\PCBOARD.SYS");
  // Every occurrence is replaced, not only the first.
  EXPECT_EQ(ExpandDropFilePath("node%PCBNODE%/DORINFO%pcbnode%.DEF", ""), "node3/DORINFO3.DEF");
  // Placeholder names match in any case, and an unset variable expands to nothing instead of
  // staying in the path as text.
  EXPECT_EQ(ExpandDropFilePath("%pcbdrive%/node%WCNODEID%/door.sys", ""), "C:/node/door.sys");
  // A node given on the command line wins over the environment, for both
  // node placeholders.
  EXPECT_EQ(ExpandDropFilePath("/bbs/node%PCBNODE%/%WCNODEID%.SYS", "7"), "/bbs/node7/7.SYS");
  unsetenv("PCBNODE");
  unsetenv("PCBDRIVE");
}

// ArgumentsOf takes out the long and short options, wherever they stand among the words, and joins
// what is left with single blanks into dosLine.
TEST(CommandLineTest, LongOptionsBesideTheDosWords) {
  // An option's value may follow "=" or be the next word. Both spellings are mixed here with three
  // DOS words, which must come out as "node.cfg /FD /5".
  Arguments a = ArgumentsOf({"--node=3", "node.cfg", "/FD", "--dropfile", "/bbs/3/DOOR32.SYS",
                       "-C", "/srv/door", "--line=tcp:2300", "/5"});
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.node, "3");
  EXPECT_EQ(a.dropFile, "/bbs/3/DOOR32.SYS");
  EXPECT_EQ(a.directory, "/srv/door");
  EXPECT_EQ(a.line, "tcp:2300");
  EXPECT_EQ(a.dosLine, "node.cfg /FD /5");  // the DOS words keep their order and meaning
  EXPECT_TRUE(ArgumentsOf({"--help"}).help);
  EXPECT_TRUE(ArgumentsOf({"x.cfg", "-V"}).version);
  EXPECT_EQ(ArgumentsOf({"LOCAL"}).dosLine, "LOCAL");
  EXPECT_EQ(ArgumentsOf({"--colour", "x.cfg"}).error, "unknown option '--colour'");
  // As the last word, --node has nothing after it to take as its value, so the error names the
  // option. The next check covers a value that is present but not a number.
  EXPECT_EQ(ArgumentsOf({"x.cfg", "--node"}).error, "option '--node' needs a value");
  EXPECT_EQ(ArgumentsOf({"--node=one", "x.cfg"}).error, "--node takes a node number, not 'one'");
  EXPECT_TRUE(ArgumentsOf({"--view", "x.cfg"}).view);
  EXPECT_FALSE(ArgumentsOf({"x.cfg"}).view);
  // A dash too few makes -l take the rest as its value: no line, a bad option.
  EXPECT_EQ(ArgumentsOf({"-lotmara.cfg"}).error,
            "--line takes stdio, fd:N, tcp:PORT, unix:PATH or a device path, not 'otmara.cfg'");
  // Keywords match in any case, and tcp takes a port alone or an address with a port.
  for (const char* line : {"stdio", "STDIO", "fd:5", "tcp:2300", "tcp:127.0.0.1:2300", "/dev/ttyS1"})
    EXPECT_EQ(ArgumentsOf({"--line", line, "x.cfg"}).error, "") << line;
  // A device needs its path: "ttyS1" is refused although "/dev/ttyS1" passes above. "local" is a
  // DOS word, not a line.
  for (const char* line : {"fd:x", "ttyS1", "local"})
    EXPECT_NE(ArgumentsOf({"--line", line, "x.cfg"}).error, "") << line;
}

// Matching looks at the end of the path, ignoring case, so XDOOR.SYS counts as DOOR.SYS. DORINFO
// allows one character before ".DEF": DORINFO1.DEF matches and DORINFO12.DEF does not.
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

// Runs the real start-up against a fake line. Files are written with relative names, so the tests
// count on the working directory being the fixture's dir.
class StartSessionTest : public DoorTest {
 protected:
  // Starts the session for the door started with these words.
  void Start(const std::vector<std::string>& words) {
    // The opener captures its own copy of the shared state, so it does not depend on the fixture
    // object, and the test still steers the same line.
    auto state = line;
    // The opener must be in place before StartSession, which opens the line when a caller is
    // connected.
    SetLineOpener([state](int, std::string*) { return std::make_unique<FakeLine>(state); });
    StartSession(ArgumentsOf(words));
  }
};

TEST_F(StartSessionTest, LocalInAnyCaseReadsNoFileAndSetsTheDefaults) {
  Start({"local"});
  const CallerInfo& c = Caller();
  EXPECT_EQ(c.fullName, "SysOp");
  EXPECT_EQ(c.firstName, "SysOp");
  EXPECT_EQ(c.timeLimit, 999);
  EXPECT_EQ(c.baudRate, "LOCAL");
  EXPECT_EQ(c.boardName, "Local");
  EXPECT_EQ(c.dropFileFormat, 0);
  // The date is written as month, day and two-digit year, so 22 December 2026 gives "122226".
  EXPECT_EQ(c.lastDateOn, "122226");
  EXPECT_EQ(c.logonTime, "10:00");
  EXPECT_TRUE(Session().localMode);
  // This flag decides what a hang-up does: CarrierLost only drops the line while it is 0, but ends
  // a session that has started.
  EXPECT_EQ(Session().sessionStarted, 1);
}

TEST_F(StartSessionTest, ALowerCasePathOnDiskGivesAWorkingSession) {
  std::filesystem::create_directories("node1");
  std::ofstream("node1/door.sys")
      << "COM0:\n0\n8\n1\n0\nY\nN\nN\nN\nAda King\nCity\n\n\n\n10\n1\n01/01/26\n0\n45\nGR\n";
  // The four lines are the drop file's path, the board's name and the sysop's first and last
  // names. The last two are joined into "Jane Doe".
  std::ofstream("Lotmara.cfg") << dir << "/node1/door.sys\nMy Board\nJane\nDoe\n";
  Start({"Lotmara.cfg"});
  EXPECT_EQ(Caller().dropFileFormat, kFormatDoorSys);
  EXPECT_EQ(Caller().fullName, "Ada King");
  EXPECT_EQ(Caller().firstName, "Ada");
  EXPECT_EQ(Caller().boardName, "My Board");
  EXPECT_EQ(Caller().sysopName, "Jane Doe");
  // COM0: says "local", but only LOCAL on the command line is the sysop at
  // the keyboard: this is a caller on the line, the drop file kept as read.
  EXPECT_FALSE(Session().localMode);
  EXPECT_EQ(Caller().baudRate, "LOCAL");
  EXPECT_TRUE(SerialIsOpen());
}

TEST_F(StartSessionTest, MissingOrShortConfigurationFileIsAnErrorAtItsLocation) {
  try {
    Start({"nowhere.cfg"});
    FAIL() << "no error";
  } catch (const DoorError& e) {
    EXPECT_EQ(e.code(), 53);
    EXPECT_EQ(e.location(), 10);
  }
  // A short file names the lines it lacks; a directory, what it is.
  struct Case {
    // A closing line end does not start another line: "DOOR.SYS" with CR LF counts as one line,
    // leaving three to be named as lacking.
    const char* text;
    const char* detail;
  } cases[] = {
      {"DOOR.SYS\nBoard\n",
       "short.cfg: has 2 lines; it lacks line 3 (the sysop's first name) and line 4 (the sysop's "
       "last name)"},
      {"DOOR.SYS\r\n",
       "short.cfg: has 1 line; it lacks line 2 (the board's name), line 3 (the sysop's first name) "
       "and line 4 (the sysop's last name)"},
      {"DOOR.SYS\nBoard\nJane\n", "short.cfg: has 3 lines; it lacks line 4 (the sysop's last name)"},
  };
  for (const Case& c : cases) {
    // The unnamed stream is destroyed at the end of the statement, so the text is on disk before
    // Start reads it.
    std::ofstream("short.cfg", std::ios::trunc) << c.text;
    try {
      Start({"short.cfg"});
      // ADD_FAILURE records the failure and goes on, so the remaining rows still run; FAIL would
      // leave the test.
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const DoorError& e) {
      EXPECT_EQ(e.code(), 62);
      EXPECT_EQ(e.location(), 11);
      EXPECT_EQ(e.file() + ": " + e.detail(), c.detail);
    }
  }
  // A directory under the configuration file's name gets code 75 and its own wording, not the 62
  // of a file with too few lines.
  std::filesystem::create_directory("node.cfg");
  try {
    Start({"node.cfg"});
    FAIL() << "no error";
  } catch (const DoorError& e) {
    EXPECT_EQ(e.code(), 75);
    EXPECT_EQ(e.file(), "node.cfg");
    EXPECT_EQ(e.detail(), "is a directory, not a configuration file");
  }
}

TEST_F(StartSessionTest, TheDropFileOnTheCommandLineReplacesLineOne) {
  std::filesystem::create_directories("node4");
  std::ofstream("node4/DOOR.SYS")
      << "COM0:\n0\n8\n1\n0\nY\nN\nN\nN\nAda King\nCity\n\n\n\n10\n1\n01/01/26\n0\n45\nGR\n";
  std::ofstream("node.cfg") << "/nowhere/PCBOARD.SYS\nMy Board\nJane\nDoe\n";
  // The placeholder in the option's value is expanded too, with the 4 from --node, giving
  // "/node4/DOOR.SYS".
  Start({"--node=4", "--dropfile", dir + "/node%PCBNODE%/DOOR.SYS", "node.cfg"});
  EXPECT_EQ(Caller().dropFilePath, dir + "/node4/DOOR.SYS");
  EXPECT_EQ(Caller().dropFileFormat, kFormatDoorSys);
  EXPECT_EQ(Caller().fullName, "Ada King");
}

TEST_F(StartSessionTest, AnUnknownSettingValueNamesTheSettingAndItsValues) {
  struct Case {
    const char* name;
    const char* value;
    const char* message;
  } cases[] = {
      {"LOTMARA_CHARSET", "latin1", "LOTMARA_CHARSET=latin1 is not a known value: use auto, cp437 or utf8"},
      {"LOTMARA_TELNET", "maybe", "LOTMARA_TELNET=maybe is not a known value: use on or off"},
  };
  for (const Case& c : cases) {
    setenv(c.name, c.value, 1);
    // The text is compared as a whole below, so words left by the row before would fail this one.
    FinalWords().clear();
    EXPECT_THROW(Start({"LOCAL"}), ProgramExit);
    // Cleared before the next row, whose start would otherwise stop at this setting instead of its
    // own.
    unsetenv(c.name);
    EXPECT_EQ(FinalWords(), std::string(c.message) + "\n");
    // The message must appear on the sysop's console as well as in the final words, where it ends
    // with a newline.
    EXPECT_NE(TheHost().console.Dump().find(c.message), std::string::npos);
  }
}

TEST_F(StartSessionTest, AnUnknownDropFileNameOrNoPathEndsWithItsMessage) {
  // All four lines are present, so the start can fail only on the drop file's name, which matches
  // no known format.
  std::ofstream("odd.cfg") << "C:\\BBS\\README.TXT\nBoard\nJane\nDoe\n";
  EXPECT_THROW(Start({"odd.cfg"}), ProgramExit);
  EXPECT_NE(TheHost().console.Dump().find("Configuration error!  You must specify the path"),
            std::string::npos);
  EXPECT_THROW(Start({}), ProgramExit);
  EXPECT_NE(TheHost().console.Dump().find("No Configuration file has been specified!"),
            std::string::npos);
  // Cells are addressed by row and column counted from 1; the 'N' is the first letter of "No
  // Configuration file", so the message starts at row 20, column 20.
  EXPECT_EQ(TheHost().console.At(20, 20).ch, 'N');
}

}  // namespace
}  // namespace lotmara::testing
