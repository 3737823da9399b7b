// Every drop-file format end to end, in the forms hosts really write it: a
// remote caller on COM1, the session reaching the main menu with the caller's
// name on the sysop's status row, and the drop file as the door leaves it on
// quit: every line or byte as the BBS wrote it except the fields the door
// keeps up to date (minutes left, minutes used, the time of the call). Files
// no host writes end in the error screen, one line in the error log naming
// the file, and the file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "screen_checks.h"
#include "support/pcboard_records.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

constexpr int kWaitMs = 15000;
constexpr int kQuietMs = 300;
constexpr const char* kBoard = "The Antique Attic";
const std::string kDoorTitle = "Morvex's Lotmara1.0.0";  // title and version on the status row

// The local time `minutesAgo` minutes ago: hh:mm and its minute of the day.
struct ClockTime {
  std::string hhmm;
  int minuteOfDay;
};

ClockTime TimeAgo(int minutesAgo) {
  std::time_t t = std::time(nullptr) - minutesAgo * 60;
  std::tm local{};
  localtime_r(&t, &local);
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
  return {text, local.tm_hour * 60 + local.tm_min};
}

std::string Lines(const std::vector<std::string>& lines, const char* end = "\r\n") {
  std::string out;
  for (const std::string& line : lines) out += line + end;
  return out;
}

int Get16(const std::string& r, size_t at) {
  return static_cast<int16_t>(static_cast<uint8_t>(r[at]) | (static_cast<uint8_t>(r[at + 1]) << 8));
}

// One field the door rewrites at the end of the session: a line number of a
// text file or a byte offset of a binary one.
struct Rewritten {
  enum Kind {
    kMinutesLeft,  // the number the BBS wrote, or one less (a minute passed)
    kMinutesUsed,  // the number the BBS wrote, or one more
    kTimeNow,      // hh:mm of the moment the door ended (binary only)
    kText,         // exactly `text`: the form the door writes the field in
    kSecondsLeft,  // the seconds the BBS wrote, or a minute less
    kSecondsOn,    // the seconds the BBS wrote, or a minute more
  };
  Kind kind;
  size_t at;
  std::string text;
};

struct DropFile {
  std::string name;
  std::string bytes;
  bool binary = false;
  std::vector<Rewritten> rewritten;  // none: the file comes back unchanged
};

struct FormatCase {
  const char* name;
  std::vector<std::string> configTail;  // configuration lines after the fourth
  std::vector<DropFile> files;          // the first is the one the configuration names
  std::string callerName;
  std::vector<std::string> env;
  std::string configName = "";          // the name the configuration gives, when not the first file's
  std::string logged = "";              // the one line the error log must hold names this
};

// The fixtures, as each BBS writes them for a caller who logged on at `logon`
// (ten minutes before the door starts) with 45 minutes left (GTUSER.BBS: 45
// at logon) on node 1, COM1.

std::vector<std::string> DoorSysLines(const ClockTime& logon) {
  return {"COM1:", "38400", "8", "1", "38400", "Y", "N", "N", "N", "ADA LOVELACE",
          "LONDON, UK", "555-0101", "555-0102", "SECRET", "100", "5", "12/01/26", "2700", "45",
          "GR", "24", "N", "1,2,3", "1", "12/31/27", "7", "Z", "0", "0", "0", "9999",
          "12/10/85", "C:\\BBS", "C:\\BBS\\GEN", "SAM SYSOP", "ADA", "00:00", "Y", "N", "N", "7",
          "0", "12/01/26", logon.hhmm, "09:00", "100", "0", "0", "0", "Likes antiques", "3",
          "0"};
}

// PCBOARD.SYS for users-file record 2.
std::string PcboardSys(const ClockTime& logon) {
  std::string r(128, ' ');
  Put(r, 0, "-1 0-1 0 ");  // display on, printer off, page bell on, alarm off, no sysop flag
  Put(r, 9, "-1Y");        // error-corrected, colour graphics
  Put(r, 13, "38400");
  Put(r, 18, "14400");
  Put16(r, 23, 2);
  Put(r, 25, "ADA");
  Put(r, 40, "SECRET");
  Put16(r, 52, logon.minuteOfDay);
  Put16(r, 54, 10);
  Put(r, 56, logon.hhmm);
  Put(r, 84, "ADA LOVELACE");
  Put16(r, 109, 45);
  r[111] = 1;
  r[125] = '1';
  return r;
}

