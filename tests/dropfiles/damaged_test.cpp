// Every text format against files no host writes: cut below the lines the
// door needs, without a caller name, without a number for the minutes left.
// Each is refused at the format's location, naming what is wrong, and left
// as it was; the whole file reads.
#include "dropfiles/helpers.h"

namespace lotmara::testing {
namespace {

struct Format {
  const char* file;
  int location;
  std::vector<std::string> lines;  // a file as a host writes it
  int needs;                       // the lines the door needs
  std::vector<int> nameLines;      // blank these and the caller has no name
  int minutesLine;
  int garbageLine = 3;             // a line that may hold no control character
};

std::vector<std::string> Numbered(int count, std::map<int, std::string> set) {
  std::vector<std::string> lines;
  for (int n = 1; n <= count; ++n) lines.push_back(set.count(n) ? set[n] : std::to_string(n));
  return lines;
}

const std::vector<Format>& Formats() {
  static const std::vector<Format> formats = {
      {"DOOR.SYS", 30, Numbered(52, {{1, "COM1:"}, {10, "JOHN DOE"}, {19, "45"}}), 20, {10}, 19},
      {"CALLINFO.BBS", 20, Numbered(36, {{1, "JOHN DOE"}, {2, "3"}, {5, "45"}, {29, "COM1"}}), 29,
       {1}, 5},
      {"DORINFO1.DEF", 40,
       Numbered(13, {{4, "COM1"}, {5, "2400 BAUD,N,8,1"}, {7, "JOHN"}, {8, "DOE"}, {12, "45"}}), 12,
       {7, 8}, 12},
      {"SFDOORS.DAT", 120, Numbered(33, {{2, "JOHN DOE"}, {5, "2400"}, {7, "45"}}), 24, {2}, 7},
      {"USERINFO.DAT", 75, Numbered(19, {{1, "JOHN DOE"}, {2, "2400"}, {8, "45"}}), 8, {1}, 8},
      {"TRIBBS.SYS", 73, Numbered(18, {{2, "JOHN DOE"}, {7, "45"}, {13, "2400"}}), 13, {2}, 7},
      {"DOOR32.SYS", 80, Numbered(11, {{1, "0"}, {6, "JOHN DOE"}, {9, "45"}}), 11, {6}, 9},
      {"CHAIN.TXT", 85, Numbered(30, {{2, "JD"}, {3, "JOHN DOE"}, {16, "2700"}, {20, "2400"}}), 21,
       {2, 3}, 16, 4},
  };
  return formats;
}

class DamagedTest : public DropFileTest {
 protected:
  // Reads the file as the start-up does; USERINFO.DAT has its DOOR.SYS beside it.
  void Read(const Format& f, const std::vector<std::string>& lines) {
    Fresh();
    if (std::string(f.file) == "USERINFO.DAT") WriteBytes(dir + "/DOOR.SYS", ShortDoorSys());
    Put(f.file, lines);
    ReadDropFile(FormatForPath(path));
  }
  void ExpectRefused(const Format& f, const std::vector<std::string>& lines, int code,
                     const std::string& detail) {
    DoorError e = ErrorOf([&] { Read(f, lines); });
    EXPECT_EQ(e.code(), code);
    EXPECT_EQ(e.location(), f.location);
    EXPECT_EQ(e.file(), path);
    EXPECT_NE(e.detail().find(detail), std::string::npos) << e.detail();
    EXPECT_EQ(ReadBytes(path), Joined(lines));
  }
};

TEST_F(DamagedTest, EveryFormatRefusesWhatNoHostWrites) {
  for (const Format& f : Formats()) {
    SCOPED_TRACE(f.file);
    Read(f, f.lines);
    EXPECT_EQ(Caller().fullName.substr(0, 4), "JOHN");
    EXPECT_EQ(Caller().timeLimit, 45);

    std::vector<std::string> enough(f.lines.begin(), f.lines.begin() + f.needs);
    Read(f, enough);
    EXPECT_EQ(Caller().timeLimit, 45);

    ExpectRefused(f, {}, kErrInputPastEnd, "it is empty");
    std::vector<std::string> cut(f.lines.begin(), f.lines.begin() + f.needs - 1);
    ExpectRefused(f, cut, kErrInputPastEnd,
                  "it has " + std::to_string(f.needs - 1) + " lines of the " +
                      std::to_string(f.needs) + " the door needs");
    std::vector<std::string> nameless = f.lines;
    for (int n : f.nameLines) nameless[n - 1] = "  ";
    ExpectRefused(f, nameless, kErrInputPastEnd, "the caller's name is empty");
    ExpectRefused(f, With(f.lines, {{f.minutesLine, "unlimited"}}), kErrTypeMismatch,
                  "line " + std::to_string(f.minutesLine) + ", the minutes left, holds no number");
    ExpectRefused(f, With(f.lines, {{f.garbageLine, "A\x07" "B"}}), kErrBadFileMode,
                  "line " + std::to_string(f.garbageLine) + " holds a control character");
  }
}

TEST_F(DamagedTest, GtuserWithoutItsFieldsIsRefused) {
  for (const std::string& line : {std::string(""), std::string("A JOHN DOE")}) {
    Fresh();
    Put("GTUSER.BBS", {line});
    DoorError e = ErrorOf([] { ReadDropFile(kFormatGtuser); });
    EXPECT_EQ(e.location(), 45);
    EXPECT_FALSE(e.detail().empty());
  }
}

}  // namespace
}  // namespace lotmara::testing
