// DOOR32.SYS as today's hosts write it: the caller's line comes from how the
// door was started, and nothing is written back.
#include "dropfiles/helpers.h"
#include "system/serial.h"

namespace lotmara::testing {
namespace {

// Writes an eleven-line DOOR32.SYS into the test directory, reads it through ReadDropFile and
// checks the global Caller() and Session() it fills. Read passes on only whether a line was given,
// not its text, since that fact decides what comm type 0 means. The tests cover the session each
// host's form starts, a write-back that leaves the bytes alone, and minutes too large for the
// field.
class Door32Test : public DoorTest {
 protected:
  // line: the line the door was given (--line or LOTMARA_LINE), or null.
  void Read(const std::vector<std::string>& lines, const char* line) {
    WriteBytes("door32.sys", Joined(lines));
    Caller().dropFilePath = dir + "/door32.sys";
    ReadDropFile(FormatForPath(Caller().dropFilePath), line != nullptr);
  }
};

TEST_F(Door32Test, EachHostsFormStartsTheRightSession) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* line;  // the line given, or null
    int16_t localMode;
    const char* baud;
    int16_t timeLimit;
  } cases[] = {
      {"stdio host writes comm type 0 and -1", {"0", "-1", "0", "Mystic 1.12", "7", "Ann Smith", "annie", "20", "45", "1", "2"}, "stdio", 0, "38400", 45},
      {"socket host writes type 2 and its handle", {"2", "5", "115200", "Synch 3.19", "7", "Ann Smith", "annie", "20", "60", "1", "3"}, nullptr, 0, "115200", 60},
      {"minutes written in seconds are the host's word", {"2", "6", "38400", "X", "1", "Bo", "", "10", "3600", "0", "1"}, nullptr, 0, "38400", 3600},
      {"type 0 without a line is the sysop at the board", {"0", "-1", "0", "X", "1", "Sysop", "", "255", "90", "1", "1"}, nullptr, 1, "LOCAL", 90},
  };
  for (const Case& k : cases) {
    // Caller, session and serial state outlive a case; without these resets one case could colour
    // the next.
    Caller() = CallerInfo{};
    Session() = DoorSession{};
    ResetSerial();
    Read(k.lines, k.line);
    const CallerInfo& c = Caller();
    EXPECT_EQ(c.dropFileFormat, kFormatDoor32) << k.name;
    EXPECT_EQ(Session().localMode, k.localMode) << k.name;
    EXPECT_EQ(c.baudRate, k.baud) << k.name;
    EXPECT_EQ(c.timeLimit, k.timeLimit) << k.name;
    EXPECT_EQ(c.fullName, k.lines[5]) << k.name;
    EXPECT_EQ(c.alias, k.lines[6]) << k.name;
    EXPECT_EQ(Session().ansiMode, k.lines[9] == "1") << k.name;
    EXPECT_EQ(c.node, std::stoi(k.lines[10])) << k.name;
  }
}

TEST_F(Door32Test, IsNotWrittenBackAndNamedInAnyCase) {
  EXPECT_EQ(FormatForPath("/bbs/Node1/door32.sys"), kFormatDoor32);
  EXPECT_EQ(FormatForPath("/bbs/DOOR.SYS"), kFormatDoorSys);
  const std::string text = Joined({"0", "-1", "0", "X", "1", "Ann", "", "10", "30", "1", "1"});
  WriteBytes("door32.sys", text);
  Caller().dropFilePath = dir + "/door32.sys";
  ReadDropFile(kFormatDoor32);
  // True although nothing is written: having no write-back is not a failure.
  EXPECT_TRUE(WriteDropFile());
  EXPECT_EQ(ReadBytes("door32.sys"), text);
}

// Hosts that write seconds there pass 32767 after nine hours.
TEST_F(Door32Test, MinutesBeyondTheFieldAreHeldToIt) {
  WriteBytes("door32.sys", Joined({"2", "5", "0", "X", "1", "Ann", "", "10", "99999", "1", "1"}));
  Caller().dropFilePath = dir + "/door32.sys";
  ReadDropFile(kFormatDoor32);
  // Held at the top of 16 bits; a plain cast of 99999 would wrap to -31073.
  EXPECT_EQ(Caller().timeLimit, 32767);
  EXPECT_EQ(Caller().fullName, "Ann");
}

}  // namespace
}  // namespace lotmara::testing