// A users file of three 400-byte records; the caller's is the second.
std::string UsersFile(const std::string& expiry = "991231") {
  std::string f;
  for (int n = 1; n <= 3; ++n)
    f += UsersFileBytes({.name = n == 2 ? "ADA LOVELACE" : "CALLER " + std::to_string(n),
                         .city = "LONDON, UK", .password = "SECRET", .dataPhone = "555-0102",
                         .homePhone = "555-0101", .security = 100 + n,
                         .comment = "Likes antiques", .expiry = expiry});
  return f;
}

// PCBOARD.DAT: the users file on line 29, no exit after the caller on line 78.
std::string PcboardDat() {
  std::vector<std::string> lines(78, "0");
  lines[0] = "*** BBS configuration ***";
  lines[28] = "USERS";
  return Lines(lines);
}

// USERS.SYS version 1500 (285 bytes with the alias), agreeing with record 2 of
// the users file, which the door rewrites from it.
UsersSysRecord AdaUsersSys() {
  return {.version = 1500, .marker = 1, .name = "ADA LOVELACE", .city = "LONDON, UK",
                        .password = "SECRET", .dataPhone = "555-0102", .homePhone = "555-0101",
                        .expert = 0,  // novice: the users file's "N"
                        .security = 102, .timesOn = 42, .uploads = 10, .downloads = 20,
                        .comment = "Likes antiques", .minutesToday = 10,
                        .expiryDay = 36524,  // the day number of 1999-12-31
                        .alias = "ADA                       "};
}

std::string UsersSys() { return UsersSysBytes(AdaUsersSys()); }

