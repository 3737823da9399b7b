// TRIBBS.SYS: the 18-line text drop file, read untrimmed, and its writer.
#include <string>

#include "records/session.h"
#include "dropfiles/common.h"
#include "dropfiles/dropfiles.h"

namespace lotmara {

namespace {

constexpr int kTribbsLocation = 73;

using C = CallerInfo;

CallerInfo& Ci() { return Caller(); }

// Lines are stored as they stand, blanks and all, unless a row trims them.
constexpr LineRule kTribbs[] = {
    {.line = 1, .int16 = &C::userRecord},
    {.line = 2, .text = &C::fullName,
     .read = [](const std::string& e, const ReadPlace&) {
       // "Ann Lee" gives the first name Ann. A name without a blank leaves firstName unchanged.
       if (auto blank = e.find(' '); blank != std::string::npos) Ci().firstName = e.substr(0, blank);
     }},
    {.line = 3, .text = &C::password},
    {.line = 4, .int32 = &C::securityLevel},
    {.line = 5, .read = [](const std::string& e, const ReadPlace&) { Ci().expertMode = Trim(e); },
     .write = [] { return Ci().expertMode; }},
    {.line = 6,
     .read = [](const std::string& e, const ReadPlace&) {
       // The lines arrive untrimmed, so the hook trims before it compares. Only a capital Y turns
       // ANSI on; other text turns it off, unlike the SFDOORS.DAT hook, which never clears the
       // flag.
       Session().ansiMode = Trim(e) == "Y";
     },
     .write = [] { return YesNo(Session().ansiMode); }},
    {.line = 7, .live = true, .int16 = &C::timeLimit,
     .write = [] { return std::to_string(Session().minutesLeftNow); }},
    {.line = 8, .text = &C::homePhone},
    {.line = 9, .text = &C::city},
    {.line = 10, .text = &C::birthDate},
    {.line = 11, .int16 = &C::node},
    {.line = 12, .int16 = &C::comPort},
    {.line = 13,
     .read = [](const std::string& e, const ReadPlace&) {
       // LOCAL stands for speed 0 inside the program, and the write hook reverses it.
       Ci().baudRate = e == "0" ? std::string("LOCAL") : e;
     },
     .write = [] { return Ci().baudRate == "LOCAL" ? std::string("0") : Ci().baudRate; }},
    {.line = 14,
     .read = [](const std::string& e, const ReadPlace&) {
       Ci().lockedBaud = e == "0" ? Ci().baudRate : e;
     },
     .write = [] { return Ci().lockedBaud == "LOCAL" ? std::string("0") : Ci().lockedBaud; }},
    {.line = 15, .text = &C::tribbsLine15},
    {.line = 16,
     .read = [](const std::string& e, const ReadPlace&) {
       // Yes is stored as -1 and no as 0. The write hook tests for exactly -1, so the two must
       // change together.
       Ci().errorCorrecting = Trim(e) == "Y" ? -1 : 0;
     },
     .write = [] { return YesNo(Ci().errorCorrecting == -1); }},
    {.line = 17, .text = &C::dropBoardName},
    {.line = 18,
     .read = [](const std::string& e, const ReadPlace&) {
       CallerInfo& c = Ci();
       c.sysopName = Trim(e);
       // The split is at the first blank, so "Ann van Dyk" gives Ann and "van Dyk". Trimming
       // beforehand makes sure that this blank lies between two words. A single word leaves both
       // cfgSysop fields as they were.
       if (auto blank = c.sysopName.find(' '); blank != std::string::npos) {
         c.cfgSysopFirst = c.sysopName.substr(0, blank);
         c.cfgSysopLast = c.sysopName.substr(blank + 1);
       }
     },
     .write = [] { return Ci().sysopName; }},
};
static_assert(std::size(kTribbs) == 18 && LinesInOrder(kTribbs));

// Up to the speed on line 13: the caller, security, ANSI, minutes, node, port.
constexpr FileNeeds kTribbsNeeds{.lines = 13, .minutesLine = 7};

}  // namespace

// No row of the table fills the fields set after ReadByTable, so these values do not overwrite
// anything taken from the file.
void ReadTribbs() {
  CallerInfo& c = Caller();
  c.dropFileFormat = kFormatTribbs;
  ReadByTable(kTribbs, kTribbsLocation, kTribbsNeeds, /*trim=*/false);
  Session().localDisplay = true;
  LogonNow(c);
  c.timesOn = 1;
  // The format has no line for the last call, so a fixed date is used here, where ReadSfdoors
  // takes today's.
  c.lastDateOn = "01-01-80";
}

void WriteTribbs() { WriteByTable(kTribbs, kTribbsLocation); }

}  // namespace lotmara
