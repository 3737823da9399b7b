// DOOR.SYS: reading, writing back, and the 32/33/52-line rule.
#include <functional>

#include "dropfiles/helpers.h"

namespace lotmara::testing {
namespace {

// A DOOR.SYS as a DOS BBS writes it for a remote caller with 45 minutes left.
const std::vector<std::string> kDoorSys = {
    "COM2:", "14400", "8", "3", "38400", "Y", "N", "Y", "Y", "JOHN DOE",
    "SPRINGFIELD, IL", "217-555-1212", "217-555-3434", "SECRET", "100", "42", "03/14/88",
    "2700", "45", "GR", "23", "N", "1,2,3", "1", "12/31/99", "57", "Z", "10", "20", "150",
    "1000", "01/01/70", "C:\\BBS\\MAIN", "C:\\BBS\\GEN", "ALICE SYSOP", "JD", "00:00", "Y",
    "N", "N", "7", "0", "12/20/26", "09:50", "08:15", "10", "2", "500", "3000",
    "Likes antiques", "5", "33"};

// Read puts a file on disk and loads it into the global Caller() and Session(); WriteBack writes
// from those globals to the same path, so it needs a Read before it. Neither resets the globals,
// so a test that reads twice must do so itself or reckon with what the first reading left.
class DoorSysTest : public DoorTest {
 protected:
  std::string path() const { return dir + "/DOOR.SYS"; }
  void Read(const std::vector<std::string>& lines, const char* end = "\r\n") {
    WriteBytes(path(), Joined(lines, end));
    Caller().dropFilePath = path();
    ReadDoorSys();
  }
  // Writes back as after a session that left the caller `left` minutes.
  std::vector<std::string> WriteBack(int left, const char* end = "\r\n") {
    Session().minutesLeftNow = static_cast<int16_t>(left);
    WriteDoorSys();
    // LinesOf also fails the test when a line does not end as end says, so the line ends are
    // checked here too.
    return LinesOf(ReadBytes(path()), end);
  }
};

TEST_F(DoorSysTest, RoundTripChangesOnlyTheMinutesLeft) {
  Read(kDoorSys);
  const CallerInfo& c = Caller();
  EXPECT_EQ(c.dropFileFormat, kFormatDoorSys);
  EXPECT_EQ(c.comPort, 2);
  EXPECT_EQ(c.baudRate, "14400");
  EXPECT_EQ(c.node, 3);
  EXPECT_EQ(c.fullName, "JOHN DOE");
  EXPECT_EQ(c.securityLevel, 100);
  EXPECT_EQ(c.lastDateOn, "03-14-88");
  EXPECT_EQ(c.timeLimit, 45);
  EXPECT_EQ(c.logonTime, "09:50");
  // 09:50 as minutes since midnight: 9 * 60 + 50.
  EXPECT_EQ(c.logonMinute, 590);
  // Here and in printerOn a flag is -1 for yes and 0 for no, while errorCorrecting holds 1 for
  // yes.
  EXPECT_EQ(c.pageBell, -1);
  EXPECT_EQ(c.printerOn, 0);
  EXPECT_EQ(c.errorCorrecting, 1);
  EXPECT_EQ(c.messagesLeft, 33);
  EXPECT_TRUE(Session().localDisplay);
  EXPECT_TRUE(Session().graphicsOn);
  EXPECT_FALSE(Session().localMode);

  // 10 minutes in the door, no time given or taken by the sysop.
  EXPECT_EQ(WriteBack(35), With(kDoorSys, {{19, "35"}}));
  EXPECT_EQ(DirEntries(dir), std::vector<std::string>{"DOOR.SYS"});
}

// What hosts really write: each file comes back byte for byte but for the
// minutes left (45 read, 35 written).
TEST_F(DoorSysTest, HostVariantsComeBackAsWrittenButForTheMinutesLeft) {
  struct Variant {
    const char* name;
    std::string bytes;
    std::string written;
  };
  const std::string crlf = Joined(kDoorSys);
  auto minutes = [](std::string bytes) {
    size_t at = bytes.find("\n45\r");
    if (at == std::string::npos) at = bytes.find("\n45\n");
    return bytes.replace(at + 1, 2, "35");
  };
  std::string mixed = Joined(kDoorSys, "\n");
  mixed.insert(mixed.find('\n'), "\r");  // line 1 alone ends in CR LF
  std::vector<std::string> linux = With(kDoorSys, {{17, "01-01-1971"}, {33, ""}, {34, ""}});
  std::vector<std::string> sixty = kDoorSys;
  for (int n = 53; n <= 60; ++n) sixty.push_back("EXTRA " + std::to_string(n));
  // Spellings the reader turns into another value, such as 3 (node) into 3; unchanged fields go
  // back as the host spelt them, not as the door would.
  const std::string odd = Joined(With(kDoorSys, {{1, "local"}, {4, "3 (node)"}, {6, "y"},
                                                {15, "  100.5"}, {17, "12/23/26"}, {20, "rip"},
                                                {24, "  7"}, {38, "y"}}));
  const Variant variants[] = {
      {"CR LF", crlf, minutes(crlf)},
      {"LF alone", Joined(kDoorSys, "\n"), minutes(Joined(kDoorSys, "\n"))},
      {"mixed line ends", mixed, minutes(mixed)},
      {"CR CR LF", Joined(kDoorSys, "\r\r\n"), minutes(Joined(kDoorSys, "\r\r\n"))},
      {"byte-order mark", "\xEF\xBB\xBF" + crlf, minutes("\xEF\xBB\xBF" + crlf)},
      {"Ctrl-Z after the last line", crlf + "\x1a", minutes(crlf + "\x1a")},
      {"no end on the last line", crlf.substr(0, crlf.size() - 2),
       minutes(crlf.substr(0, crlf.size() - 2))},
      {"empty directories, lines 35 to 52 filled, four-digit year", Joined(linux, "\n"),
       minutes(Joined(linux, "\n"))},
      {"60 lines", Joined(sixty), minutes(Joined(sixty))},
      {"31 lines", Joined({kDoorSys.begin(), kDoorSys.begin() + 31}),
       minutes(Joined({kDoorSys.begin(), kDoorSys.begin() + 31})) + "\r\n"},
      {"31 lines, the last ended by CR alone",
       Joined({kDoorSys.begin(), kDoorSys.begin() + 31}).substr(
           0, Joined({kDoorSys.begin(), kDoorSys.begin() + 31}).size() - 1),
       minutes(Joined({kDoorSys.begin(), kDoorSys.begin() + 31})) + "\r\n"},
      {"fields in other forms", odd, minutes(odd)},
      {"unlimited numbers", Joined(With(kDoorSys, {{31, "4294967295"}, {52, "99999999999"}})),
       minutes(Joined(With(kDoorSys, {{31, "4294967295"}, {52, "99999999999"}})))},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    Session() = DoorSession{};
    Caller() = CallerInfo{};
    WriteBytes(path(), v.bytes);
    Caller().dropFilePath = path();
    ReadDoorSys();
    EXPECT_EQ(Caller().fullName, "JOHN DOE");
    EXPECT_EQ(Caller().timeLimit, 45);
    Session().minutesLeftNow = 35;
    WriteDoorSys();
    EXPECT_EQ(ReadBytes(path()), v.written);
  }
}

TEST_F(DoorSysTest, FieldsInOtherFormsReadAsTheDoorMeansThem) {
  Read(With(kDoorSys, {{1, "local"}, {4, "3 (node)"}, {6, "y"}, {15, "  100.5"},
                       {17, "03/14/1988"}, {20, "rip"}, {38, "y"}}));
  const CallerInfo& c = Caller();
  EXPECT_EQ(c.comPortName, "COM0:");
  EXPECT_EQ(c.baudRate, "LOCAL");
  EXPECT_EQ(c.node, 3);
  EXPECT_FALSE(Session().localDisplay);
  EXPECT_EQ(c.securityLevel, 100);  // halves go to the even neighbour
  EXPECT_EQ(c.lastDateOn, "03-14-88");
  EXPECT_EQ(c.graphicsMode, "RIP");
  EXPECT_TRUE(Session().graphicsOn);
  EXPECT_EQ(c.errorCorrecting, 0);
}

TEST_F(DoorSysTest, PortsAndLocalSessions) {
  const std::pair<const char*, int> ports[] = {
      {"COM0:", 0}, {"COM16:", 0}, {"COM1:", 1}, {"COM15", 15}, {"2", 2}, {"LOCAL", 0}};
  for (const auto& [port, number] : ports) {
    SCOPED_TRACE(port);
    Session() = DoorSession{};
    Caller() = CallerInfo{};
    Read(With(kDoorSys, {{1, port}}));
    EXPECT_EQ(Caller().comPort, number);
    // COM15 is still a port but COM16 gives 0, and port 0 makes a local session whatever speed the
    // file names.
    EXPECT_EQ(Caller().baudRate, number == 0 ? "LOCAL" : "14400");
    EXPECT_EQ(Session().localMode, number == 0 ? 1 : 0);
  }
}

// Numbers beyond their fields are held to them; the lines go back as read.
TEST_F(DoorSysTest, NumbersBeyondTheirFieldsAreHeldToThem) {
  Read(With(kDoorSys, {{4, "40000"}, {15, "99999999999999999999"}, {19, "70000"}}));
  // Node and minutes stop at the 16-bit maximum, the level at the 32-bit one.
  EXPECT_EQ(Caller().node, 32767);
  EXPECT_EQ(Caller().securityLevel, 2147483647);
  EXPECT_EQ(Caller().timeLimit, 32767);
  EXPECT_EQ(WriteBack(100), With(kDoorSys, {{4, "40000"}, {15, "99999999999999999999"}, {19, "100"}}));
}

TEST_F(DoorSysTest, ChangedFieldsAreWrittenInTheDoorsForm) {
  Read(With(kDoorSys, {{7, "n"}, {15, "0100"}}));
  Caller().printerOn = -1;      // the sysop's keys
  Caller().securityLevel = 110;
  // A changed field loses the host's spelling: 0100, read as 100 and raised to 110, is written
  // without the leading zero.
  EXPECT_EQ(WriteBack(45), With(kDoorSys, {{7, "Y"}, {15, "110"}}));
}

TEST_F(DoorSysTest, ShortFileWithTheLinesTheDoorNeedsIsWrittenBackWith32) {
  std::vector<std::string> lines(kDoorSys.begin(), kDoorSys.begin() + 20);
  Read(lines);
  const CallerInfo& c = Caller();
  EXPECT_EQ(c.fullName, "JOHN DOE");
  EXPECT_EQ(c.birthDate, "");
  EXPECT_EQ(c.logonTime, "10:00");
  EXPECT_EQ(c.logonMinute, 600);
  std::vector<std::string> written = WriteBack(20);
  ASSERT_EQ(written.size(), 32u);
  lines[18] = "20";
  EXPECT_EQ(std::vector<std::string>(written.begin(), written.begin() + 20), lines);
  EXPECT_EQ(written[20], "0");
}

TEST_F(DoorSysTest, EmptyDirectoriesEndAShorterFileAt32Or33Lines) {
  std::vector<std::string> lines(kDoorSys.begin(), kDoorSys.begin() + 33);
  Read(With(lines, {{33, ""}}));
  EXPECT_EQ(WriteBack(45).size(), 33u);  // as many lines as it had
  // Read does not reset the caller, so the directories are emptied by hand around the reading
  // whose write-back must stop at 32 lines.
  Caller().mainDirectory.clear();
  Read(std::vector<std::string>(kDoorSys.begin(), kDoorSys.begin() + 32));
  Caller().genDirectory.clear();
  EXPECT_EQ(WriteBack(45).size(), 32u);
}

// Files no host writes: the error names what is wrong, the file stays.
TEST_F(DoorSysTest, DamagedFilesAreRefusedAndLeftAsTheyWere) {
  struct Damage {
    const char* name;
    std::string bytes;
    int code;
    const char* detail;
  };
  // The literal is split because E is a hex digit and would be taken into the \x7f escape. The
  // NULs come from a counted string, as one inside the literal would end it there.
  std::string garbage = "\x7f" "ELF\x02\x01\x01" + std::string(3, '\0') + "\x90\x90\n";
  const Damage cases[] = {
      {"empty", "", kErrInputPastEnd, "it is empty"},
      {"only the port", "COM1:\r\n", kErrInputPastEnd, "it has 1 lines of the 20 the door needs"},
      {"cut at line 19", Joined({kDoorSys.begin(), kDoorSys.begin() + 19}), kErrInputPastEnd,
       "it has 19 lines of the 20"},
      {"CR alone ends the lines", Joined(kDoorSys, "\r"), kErrBadFileMode, "CR alone"},
      {"binary garbage", garbage, kErrBadFileMode, "NUL"},
      {"a control character", Joined(With(kDoorSys, {{11, "CITY\x1b[2J"}})), kErrBadFileMode,
       "line 11"},
      {"no minutes", Joined(With(kDoorSys, {{19, "lots"}})), kErrTypeMismatch, "line 19"},
      {"one endless line", std::string(100000, 'x'), kErrOutOfStringSpace, "line 1"},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    WriteBytes(path(), d.bytes);
    Caller().dropFilePath = path();
    DoorError e = ErrorOf([] { ReadDoorSys(); });
    EXPECT_EQ(e.code(), d.code);
    // Every kind of damage in the table is reported under the same location, 30; the code and the
    // detail tell them apart.
    EXPECT_EQ(e.location(), 30);
    EXPECT_EQ(e.file(), path());
    EXPECT_NE(e.detail().find(d.detail), std::string::npos) << e.detail();
    EXPECT_EQ(ReadBytes(path()), d.bytes);
    EXPECT_EQ(DirEntries(dir), std::vector<std::string>{"DOOR.SYS"});
  }
}

}  // namespace
}  // namespace lotmara::testing