// The day number of a date as USERS.SYS stores it: days from 31 December
// 1899, one more in January and February of a leap year.
int UsersSysDay(int year, int month, int day) {
  static const int before[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return (36525 * year - 69397500) / 100 + day + before[month];
}

// CALLINFO.BBS for Grace Hopper on COM1, with line changes.
std::string CallinfoBbs(const ClockTime& logon, const std::vector<std::pair<int, std::string>>& changes = {}) {
  std::vector<std::string> lines = {
      "GRACE HOPPER", "3", "ARLINGTON, VA", "100", "45", "COLOR", "SECRET", "57", "10", "0",
      logon.hhmm + "  12-22-26", "1,2,3", "2", "500", "10", "0", "555-0101", "12/20/26 14:05",
      "N", "Z", "12-20-26", "42", "23", "0", "10", "20", "8", "REMOTE", "COM1", "12/09/06",
      "38400", "N81", "V.42bis/MNP5", "0", "1", "END"};
  for (const auto& [line, text] : changes) lines[line - 1] = text;
  return Lines(lines);
}

std::vector<std::string> SfdoorsLines(const ClockTime& logon) {
  return {"57", "JOHN VON NEUMANN", "SECRET", "JOHN", "38400", "1", "45", "0", "C:\\SF\\",
          "TRUE", "100", "10", "20", "60", std::to_string(logon.minuteOfDay * 60), "30", "FALSE",
          "FALSE", "0", "0", "TRUE", "", "", "1", "0", "2", "500", "10", "150", "1000",
          "555-0101", "PRINCETON, NJ", "1"};
}

std::vector<std::string> TribbsLines() {
  return {"57", "BARBARA LISKOV ", "SECRET", "100", "N", "Y", "45", "555-0101", "BOSTON, MA",
          "11/07/39", "1", "1", "14400", "38400", "N81", "Y", "THE ANTIQUE ATTIC", "SAM SYSOP"};
}

// What hosts write beyond the classic forms, one variant each.
std::vector<FormatCase> HostVariants(const ClockTime& logon) {
  const Rewritten doorSysMinutes{Rewritten::kMinutesLeft, 19, ""};
  // A Linux host: LF ends, no directories on 33 and 34 but lines 35 to 52
  // filled, a four-digit year on line 17.
  std::vector<std::string> linux = DoorSysLines(logon);
  linux[16] = "01-01-1971";
  linux[32] = linux[33] = "";
  // A host that writes more than 52 lines.
  std::vector<std::string> sixty = DoorSysLines(logon);
  for (int n = 53; n <= 60; ++n) sixty.push_back("EXTRA LINE " + std::to_string(n));
  std::vector<std::string> sfdoors = SfdoorsLines(logon);
  sfdoors[24] = "4294967295";
  std::vector<std::string> tribbs = TribbsLines();
  tribbs.push_back("BARBARA");  // the caller's handle
  const std::vector<Rewritten> chainSeconds = {{Rewritten::kSecondsLeft, 16, ""},
                                               {Rewritten::kSecondsOn, 25, ""}};
  const DropFile pcbSysAlone{"PCBOARD.SYS", PcboardSys(logon), true,
                             {{Rewritten::kMinutesUsed, 54, ""}, {Rewritten::kMinutesLeft, 109, ""}}};
  // USERS.SYS of version 1530 in its short record (the header says 218 at
  // offset 6), with a 2026 expiry as the host counts it.
  UsersSysRecord shortRecord = AdaUsersSys();
  shortRecord.version = 1530;
  shortRecord.headerSize = 218;
  shortRecord.expiryDay = UsersSysDay(2026, 12, 31);
  shortRecord.withAlias = false;
  const std::string shortUsers = UsersSysBytes(shortRecord);
  // PCBOARD.SYS whose host pads its text fields with NULs.
  std::string nulPadded = PcboardSys(logon);
  Put(nulPadded, 25, std::string("ADA") + std::string(12, '\0'));
  Put(nulPadded, 40, std::string("SECRET") + std::string(6, '\0'));
  Put(nulPadded, 84, std::string("ADA LOVELACE") + std::string(13, '\0'));
  const DropFile pcboardDat{"PCBOARD.DAT", PcboardDat(), false, {}};
  const std::vector<Rewritten> pcbMinutes = {{Rewritten::kMinutesUsed, 54, ""},
                                             {Rewritten::kMinutesLeft, 109, ""}};
  return {
      {"DoorSysLinuxHost", {}, {{"DOOR.SYS", Lines(linux, "\n"), false, {doorSysMinutes}}},
       "ADA LOVELACE", {}},
      {"DoorSysSixtyLines", {}, {{"DOOR.SYS", Lines(sixty), false, {doorSysMinutes}}},
       "ADA LOVELACE", {}},
      {"DoorSysByteOrderMark", {},
       {{"DOOR.SYS", "\xEF\xBB\xBF" + Lines(DoorSysLines(logon)), false, {doorSysMinutes}}},
       "ADA LOVELACE", {}},
      {"DoorSysOtherLetterCase", {}, {{"DOOR.SYS", Lines(DoorSysLines(logon)), false, {doorSysMinutes}}},
       "ADA LOVELACE", {}, "door.sys"},
      // One host's "unlimited" for a default user.
      {"CallinfoBbsUnlimited", {},
       {{"CALLINFO.BBS", CallinfoBbs(logon, {{14, "4294967295"}}), false,
         {{Rewritten::kMinutesLeft, 5, ""}, {Rewritten::kMinutesUsed, 9, ""}}}},
       "GRACE HOPPER", {}},
      // One host writes the port number alone: still a remote caller.
      {"CallinfoBbsBarePort", {},
       {{"CALLINFO.BBS", CallinfoBbs(logon, {{29, "1"}}), false,
         {{Rewritten::kMinutesLeft, 5, ""}, {Rewritten::kMinutesUsed, 9, ""}}}},
       "GRACE HOPPER", {}},
      {"SfdoorsDatUnlimited", {},
       {{"SFDOORS.DAT", Lines(sfdoors), false, {{Rewritten::kMinutesLeft, 7, ""}}}},
       "JOHN VON NEUMANN", {}},
      {"UsersSysShortRecord", {},
       {{"USERS.SYS", shortUsers, true, {{Rewritten::kTimeNow, 134, ""}}},
        {"PCBOARD.SYS", PcboardSys(logon), true, pcbMinutes},
        pcboardDat,
        {"USERS", UsersFile("261231"), true, {}}},
       "ADA LOVELACE", {"PCBDAT="}},
      {"PcboardSysNulPadded", {},
       {{"PCBOARD.SYS", nulPadded, true, pcbMinutes}, pcboardDat, {"USERS", UsersFile(), true, {}}},
       "ADA LOVELACE", {"PCBDAT="}},
      {"TribbsSysWithHandle", {},
       {{"TRIBBS.SYS", Lines(tribbs), false, {{Rewritten::kMinutesLeft, 7, ""}}}},
       "BARBARA LISKOV", {}},
      // The lineage's own host: seconds with two decimals, lines after the thirty.
      {"ChainTxt", {},
       {{"CHAIN.TXT",
         Lines({"7", "GRACE", "GRACE HOPPER", "", "36", "F", "      0.00", "12/20/26", "80", "25",
                "50", "0", "0", "1", "1", "    2700.00", "C:\\WWIV\\GFILES\\",
                "C:\\WWIV\\DATA\\", "LOG0001.LOG", "38400", "1", "The Antique Attic",
                "Sam Sysop", std::to_string((logon.minuteOfDay) * 60), "600", "12", "3", "40",
                "8", "8N1", "38400", "0", "N", "N", "N", "0", "0"}),
         false, chainSeconds}},
       "GRACE HOPPER", {}},
      // A host of today writes thirty lines with LF ends, port 0 for its telnet nodes.
      {"ChainTxtThirtyLines", {},
       {{"CHAIN.TXT",
         Lines({"7", "GRACE", "GRACE HOPPER", "", "36", "F", "0", "12/20/26", "80", "24", "50", "0",
                "0", "1", "1", "2700", "/sbbs/node1/", "/sbbs/data/", "node.log", "115200", "0",
                "ANTIQUE ATTIC", "SAM SYSOP", "0", "0", "12", "3", "40", "8", "8N1"},
               "\n"),
         false, chainSeconds}},
       "GRACE HOPPER", {}},
      // Hosts that emulate PCBoard write no PCBOARD.DAT: the session runs on
      // PCBOARD.SYS and USERS.SYS, whichever the configuration names, and the
      // error log says so once.
      {"PcboardSysWithoutDat", {},
       {pcbSysAlone, {"USERS.SYS", UsersSys(), true, {}}},
       "ADA LOVELACE", {"PCBDAT="}, "", "PCBOARD.DAT"},
      {"UsersSysWithoutDat", {},
       {{"USERS.SYS", UsersSys(), true, {{Rewritten::kTimeNow, 134, ""}}}, pcbSysAlone},
       "ADA LOVELACE", {"PCBDAT="}, "", "PCBOARD.DAT"},
      // A host that writes seconds where the minutes go: past 32767 after nine hours.
      {"Door32SysSeconds", {},
       {{"DOOR32.SYS",
         Lines({"0", "-1", "38400", "Host BBS 1.0", "7", "RADIA PERLMAN", "radia", "100", "40000",
                "1", "1"}),
         false, {}}},
       "RADIA PERLMAN", {}},
  };
}

std::vector<FormatCase> Cases(const ClockTime& logon) {
  const DropFile pcboardSys{"PCBOARD.SYS", PcboardSys(logon), true,
                            {{Rewritten::kMinutesUsed, 54, ""}, {Rewritten::kMinutesLeft, 109, ""}}};
  const DropFile pcboardDat{"PCBOARD.DAT", PcboardDat(), false, {}};
  const DropFile usersFile{"USERS", UsersFile(), true, {}};
  const DropFile doorSys{"DOOR.SYS", Lines(DoorSysLines(logon)), false, {}};
  return {
      {"PcboardSys", {}, {pcboardSys, pcboardDat, usersFile}, "ADA LOVELACE", {"PCBDAT="}},
      {"UsersSys",
       {},
       {{"USERS.SYS", UsersSys(), true, {{Rewritten::kTimeNow, 134, ""}}},
        pcboardSys,
        pcboardDat,
        usersFile},
       "ADA LOVELACE",
       {"PCBDAT="}},
      // The date of the last call comes back as the host wrote it.
      {"DoorSys",
       {},
       {{"DOOR.SYS", Lines(DoorSysLines(logon)), false, {{Rewritten::kMinutesLeft, 19, ""}}}},
       "ADA LOVELACE", {}},
      {"CallinfoBbs",
       {},
       {{"CALLINFO.BBS", CallinfoBbs(logon), false,
         {{Rewritten::kMinutesLeft, 5, ""}, {Rewritten::kMinutesUsed, 9, ""}}}},
       "GRACE HOPPER", {}},
      {"Dorinfo1Def",
       {},
       {{"DORINFO1.DEF",
         Lines({"THE ANTIQUE ATTIC", "SAM", "SYSOP", "COM1", "38400 BAUD,N,8,1", "0", "ALAN",
                "TURING", "MANCHESTER, UK", "1", " 100", " 45", "-1"}),
         false,
         {{Rewritten::kMinutesLeft, 12, ""}}}},
       "ALAN TURING", {}},
      {"SfdoorsDat",
       {},
       {{"SFDOORS.DAT", Lines(SfdoorsLines(logon)), false,
         {{Rewritten::kMinutesLeft, 7, ""}}}},
       "JOHN VON NEUMANN", {}},
      {"UserinfoDat",
       {},
       {{"USERINFO.DAT",
         Lines({"KATHERINE JOHNSON", "38400", "Y", "N", "Y", logon.hhmm + " 12/22/26", "ANSI",
                "45", "X", "5", "7", "NONE", "3", "A", "B", "C", "1000", "2000", "END"}),
         false,
         {{Rewritten::kMinutesLeft, 8, ""}}},
        doorSys},
       "KATHERINE JOHNSON", {}},
      {"GtuserBbs",
       {"1", "1"},
       {{"GTUSER.BBS",
         Lines({"A EDSGER DIJKSTRA 1 38400,38400 ANSI 12-21-26 60 45 " + logon.hhmm}), false, {}}},
       "EDSGER DIJKSTRA",
       {}},
      {"TribbsSys",
       {},
       {{"TRIBBS.SYS", Lines(TribbsLines()), false,
         {{Rewritten::kMinutesLeft, 7, ""}}}},
       "BARBARA LISKOV", {}},
      // A Linux host that runs its doors on a pty writes comm type 0 and
      // handle -1 for a remote caller, with LF line ends.
      {"Door32Sys",
       {},
       {{"DOOR32.SYS",
         Lines({"0", "-1", "38400", "Host BBS 1.0", "7", "RADIA PERLMAN", "radia", "100", "45",
                "1", "1"},
               "\n"),
         false,
         {}}},
       "RADIA PERLMAN",
       {}},
  };
}

// The pieces of a text file, each with its line end, plus what follows the last.
std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (size_t lf; (lf = bytes.find('\n', pos)) != std::string::npos; pos = lf + 1)
    out.push_back(bytes.substr(pos, lf - pos + 1));
  out.push_back(bytes.substr(pos));
  return out;
}

