// SFDOORS.DAT: the 33-line text drop file, its reader and its writer.
#include <string>

#include "records/session.h"
#include "dropfiles/common.h"
#include "dropfiles/dropfiles.h"
#include "system/numbers.h"

namespace lotmara {

namespace {

constexpr int kSfdoorsLocation = 120;

using C = CallerInfo;

// The table's hooks capture nothing, so they reach the caller record through this and the rest of
// the state through Session().
CallerInfo& Ci() { return Caller(); }

// Letter case does not matter, but the whole text must match. Nothing is trimmed here, so a blank
// beside the word makes the result false.
bool IsTrue(const std::string& e) { return Upper(e) == "TRUE"; }

constexpr LineRule kSfdoors[] = {
    {.line = 1, .int16 = &C::userRecord},
    {.line = 2, .text = &C::fullName},
    {.line = 3, .text = &C::password},
    {.line = 4, .text = &C::firstName},
    {.line = 5,
     .read = [](const std::string& e, const ReadPlace&) {
       // A speed of 0 is kept as the word LOCAL, and the write hook turns LOCAL back into 0. Other
       // speeds stay as text, so 38400 goes out as 38400.
       Ci().baudRate = LeadingNumber(e) == 0 ? std::string("LOCAL") : e;
     },
     .write = [] { return Ci().baudRate == "LOCAL" ? std::string("0") : Ci().baudRate; }},
    {.line = 6, .int16 = &C::comPort},
    {.line = 7, .live = true, .int16 = &C::timeLimit,
     .write = [] { return std::to_string(Session().minutesLeftNow); }},
    {.line = 8, .int32 = &C::sfdoorsLine8},
    {.line = 9, .text = &C::sfdoorsLine9},
    {.line = 10, .text = &C::sfdoorsAnsiText,
     .read = [](const std::string& e, const ReadPlace&) {
       // Only TRUE has an effect, and it sets both flags. Other text leaves them as they were
       // instead of clearing them.
       if (IsTrue(e)) Session().ansiMode = Session().graphicsOn = true;
     }},
    {.line = 11, .int32 = &C::securityLevel},
    {.line = 12, .int32 = &C::uploads},
    {.line = 13, .int32 = &C::downloads},
    {.line = 14, .int16 = &C::timeAllowed},
    // The logon time as h:m without leading zeros; logonMinute stays the
    // door's start, so minutes on line count from there.
    {.line = 15, .int32 = &C::logonSeconds,
     .read = [](const std::string&, const ReadPlace&) {
       // The hook ignores its text argument and uses the number, so logonSeconds must already be
       // stored when it runs.
       int32_t s = Ci().logonSeconds;
       // 3900 seconds give 3900 / 3600 = 1 and 300 / 60 = 5, so the text is 1:5.
       Ci().logonTime = std::to_string(s / 3600) + ":" + std::to_string(s % 3600 / 60);
     }},
    // Line 16 goes back exactly as it came; its number is kept as read.
    {.line = 16, .text = &C::sfdoorsLine16Text, .int32 = &C::sfdoorsLine16},
    {.line = 17, .text = &C::sfdoorsLine17},
    {.line = 18, .text = &C::sfdoorsLine18},
    {.line = 19, .text = &C::sfdoorsLine19},
    {.line = 20, .text = &C::sfdoorsLine20},
    {.line = 21,
     .read = [](const std::string& e, const ReadPlace&) {
       // This format marks error correction with 1, while the TRIBBS.SYS table uses -1. The write
       // hook tests for exactly 1.
       if (IsTrue(e)) Ci().errorCorrecting = 1;
     },
     .write = [] { return std::string(Ci().errorCorrecting == 1 ? "TRUE" : "FALSE"); }},
    {.line = 22, .text = &C::sfdoorsLine22},
    {.line = 23, .text = &C::sfdoorsLine23},
    {.line = 24, .int16 = &C::node},
    {.line = 25, .int32 = &C::sfdoorsLine25},
    {.line = 26, .int32 = &C::filesToday},
    {.line = 27, .int32 = &C::downloadKLimit},
    {.line = 28, .int32 = &C::downloadKToday},
    {.line = 29, .int32 = &C::uploadKTotal},
    {.line = 30, .int32 = &C::downloadKTotal},
    {.line = 31, .text = &C::homePhone},
    {.line = 32, .text = &C::city},
    {.line = 33, .text = &C::sfdoorsLine33, .ifNotEmpty = true,
     .written = [] { return !Ci().sfdoorsLine33.empty(); }},
};
// A row added, dropped or moved by mistake stops the build here.
static_assert(std::size(kSfdoors) == 33 && LinesInOrder(kSfdoors));

// Up to the node on line 24: the caller, speed, port, minutes, ANSI, security.
constexpr FileNeeds kSfdoorsNeeds{.lines = 24, .minutesLine = 7};

}  // namespace

void ReadSfdoors() {
  CallerInfo& c = Caller();
  c.dropFileFormat = kFormatSfdoors;
  Session().localDisplay = true;
  c.lastDateOn = TodayMmDdYy();
  LogonNow(c);
  c.timesOn = 1;
  ReadByTable(kSfdoors, kSfdoorsLocation, kSfdoorsNeeds);
}

void WriteSfdoors() { WriteByTable(kSfdoors, kSfdoorsLocation); }

}  // namespace lotmara
