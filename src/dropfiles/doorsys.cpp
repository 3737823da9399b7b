// DOOR.SYS: the 52-line text drop file, its reader and its writer.
#include <string>

#include "records/session.h"
#include "dropfiles/common.h"
#include "dropfiles/dropfiles.h"

namespace lotmara {

namespace {

// dispatch.cpp's LocationOf repeats this number for a caller without a name, so the two must
// change together.
constexpr int kDoorSysLocation = 30;

using C = CallerInfo;

// The table's lambdas capture nothing, since LineRule holds plain function pointers, so they reach
// the record through this call.
CallerInfo& Ci() { return Caller(); }

// A Y/N line is on only when it is exactly "Y".
int16_t FlagOf(const std::string& entry) { return entry == "Y" ? -1 : 0; }

// 03/14/88 (or 03/14/1988) as 03-14-88; an empty line stays empty.
std::string HyphenDate(const std::string& entry) {
  // Without this test an empty line would come out as "--" and no longer count as empty.
  if (entry.empty()) return "";
  // Works by position and drops whatever separators the host used: 03/14/1988 gives 03, 14 and the
  // last two digits, 88.
  return Mid(entry, 1, 2) + "-" + Mid(entry, 4, 2) + "-" + Right(entry, 2);
}

// The lines in order. Line 1's port decides after the whole file is read
// whether the session is local, so that it overrides the speed of line 2.
constexpr LineRule kDoorSys[] = {
    {.line = 1,
     .read = [](const std::string& e, const ReadPlace&) {
       // "COM0:" has port number 0, which sends ReadDoorSys down its local branch.
       Ci().comPortName = Upper(e) == "LOCAL" ? "COM0:" : e;
     },
     .write = [] { return Ci().comPortName; }},
    {.line = 2, .text = &C::doorSysBaud,
     .read = [](const std::string& e, const ReadPlace&) { Ci().baudRate = e; }},
    {.line = 3, .int16 = &C::dataBits},
    {.line = 4, .int16 = &C::node},
    {.line = 5, .text = &C::lockedBaud},
    {.line = 6,
     .read = [](const std::string& e, const ReadPlace&) { Session().localDisplay = FlagOf(e) == -1; },
     .write = [] { return YesNo(Session().localDisplay); }},
    {.line = 7,
     .read = [](const std::string& e, const ReadPlace&) { Ci().printerOn = FlagOf(e); },
     .write = [] { return YesNo(Ci().printerOn == -1); }},
    {.line = 8,
     .read = [](const std::string& e, const ReadPlace&) { Ci().pageBell = FlagOf(e); },
     .write = [] { return YesNo(Ci().pageBell == -1); }},
    {.line = 9,
     .read = [](const std::string& e, const ReadPlace&) { Ci().callerAlarm = FlagOf(e); },
     .write = [] { return YesNo(Ci().callerAlarm == -1); }},
    {.line = 10, .text = &C::fullName},
    {.line = 11, .text = &C::city},
    {.line = 12, .text = &C::homePhone},
    {.line = 13, .text = &C::dataPhone},
    {.line = 14, .text = &C::password},
    {.line = 15, .int32 = &C::securityLevel},
    {.line = 16, .int16 = &C::timesOn},
    {.line = 17,
     .read = [](const std::string& e, const ReadPlace&) { Ci().lastDateOn = HyphenDate(e); },
     .write = [] { return Ci().lastDateOn; }},
    {.line = 18, .text = &C::secondsLeftText},
    {.line = 19, .live = true, .int16 = &C::timeLimit,
     .write = [] { return std::to_string(Session().minutesLeftNow); }},
    {.line = 20,
     .read = [](const std::string& e, const ReadPlace&) {
       Ci().graphicsMode = Upper(e);
       std::string g = Trim(Ci().graphicsMode);
       // Assigned both ways, so a mode such as "NG" turns graphics off instead of leaving an
       // earlier setting.
       Session().graphicsOn = g == "GR" || g == "RIP";
     },
     .write = [] { return Ci().graphicsMode; }},
    {.line = 21, .int16 = &C::pageLength},
    {.line = 22, .text = &C::expertMode},
    {.line = 23, .text = &C::conferences},
    {.line = 24, .text = &C::conference, .write = [] { return TrimLeft(Ci().conference); }},
    {.line = 25, .text = &C::expiryDate},
    {.line = 26, .int16 = &C::userRecord},
    {.line = 27, .text = &C::protocol},
    {.line = 28, .int32 = &C::uploads},
    {.line = 29, .int32 = &C::downloads},
    {.line = 30, .int32 = &C::downloadKToday},
    {.line = 31, .int32 = &C::downloadKLimit},
    {.line = 32, .text = &C::birthDate},
    // The file ends after line 32 without a main directory, after 33 without
    // a general one.
    {.line = 33, .text = &C::mainDirectory, .written = [] { return !Ci().mainDirectory.empty(); }},
    {.line = 34, .text = &C::genDirectory, .written = [] { return !Ci().genDirectory.empty(); }},
    {.line = 35, .text = &C::doorSysSysop},
    {.line = 36, .text = &C::alias},
    {.line = 37, .text = &C::eventTime},
    {.line = 38,
     .read = [](const std::string& e, const ReadPlace&) { Ci().errorCorrecting = e == "Y" ? 1 : 0; },
     .write = [] { return YesNo(Ci().errorCorrecting == 1); }},
    {.line = 39, .text = &C::ansiNgText},
    {.line = 40, .text = &C::lockingText},
    {.line = 41, .int16 = &C::defaultColour},
    {.line = 42, .int16 = &C::timeCredits},
    {.line = 43, .text = &C::lastScanDate},
    {.line = 44, .text = &C::logonTime,
     .read = [](const std::string& e, const ReadPlace&) { Ci().logonMinute = MinuteOfDay(e); }},
    {.line = 45, .text = &C::lastTimeOn},
    {.line = 46, .int32 = &C::filesLimit},
    {.line = 47, .int32 = &C::filesToday},
    {.line = 48, .int32 = &C::uploadKTotal},
    {.line = 49, .int32 = &C::downloadKTotal},
    {.line = 50, .text = &C::userComment},
    {.line = 51, .int16 = &C::doorsOpened},
    {.line = 52, .int32 = &C::messagesLeft},
};
static_assert(std::size(kDoorSys) == 52 && LinesInOrder(kDoorSys));

// Up to the graphics mode: the port, speed, node, caller, security and minutes.
constexpr FileNeeds kDoorSysNeeds{.lines = 20, .minutesLine = 19};

}  // namespace

void ReadDoorSys() {
  CallerInfo& c = Caller();
  c.dropFileFormat = kFormatDoorSys;
  ReadByTable(kDoorSys, kDoorSysLocation, kDoorSysNeeds);
  double port = PortNumber(c.comPortName);
  // The range is tested on the double, so the cast below cannot overflow. "COM2:" passes as 2; 0
  // and 16 both count as local.
  if (port >= 1 && port <= 15) {
    // localMode keeps the value it had; only the other branch sets it.
    c.comPort = static_cast<int16_t>(port);
  } else {
    c.comPort = 0;
    Session().localMode = true;
    c.baudRate = "LOCAL";
  }
  if (c.logonTime.empty()) LogonNow(c);
}

void WriteDoorSys() { WriteByTable(kDoorSys, kDoorSysLocation); }

}  // namespace lotmara