// The line with its first number moved by delta ("  45\r\n" by -1 is "  44\r\n").
std::string WithNumberMoved(const std::string& line, int delta) {
  size_t at = line.find_first_of("-0123456789");
  if (at == std::string::npos) return line;
  size_t used = 0;
  int n = std::stoi(line.substr(at), &used);
  return line.substr(0, at) + std::to_string(n + delta) + line.substr(at + used);
}

// A line with its end made visible, for failure messages.
std::string Shown(std::string line) {
  for (size_t at; (at = line.find_first_of("\r\n")) != std::string::npos;)
    line.replace(at, 1, line[at] == '\r' ? "\\r" : "\\n");
  return "\"" + line + "\"";
}

// The file as the door left it against the one the BBS wrote; times are the
// hh:mm before the door started and after it ended.
void ExpectWrittenBack(const DropFile& file, const std::string& written,
                       const std::vector<std::string>& times) {
  SCOPED_TRACE(file.name);
  if (file.binary) {
    ASSERT_EQ(written.size(), file.bytes.size());
    std::string masked = written;
    for (const Rewritten& r : file.rewritten) {
      SCOPED_TRACE("offset " + std::to_string(r.at));
      const int was = Get16(file.bytes, r.at), now = Get16(written, r.at);
      if (r.kind == Rewritten::kMinutesLeft) {
        EXPECT_TRUE(now == was || now == was - 1) << now;
      }
      if (r.kind == Rewritten::kMinutesUsed) {
        EXPECT_TRUE(now == was || now == was + 1) << now;
      }
      size_t width = 2;
      if (r.kind == Rewritten::kTimeNow) {
        width = 6;
        const std::string shown = written.substr(r.at, width);
        EXPECT_TRUE(shown == times.front() + " " || shown == times.back() + " ") << shown;
      }
      masked.replace(r.at, width, file.bytes, r.at, width);
    }
    for (size_t i = 0; i < masked.size(); ++i)
      EXPECT_EQ(masked[i], file.bytes[i]) << "byte " << i << " changed";
    return;
  }
  const std::vector<std::string> was = SplitLines(file.bytes), now = SplitLines(written);
  ASSERT_EQ(now.size(), was.size()) << written;
  for (size_t i = 0; i < was.size(); ++i) {
    const size_t line = i + 1;
    std::vector<std::string> allowed = {was[i]};
    for (const Rewritten& r : file.rewritten) {
      if (r.at != line) continue;
      if (r.kind == Rewritten::kMinutesLeft) allowed.push_back(WithNumberMoved(was[i], -1));
      if (r.kind == Rewritten::kMinutesUsed) allowed.push_back(WithNumberMoved(was[i], +1));
      if (r.kind == Rewritten::kSecondsLeft) allowed.push_back(WithNumberMoved(was[i], -60));
      if (r.kind == Rewritten::kSecondsOn) allowed.push_back(WithNumberMoved(was[i], +60));
      if (r.kind == Rewritten::kText) allowed = {r.text + "\r\n"};
    }
    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), now[i]) != allowed.end())
        << "line " << line << " written as " << Shown(now[i]) << ", read as " << Shown(was[i]);
  }
}

