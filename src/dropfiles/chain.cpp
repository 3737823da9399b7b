// CHAIN.TXT: the text drop file of the WWIV lineage, its reader and its writer.
#include <string>

#include "records/session.h"
#include "dropfiles/common.h"
#include "dropfiles/dropfiles.h"
#include "system/numbers.h"

namespace lotmara {

namespace {

constexpr int kChainLocation = 85;

using C = CallerInfo;

CallerInfo& Ci() { return Caller(); }

// Hosts write the seconds left as a plain number or padded with two
// decimals ("    3540.00"); the door's seconds go back in the form read.
std::string SecondsInFormRead(int32_t seconds, const std::string& read) {
  std::string out = std::to_string(seconds);
  if (size_t point = read.find('.'); point != std::string::npos)
    out += "." + std::string(read.size() - point - 1, '0');
  const size_t lead = read.find_first_not_of(' ');
  if (lead != std::string::npos && lead > 0 && out.size() < read.size())
    out.insert(0, read.size() - out.size(), ' ');
  return out;
}

// The line as the host wrote it (blanks and all), for the writer's form.
std::string LineAsRead(int line) {
  const auto& lines = Ci().dropFileText.lines;
  return static_cast<size_t>(line) <= lines.size() ? lines[static_cast<size_t>(line) - 1] : "";
}

bool Local(const std::string& speed) {
  const std::string s = Upper(Trim(speed));
  return s == "KB" || s == "LOCAL" || LeadingNumber(s) == 0;
}

// Only the lines the door uses have a field; every other line goes back as
// read. Lines 17-19 are the host's directories and log, 26-30 the caller's
// transfers and the line settings.
constexpr LineRule kChain[] = {
    {.line = 1},  // user number
    {.line = 2, .text = &C::alias},
    // The real name; a host that keeps none leaves it empty, and the alias names the caller.
    {.line = 3, .text = &C::fullName,
     .read = [](const std::string& e, const ReadPlace&) {
       if (e.empty()) Ci().fullName = Ci().alias;
     }},
    {.line = 4},  // call sign
    {.line = 5},  // age
    {.line = 6},  // sex
    {.line = 7},  // gold
    {.line = 8},  // last logon date
    {.line = 9},  // screen columns
    {.line = 10},  // screen rows
    {.line = 11, .int32 = &C::securityLevel},
    {.line = 12},  // co-sysop
    {.line = 13},  // sysop
    {.line = 14,
     .read = [](const std::string& e, const ReadPlace&) {
       if (LeadingNumber(e) == 1) Session().ansiMode = Session().graphicsOn = true;
     }},
    // 1 for a caller on a line, 0 for one at the board's own keyboard.
    {.line = 15,
     .read = [](const std::string& e, const ReadPlace&) {
       if (LeadingNumber(e) == 0) Ci().baudRate = "LOCAL";
     }},
    {.line = 16, .live = true,
     .read = [](const std::string& e, const ReadPlace&) {
       const double minutes = LeadingNumber(e) / 60;
       Ci().timeLimit = static_cast<int16_t>(minutes < 0 ? 0 : minutes > 32767 ? 32767 : minutes);
     },
     .write = [] { return SecondsInFormRead(int32_t{Session().minutesLeftNow} * 60, LineAsRead(16)); }},
    {.line = 17},
    {.line = 18},
    {.line = 19},
    // The speed, or "KB" when the caller is at the board's keyboard.
    {.line = 20,
     .read = [](const std::string& e, const ReadPlace&) {
       if (Ci().baudRate != "LOCAL") Ci().baudRate = Local(e) ? std::string("LOCAL") : Trim(e);
     }},
    {.line = 21,
     .read = [](const std::string& e, const ReadPlace& at) { Ci().comPort = ReadInt16(e, at); }},
    {.line = 22, .text = &C::dropBoardName},
    {.line = 23},  // the sysop's name: the configuration's is the door's
    {.line = 24},  // logon time, seconds after midnight
    // The seconds the caller has been on: the door's minutes are added.
    {.line = 25, .live = true, .int32 = &C::chainSecondsOn,
     .write = [] {
       return std::to_string(int64_t{Ci().chainSecondsOn} + int64_t{Session().minutesInDoor} * 60);
     }},
};
static_assert(std::size(kChain) == 25 && LinesInOrder(kChain));

// Up to the port on line 21: the caller, security, ANSI, the seconds left, speed and port.
constexpr FileNeeds kChainNeeds{.lines = 21, .minutesLine = 16};

}  // namespace

void ReadChainTxt() {
  CallerInfo& c = Caller();
  c.dropFileFormat = kFormatChainTxt;
  ReadByTable(kChain, kChainLocation, kChainNeeds);
  Session().localDisplay = true;
  if (c.baudRate == "LOCAL") {
    c.comPort = 0;
  } else if (c.comPort < 1) {
    c.comPort = 1;  // a host's telnet nodes have no port of their own
  }
  c.comPortName = "COM" + std::to_string(c.comPort) + ":";
  c.lockedBaud = c.baudRate;
  c.timesOn = 1;
  c.lastDateOn = TodayMmDdYy();
  LogonNow(c);
}

void WriteChainTxt() { WriteByTable(kChain, kChainLocation); }

}  // namespace lotmara
