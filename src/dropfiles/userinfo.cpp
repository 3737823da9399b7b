// USERINFO.DAT: the 19-line text drop file read on top of the DOOR.SYS beside it.
#include <string>

#include "door/session.h"
#include "dropfiles/common.h"
#include "dropfiles/dropfiles.h"

namespace lotmara {

namespace {

// A shared table maps the lines to CallerInfo fields for both reading and writing. ReadUserinfo
// sets just the format before running it and gives no defaults for display, times on or last date,
// so those stay as they were before the call.
constexpr int kUserinfoLocation = 75;

using C = CallerInfo;

CallerInfo& Ci() { return Caller(); }

constexpr LineRule kUserinfo[] = {
    {.line = 1, .text = &C::fullName},
    {.line = 2, .text = &C::baudRate},
    {.line = 3, .text = &C::userinfoLine3},
    {.line = 4, .text = &C::userinfoLine4},
    {.line = 5,
     .read = [](const std::string& e, const ReadPlace&) { Ci().errorCorrecting = e == "Y" ? 1 : 0; },
     .write = [] { return YesNo(Ci().errorCorrecting == 1); }},
    {.line = 6, .text = &C::userinfoLine6,
     .read = [](const std::string& e, const ReadPlace&) {
       // The first five characters are the time, so "18:45:10" gives "18:45". logonTime must be
       // set before the next line, which works out logonMinute from it. The full entry stays in
       // userinfoLine6 and is what the writer puts back.
       Ci().logonTime = Trim(Left(e, 5));
       Ci().logonMinute = MinuteOfDay(Ci().logonTime);
     }},
    {.line = 7, .text = &C::userinfoLine7},
    {.line = 8, .live = true, .int16 = &C::timeLimit,
     .write = [] { return std::to_string(Session().minutesLeftNow); }},
    {.line = 9, .text = &C::userinfoLine9},
    {.line = 10, .int16 = &C::userinfoLine10},
    {.line = 11, .int16 = &C::userinfoLine11},
    {.line = 12, .text = &C::userinfoLine12},
    {.line = 13, .int16 = &C::userinfoLine13},
    {.line = 14, .text = &C::userinfoLine14},
    {.line = 15, .text = &C::userinfoLine15},
    {.line = 16, .text = &C::userinfoLine16},
    {.line = 17, .int32 = &C::userinfoLine17},
    {.line = 18, .int32 = &C::userinfoLine18},
    {.line = 19, .text = &C::userinfoLine19, .write = [] { return Trim(Ci().userinfoLine19); }},
};
// Keeps the table at 19 rows in line order when fields are added or moved.
static_assert(std::size(kUserinfo) == 19 && LinesInOrder(kUserinfo));

// Up to the minutes on line 8: the caller, speed and logon time.
constexpr FileNeeds kUserinfoNeeds{.lines = 8, .minutesLine = 8};

}  // namespace

void ReadUserinfo() {
  Caller().dropFileFormat = kFormatUserinfo;
  ReadByTable(kUserinfo, kUserinfoLocation, kUserinfoNeeds);
}

void WriteUserinfo() { WriteByTable(kUserinfo, kUserinfoLocation); }

}  // namespace lotmara