const char* const kFormats[] = {
    "PcboardSys", "UsersSys", "DoorSys", "CallinfoBbs", "Dorinfo1Def", "SfdoorsDat",
    "UserinfoDat", "GtuserBbs", "TribbsSys", "Door32Sys",
    // What today's hosts write.
    "DoorSysLinuxHost", "DoorSysSixtyLines", "DoorSysByteOrderMark", "DoorSysOtherLetterCase",
    "CallinfoBbsUnlimited", "CallinfoBbsBarePort", "SfdoorsDatUnlimited", "UsersSysShortRecord",
    "PcboardSysNulPadded", "TribbsSysWithHandle", "Door32SysSeconds", "ChainTxt",
    "ChainTxtThirtyLines", "PcboardSysWithoutDat", "UsersSysWithoutDat"};

class FormatsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FormatsTest, SessionReachesTheMenuAndQuitsWritingTheDropFileBack) {
  std::vector<FormatCase> cases = Cases(TimeAgo(10));
  for (FormatCase& variant : HostVariants(TimeAgo(10))) cases.push_back(std::move(variant));
  auto found = std::find_if(cases.begin(), cases.end(),
                            [](const FormatCase& c) { return std::string(c.name) == GetParam(); });
  ASSERT_NE(found, cases.end());
  const FormatCase& k = *found;
  PtyDoor door;
  std::vector<std::string> config = {k.configName.empty() ? k.files.front().name : k.configName,
                                     kBoard, "Sam", "Sysop"};
  config.insert(config.end(), k.configTail.begin(), k.configTail.end());
  door.WriteFile("AUCTION.CFG", Lines(config));
  for (const DropFile& file : k.files) door.WriteFile(file.name, file.bytes);
  door.WriteFile("open.ans", "\x1b[1;32mWelcome to the auction\x1b[0m\r\n");

