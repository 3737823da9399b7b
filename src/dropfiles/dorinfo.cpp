// DORINFOx.DEF: the 13-line text drop file, its reader and its writer.
#include <string>

#include "records/session.h"
#include "dropfiles/common.h"
#include "dropfiles/dropfiles.h"
#include "system/numbers.h"

namespace lotmara {

namespace {

constexpr int kDorinfoLocation = 40;

using C = CallerInfo;

CallerInfo& Ci() { return Caller(); }

// A number with a blank in front when it is not negative, as BASIC prints it.
std::string Spaced(long v) { return (v < 0 ? "" : " ") + std::to_string(v); }

constexpr LineRule kDorinfo[] = {
    {.line = 1, .text = &C::dropBoardName, .write = [] { return Trim(Ci().dropBoardName); }},
    {.line = 2, .text = &C::dorinfoSysopFirst},
    {.line = 3, .text = &C::dorinfoSysopLast},
    // The port decides only after line 5, so a local port overrides its speed.
    {.line = 4, .text = &C::comPortName,
     .write = [] { return Session().localMode ? std::string("COM0") : Ci().comPortName; }},
    {.line = 5, .text = &C::dorinfoBaudLine,
     .read = [](const std::string& e, const ReadPlace&) {
       if (auto blank = e.find(' '); blank != std::string::npos) Ci().baudRate = e.substr(0, blank);
       double port = PortNumber(Ci().comPortName);
       if (port >= 1 && port <= 15) {
         Ci().comPort = static_cast<int16_t>(port);
         Session().localMode = false;
       } else {
         Ci().comPort = 0;
         Session().localMode = true;
         Ci().baudRate = "LOCAL";
       }
     }},
    {.line = 6, .text = &C::dorinfoLine6},
    {.line = 7, .text = &C::firstName},
    {.line = 8, .text = &C::lastName,
     .read = [](const std::string& e, const ReadPlace&) { Ci().fullName = Ci().firstName + " " + e; }},
    {.line = 9, .text = &C::city},
    {.line = 10, .text = &C::graphicsMode,
     .read = [](const std::string& e, const ReadPlace&) { Session().graphicsOn = e != "0"; }},
    {.line = 11, .int32 = &C::securityLevel, .write = [] { return Spaced(Ci().securityLevel); }},
    {.line = 12, .live = true, .int16 = &C::timeLimit, .write = [] { return Spaced(Session().minutesLeftNow); }},
    {.line = 13, .text = &C::dorinfoLine13, .written = [] { return !Ci().dorinfoLine13.empty(); }},
};
static_assert(std::size(kDorinfo) == 13 && LinesInOrder(kDorinfo));

// Up to the minutes on line 12: the port, speed, caller, graphics and security.
constexpr FileNeeds kDorinfoNeeds{.lines = 12, .minutesLine = 12};

}  // namespace

void ReadDorinfo() {
  CallerInfo& c = Caller();
  c.dropFileFormat = kFormatDorinfo;
  ReadByTable(kDorinfo, kDorinfoLocation, kDorinfoNeeds);
  // The node is the x of DORINFOx.DEF; DORINFO.DEF and letters give node 1.
  double node = LeadingNumber(Mid(Right(c.dropFilePath, 12), 8, 1));
  c.node = node < 1 ? int16_t{1} : static_cast<int16_t>(node);
  Session().localDisplay = true;
  c.lockedBaud = c.baudRate;
  LogonNow(c);
  c.timesOn = 1;
  c.lastDateOn = "01-01-80";
}

void WriteDorinfo() { WriteByTable(kDorinfo, kDorinfoLocation); }

}  // namespace lotmara
