// CALLINFO.BBS: the 36-line text drop file, its reader and its writer.
#include <array>
#include <string>

#include "records/session.h"
#include "dropfiles/common.h"
#include "dropfiles/dropfiles.h"

namespace lotmara {

namespace {

constexpr int kCallinfoLocation = 20;

using C = CallerInfo;

CallerInfo& Ci() { return Caller(); }

// Line 2 holds a speed code; each code's index is its digit.
constexpr std::array<const char*, 6> kSpeedCodes = {"2400", "300", "1200", "9600", "19200", "LOCAL"};

void MakeLocal() {
  Ci().baudRate = "LOCAL";
  Session().localMode = true;
}

constexpr LineRule kCallinfo[] = {
    {.line = 1, .text = &C::fullName},
    {.line = 2,
     .read = [](const std::string& e, const ReadPlace&) {
       // The entry is kept first and replaced when it is a code: "2" becomes "1200", while "38400"
       // matches no code and stays.
       Ci().baudRate = e;
       for (size_t code = 0; code < kSpeedCodes.size(); ++code)
         if (e == std::to_string(code)) Ci().baudRate = kSpeedCodes[code];
       // Covers both the code 5 and the word LOCAL written out.
       if (Ci().baudRate == "LOCAL") Session().localMode = true;
     },
     // A speed with no code is written as it stands, so later lines keep their places.
     .write = [] {
       // The reverse of the reader: "19200" goes out as "4".
       for (size_t code = 0; code < kSpeedCodes.size(); ++code)
         if (Ci().baudRate == kSpeedCodes[code]) return std::to_string(code);
       return Ci().baudRate;
     }},
    {.line = 3, .text = &C::city},
    {.line = 4, .int32 = &C::securityLevel},
    {.line = 5, .live = true, .int16 = &C::timeLimit,
     .write = [] { return std::to_string(Session().minutesLeftNow); }},
    {.line = 6, .text = &C::graphicsMode,
     .read = [](const std::string& e, const ReadPlace&) {
       // The match is exact in letter case, so "Color" leaves graphics off.
       Session().graphicsOn = Trim(e) == "COLOR";
     }},
    {.line = 7, .text = &C::password},
    {.line = 8, .int16 = &C::userRecord},
    {.line = 9, .live = true, .write = [] { return std::to_string(Session().minutesUsedToday); }},
    {.line = 10, .text = &C::callinfoLine10},
    {.line = 11, .text = &C::callinfoLine11,
     .read = [](const std::string& e, const ReadPlace&) {
       // The whole entry stays in callinfoLine11 for the writer; "18:45" here gives the minute 18
       // * 60 + 45 = 1125.
       Ci().logonTime = Trim(Left(e, 5));
       Ci().logonMinute = MinuteOfDay(Ci().logonTime);
     }},
    {.line = 12, .text = &C::conferences},
    {.line = 13, .int32 = &C::filesToday},
    {.line = 14, .int32 = &C::downloadKLimit},
    {.line = 15, .int32 = &C::downloadKToday},
    {.line = 16, .int32 = &C::callinfoLine16},
    {.line = 17, .text = &C::homePhone},
    {.line = 18, .text = &C::callinfoLine18,
     .read = [](const std::string& e, const ReadPlace&) {
       // "03/15/95" becomes "03-15-95" in lastDateOn; the field the writer uses keeps the slashes.
       std::string date = Left(e, 8);
       for (char& ch : date)
         if (ch == '/') ch = '-';
       Ci().lastDateOn = date;
     }},
    {.line = 19, .text = &C::expertMode},
    {.line = 20, .text = &C::protocol},
    {.line = 21, .text = &C::lastScanDate},
    {.line = 22, .int16 = &C::timesOn},
    {.line = 23, .int16 = &C::pageLength},
    {.line = 24, .text = &C::callinfoLine24},
    {.line = 25, .int32 = &C::uploads},
    {.line = 26, .int32 = &C::downloads},
    {.line = 27, .text = &C::callinfoLine27},
    {.line = 28, .text = &C::callinfoLine28,
     .read = [](const std::string& e, const ReadPlace&) {
       if (Upper(Trim(e)) == "LOCAL") MakeLocal();
     }},
    {.line = 29, .text = &C::comPortName,
     .read = [](const std::string& e, const ReadPlace&) {
       // "COM2:" gives 2. The range is tested while the number is still a double, so the cast
       // below cannot overflow.
       double port = PortNumber(e);
       if (port >= 1 && port <= 15) {
         Ci().comPort = static_cast<int16_t>(port);
       } else {
         // A port outside 1 to 15, such as "COM0", is taken as a caller with no line; comPortName
         // still holds the host's text.
         Ci().comPort = 0;
         MakeLocal();
       }
     }},
    {.line = 30, .text = &C::birthDate},
    {.line = 31, .text = &C::lockedBaud, .ifNotEmpty = true},
    {.line = 32, .text = &C::callinfoLine32, .ifNotEmpty = true},
    {.line = 33, .text = &C::connectInfo, .ifNotEmpty = true,
     .read = [](const std::string& e, const ReadPlace&) {
       if (e.find("MNP") != std::string::npos) Ci().errorCorrecting = -1;
     }},
    {.line = 34, .text = &C::callinfoLine34, .ifNotEmpty = true},
    {.line = 35, .ifNotEmpty = true,
     .read = [](const std::string& e, const ReadPlace& at) {
       int16_t node = ReadInt16(e, at);
       Ci().node = node < 1 ? int16_t{1} : node;
     },
     .write = [] { return std::to_string(Ci().node); }},
    {.line = 36, .text = &C::callinfoLine36, .ifNotEmpty = true},
};
// ReadByTable pairs rows with lines by position and not by .line, so a missing or misplaced row
// would shift the fields after it.
static_assert(std::size(kCallinfo) == 36 && LinesInOrder(kCallinfo));

// Up to the port on line 29: the caller, speed, security, minutes, logon time.
constexpr FileNeeds kCallinfoNeeds{.lines = 29, .minutesLine = 5};

}  // namespace

void ReadCallinfo() {
  CallerInfo& c = Caller();
  c.dropFileFormat = kFormatCallinfo;
  c.node = 1;  // unless line 35 names one
  ReadByTable(kCallinfo, kCallinfoLocation, kCallinfoNeeds);
  Session().localDisplay = true;
}

void WriteCallinfo() { WriteByTable(kCallinfo, kCallinfoLocation); }

}  // namespace lotmara