  std::vector<std::string> times = {TimeAgo(0).hhmm};
  PtyDoor::Launch launch;
  launch.program = kDoorBinary;
  launch.args = {"AUCTION.CFG"};
  launch.line = PtyDoor::LineMode::kDevice;
  launch.env = k.env;
  ASSERT_TRUE(door.Start(launch)) << door.Failure();

  // Through the opening screen and the disclaimer to the menu.
  for (int pause = 0; pause < 2; ++pause) {
    const size_t before = door.LineBytes().size();
    ASSERT_TRUE(door.WaitFor([&] {
      return door.LineBytes().find("to Continue", before) != std::string::npos;
    }, kWaitMs)) << "pause " << pause + 1 << "\n" << door.Describe();
    ASSERT_TRUE(door.WaitQuiet(kQuietMs, kWaitMs)) << door.Describe();
    door.SendLine("\r");
  }
  ASSERT_TRUE(door.WaitFor([&] { return MenuShown(door.LineScreen(), kBoard); }, kWaitMs))
      << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(kQuietMs, kWaitMs)) << door.Describe();
  EXPECT_TRUE(MenuShown(door.Console(), kBoard)) << door.Describe();
  const std::string status = door.Console().RowText(24);
  EXPECT_NE(status.find(") " + k.callerName), std::string::npos)
      << "the sysop's row 24: \"" << status << "\"\n" << door.Describe();
  // The door's title sits where the name's length puts it: NUL padding kept
  // in the name would push it along.
  const size_t nameEnd = status.find(") " + k.callerName) + 2 + k.callerName.size();
  const size_t centre = (79 - kDoorTitle.size()) / 2;  // 1-based
  const size_t titleCol = nameEnd + 1 > centre ? nameEnd + 3 : centre;
  EXPECT_EQ(status.find(kDoorTitle), titleCol - 1) << "the sysop's row 24: \"" << status << "\"";

  door.SendLine("6");
  EXPECT_TRUE(door.WaitForLine("Please wait while " + std::string(kBoard) + " reloads.", kWaitMs))
      << door.Describe();
  ASSERT_EQ(door.WaitExit(kWaitMs), 0) << door.Describe();
  times.push_back(TimeAgo(0).hhmm);

  for (const DropFile& file : k.files) ExpectWrittenBack(file, door.ReadFile(file.name), times);
  if (!k.logged.empty()) {
    const std::string log = door.ReadFile("TABRIX.ERR");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(k.logged), std::string::npos) << log;
    EXPECT_EQ(door.ReadFile("USERS"), "") << "no users file is made";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, FormatsTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace lotmara::testing

