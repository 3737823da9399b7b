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
    return LinesOf(ReadBytes(path()), end);
  }
};

TEST_F(DoorSysTest, RoundTripChangesOnlyTheMinutesLeftAndTheDateForm) {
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
  EXPECT_EQ(c.logonMinute, 590);
  EXPECT_EQ(c.pageBell, -1);
  EXPECT_EQ(c.printerOn, 0);
  EXPECT_EQ(c.errorCorrecting, 1);
  EXPECT_EQ(c.messagesLeft, 33);
  EXPECT_EQ(Session().localDisplay, -1);
  EXPECT_EQ(Session().graphicsOn, -1);
  EXPECT_EQ(Session().localMode, 0);

  // 10 minutes in the door, no time given or taken by the sysop.
  EXPECT_EQ(WriteBack(35), With(kDoorSys, {{17, "03-14-88"}, {19, "35"}}));
  EXPECT_EQ(DirEntries(dir), std::vector<std::string>{"DOOR.SYS"});
}

TEST_F(DoorSysTest, LfOnlyFileIsWrittenBackLfOnlyAndMixedEndsGetCrLf) {
  Read(kDoorSys, "\n");
  EXPECT_EQ(WriteBack(45, "\n"), With(kDoorSys, {{17, "03-14-88"}}));

  std::string mixed = Joined(kDoorSys, "\n");
  mixed.insert(mixed.find('\n'), "\r");  // line 1 alone ends in CR LF
  WriteBytes(path(), mixed);
  ReadDoorSys();
  EXPECT_EQ(WriteBack(45, "\r\n"), With(kDoorSys, {{17, "03-14-88"}}));
}

struct EdgeCase {
  const char* name;
  std::map<int, std::string> lines;            // changes to the fixture
  std::function<void()> check;                 // after reading
  std::map<int, std::string> written;          // changes expected in the output
  size_t lineCount = 52;
};

TEST_F(DoorSysTest, EdgeCasesReadAndWrittenBack) {
  const EdgeCase cases[] = {
      {"COM0 port makes the session local whatever the speed",
       {{1, "COM0:"}},
       [] {
         EXPECT_EQ(Caller().comPort, 0);
         EXPECT_EQ(Caller().baudRate, "LOCAL");
         EXPECT_EQ(Session().localMode, 1);
       },
       {}},
      {"LOCAL port is kept as COM0:",
       {{1, "local"}},
       [] { EXPECT_EQ(Caller().baudRate, "LOCAL"); },
       {{1, "COM0:"}}},
      {"port 16 is no serial port", {{1, "COM16:"}}, [] { EXPECT_EQ(Caller().comPort, 0); }, {}},
      {"rip is upper-cased and means colour",
       {{20, "rip"}},
       [] {
         EXPECT_EQ(Caller().graphicsMode, "RIP");
         EXPECT_EQ(Session().graphicsOn, -1);
       },
       {{20, "RIP"}}},
      {"NG means no colour", {{20, "NG"}}, [] { EXPECT_EQ(Session().graphicsOn, 0); }, {}},
      {"four-digit year", {{17, "03/14/1988"}}, [] { EXPECT_EQ(Caller().lastDateOn, "03-14-88"); }, {}},
      {"lower-case y is off",
       {{6, "y"}, {38, "y"}},
       [] {
         EXPECT_EQ(Session().localDisplay, 0);
         EXPECT_EQ(Caller().errorCorrecting, 0);
       },
       {{6, "N"}, {38, "N"}}},
      {"empty main directory ends the file at 32 lines", {{33, ""}}, [] {}, {}, 32},
      {"empty general directory ends the file at 33 lines", {{34, ""}}, [] {}, {}, 33},
      {"numbers come back in canonical form",
       {{15, "  100.5"}, {16, "+42"}, {4, "3 (node)"}},
       [] {
         EXPECT_EQ(Caller().securityLevel, 100);  // halves go to the even neighbour
         EXPECT_EQ(Caller().node, 3);
       },
       {{15, "100"}, {16, "42"}, {4, "3"}}},
      {"conference loses its leading blanks", {{24, "  7"}}, [] {}, {{24, "7"}}},
  };
  for (const EdgeCase& k : cases) {
    SCOPED_TRACE(k.name);
    Session() = DoorSession{};
    Caller() = CallerInfo{};
    std::vector<std::string> input = With(kDoorSys, k.lines);
    Read(input);
    k.check();
    std::vector<std::string> want = With(With(input, {{17, "03-14-88"}}), k.written);
    want.resize(k.lineCount);
    EXPECT_EQ(WriteBack(45), want);
  }
}

TEST_F(DoorSysTest, ShortFileReadsMissingLinesEmptyAndTakesTheClockForLogon) {
  Read({"COM1:", "2400", "8", "1"});
  const CallerInfo& c = Caller();
  EXPECT_EQ(c.fullName, "");
  EXPECT_EQ(c.timeLimit, 0);
  EXPECT_EQ(c.lastDateOn, "");
  EXPECT_EQ(c.logonTime, "10:00");
  EXPECT_EQ(c.logonMinute, 600);
  EXPECT_EQ(Session().localDisplay, 0);
  std::vector<std::string> written = WriteBack(20);
  ASSERT_EQ(written.size(), 32u);
  EXPECT_EQ(written[0], "COM1:");
  EXPECT_EQ(written[5], "N");
  EXPECT_EQ(written[14], "0");
  EXPECT_EQ(written[18], "20");
}

TEST_F(DoorSysTest, DamagedFilesEndInDoorErrorAndLeaveTheFileAsItWas) {
  struct Damage {
    const char* name;
    std::string bytes;
    int code;
  };
  std::string huge = Joined(With(kDoorSys, {{15, "99999999999999999999"}}));
  std::string garbage = "\x7f" "ELF\x02\x01\x01" + std::string(3, '\0') + "\x90\x90\n";
  const Damage cases[] = {
      {"node 40000 does not fit", Joined(With(kDoorSys, {{4, "40000"}})), kErrOverflow},
      {"a security level of 20 digits", huge, kErrOverflow},
      {"binary garbage", garbage, kErrBadFileMode},
      {"one endless line", std::string(100000, 'x'), kErrOutOfStringSpace},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    WriteBytes(path(), d.bytes);
    Caller().dropFilePath = path();
    DoorError e = ErrorOf([] { ReadDoorSys(); });
    EXPECT_EQ(e.code(), d.code);
    EXPECT_EQ(e.location(), 30);
    EXPECT_EQ(ReadBytes(path()), d.bytes);
    EXPECT_EQ(DirEntries(dir), std::vector<std::string>{"DOOR.SYS"});
  }
}

TEST_F(DoorSysTest, CtrlZEndsTheFileAsOnDos) {
  std::vector<std::string> lines(kDoorSys.begin(), kDoorSys.begin() + 32);
  WriteBytes(path(), Joined(lines) + "\x1a");
  Caller().dropFilePath = path();
  ReadDoorSys();
  EXPECT_EQ(Caller().mainDirectory, "");
  EXPECT_EQ(WriteBack(45), With(lines, {{17, "03-14-88"}}));
}

}  // namespace
}  // namespace lotmara::testing
