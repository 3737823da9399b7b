// DOOR32.SYS: the eleven-line drop file of today's hosts. Read only; the door
// does not write it back.
#include <string>

#include "records/session.h"
#include "dropfiles/common.h"
#include "dropfiles/dropfiles.h"
#include "system/serial.h"

namespace lotmara {

namespace {

constexpr int kDoor32Location = 80;

using C = CallerInfo;

constexpr LineRule kDoor32[] = {
    {.line = 1, .int16 = &C::door32CommType},  // 0 local, 1 serial, 2 telnet
    {.line = 2, .int32 = &C::door32Handle},    // the comm or socket handle
    {.line = 3, .text = &C::baudRate},
    {.line = 4, .text = &C::dropBoardName},    // BBS name and version
    {.line = 5, .int32 = &C::door32UserRecord},
    {.line = 6, .text = &C::fullName},
    {.line = 7, .text = &C::alias},
    {.line = 8, .int32 = &C::securityLevel},
    {.line = 9, .int16 = &C::timeLimit},       // as the host writes it, held to 32767
    {.line = 10, .int16 = &C::door32Emulation},  // 0 ASCII, 1 ANSI and above
    {.line = 11, .int16 = &C::node},
};
static_assert(std::size(kDoor32) == 11 && LinesInOrder(kDoor32));

// Every host writes all eleven lines; the node is the last.
constexpr FileNeeds kDoor32Needs{.lines = 11, .minutesLine = 9};

}  // namespace

void ReadDoor32(bool lineGiven) {
  CallerInfo& c = Caller();
  DoorSession& s = Session();
  c.dropFileFormat = kFormatDoor32;
  ReadByTable(kDoor32, kDoor32Location, kDoor32Needs);
  s.localDisplay = true;
  s.ansiMode = s.graphicsOn = c.door32Emulation >= 1;
  c.timesOn = 1;
  c.lastDateOn = TodayMmDdYy();
  LogonNow(c);

  // The line comes from how the door was started: a line given wins (hosts
  // that run doors on stdio write comm type 0 even for remote callers), then
  // the socket of comm type 2; comm type 0 is a caller at the board itself.
  if (lineGiven || c.door32CommType == 1 || (c.door32CommType == 2 && c.door32Handle >= 0)) {
    if (c.door32CommType == 2 && c.door32Handle >= 0 && !lineGiven) SetDropFileSocket(c.door32Handle);
    c.comPort = 1;
    c.comPortName = "COM1:";
    if (Trim(c.baudRate).empty() || c.baudRate == "0" || Upper(c.baudRate) == "LOCAL") c.baudRate = "38400";
    s.localMode = false;
  } else {
    c.comPort = 0;
    c.comPortName = "COM0:";
    c.baudRate = "LOCAL";
    s.localMode = true;
  }
  c.lockedBaud = c.baudRate;
}

}  // namespace lotmara