namespace lotmara::testing {
namespace {

// A file no host writes, and what the error screen and the log say of it.
struct Refusal {
  const char* name;
  std::string configName;       // the drop file as the configuration names it
  std::vector<DropFile> files;  // every file in the directory besides the configuration
  std::string detail;           // part of what the screen and the log say is wrong
};

// Bytes from a fixed seed, NULs and line ends among them.
std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  uint32_t seed = 20261223;
  for (char& ch : out) {
    seed = seed * 1103515245 + 12345;
    ch = static_cast<char>((seed >> 16) & 0xff);
  }
  return out;
}

std::vector<Refusal> Refusals() {
  const ClockTime logon = TimeAgo(10);
  std::vector<std::string> doorSys = DoorSysLines(logon);
  std::vector<std::string> nameless = doorSys;
  nameless[9] = "";
  std::string crOnly;
  for (const std::string& line : doorSys) crOnly += line + "\r";
  std::string blankSpeed = PcboardSys(logon);
  Put(blankSpeed, 18, "     ");
  const DropFile pcboardDat{"PCBOARD.DAT", PcboardDat(), false, {}};
  const DropFile usersFile{"USERS", UsersFile(), true, {}};
  return {
      {"EmptyDoorSys", "DOOR.SYS", {{"DOOR.SYS", "", false, {}}}, "it is empty"},
      {"DoorSysWithOnlyThePort", "DOOR.SYS", {{"DOOR.SYS", "COM1:\r\n", false, {}}},
       "it has 1 lines of the 20 the door needs"},
      {"DoorSysOfRandomBytes", "DOOR.SYS", {{"DOOR.SYS", RandomBytes(2000), true, {}}},
       "control character"},
      {"DoorSysWithCrAloneEndingItsLines", "DOOR.SYS", {{"DOOR.SYS", crOnly, false, {}}},
       "CR alone"},
      {"DoorSysWithoutACallerName", "DOOR.SYS", {{"DOOR.SYS", Lines(nameless), false, {}}},
       "the caller's name is empty"},
      {"DorinfoCutToFiveLines", "DORINFO1.DEF",
       {{"DORINFO1.DEF",
         Lines({"THE ANTIQUE ATTIC", "SAM", "SYSOP", "COM1", "38400 BAUD,N,8,1"}), false, {}}},
       "it has 5 lines of the 12 the door needs"},
      {"EmptyDoor32Sys", "DOOR32.SYS", {{"DOOR32.SYS", "", false, {}}}, "it is empty"},
      {"Door32SysOfGarbage", "DOOR32.SYS",
       {{"DOOR32.SYS", "\x1b[2J garbage\x01\x02\r\n\x7f\r\n", true, {}}}, "control character"},
      {"Door32SysWithoutAName", "DOOR32.SYS",
       {{"DOOR32.SYS",
         Lines({"0", "-1", "38400", "Host BBS 1.0", "7", "", "", "100", "45", "1", "1"}, "\n"),
         false, {}}},
       "the caller's name is empty"},
      {"ShortPcboardSys", "PCBOARD.SYS",
       {{"PCBOARD.SYS", PcboardSys(logon).substr(0, 90), true, {}}, pcboardDat, usersFile},
       "it has 90 of the 128 bytes of its record"},
      {"PcboardSysWithABlankSpeed", "PCBOARD.SYS",
       {{"PCBOARD.SYS", blankSpeed, true, {}}, pcboardDat, usersFile},
       "the connect speed is blank"},
      {"TwoDoorSysInOtherLetterCases", "Door.Sys",
       {{"DOOR.SYS", Lines(doorSys), false, {}}, {"door.sys", Lines(doorSys), false, {}}},
       "both DOOR.SYS and door.sys match"},
  };
}

const char* const kRefusals[] = {
    "EmptyDoorSys", "DoorSysWithOnlyThePort", "DoorSysOfRandomBytes",
    "DoorSysWithCrAloneEndingItsLines", "DoorSysWithoutACallerName", "DorinfoCutToFiveLines",
    "EmptyDoor32Sys", "Door32SysOfGarbage", "Door32SysWithoutAName", "ShortPcboardSys",
    "PcboardSysWithABlankSpeed", "TwoDoorSysInOtherLetterCases"};

class RefusedTest : public ::testing::TestWithParam<const char*> {};

// The error screen with what is wrong, one line in the error log naming the
// file, nothing shown to the caller, every file as it was.
TEST_P(RefusedTest, ErrorScreenOneLogLineAndTheFileLeftAsItWas) {
  const std::vector<Refusal> cases = Refusals();
  auto found = std::find_if(cases.begin(), cases.end(),
                            [](const Refusal& c) { return std::string(c.name) == GetParam(); });
  ASSERT_NE(found, cases.end());
  const Refusal& k = *found;
  PtyDoor door;
  door.WriteFile("AUCTION.CFG", Lines({k.configName, kBoard, "Sam", "Sysop"}));
  for (const DropFile& file : k.files) door.WriteFile(file.name, file.bytes);
  PtyDoor::Launch launch;
  launch.program = kDoorBinary;
  launch.args = {"AUCTION.CFG"};
  launch.line = PtyDoor::LineMode::kDevice;
  launch.env = {"PCBDAT="};
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  EXPECT_TRUE(door.WaitFor([&] {
    return door.Console().Contains("Aborting") && door.Console().Contains(k.detail.substr(0, 40));
  }, kWaitMs)) << door.Describe();
  ASSERT_EQ(door.WaitExit(kWaitMs), 1) << door.Describe();  // the error trap's status
  EXPECT_EQ(door.LineBytes().find("to Continue"), std::string::npos) << "the caller got a session";

  const std::string log = door.ReadFile("TABRIX.ERR");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(log.rfind("Tabrix: ERROR # ", 0), 0u) << log;
  EXPECT_NE(log.find(k.configName + ": "), std::string::npos) << log;
  EXPECT_NE(log.find(k.detail), std::string::npos) << log;
  for (const DropFile& file : k.files)
    EXPECT_EQ(door.ReadFile(file.name), file.bytes) << file.name << " changed";
}

INSTANTIATE_TEST_SUITE_P(DamagedFiles, RefusedTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace lotmara::testing
