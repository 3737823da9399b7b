#include "screen/status.h"

#include <cstdio>
#include <string>

#include "records/caller_info.h"
#include "records/session.h"
#include "screen/caller_screen.h"
#include "system/host.h"
#include "system/numbers.h"

namespace lotmara {

namespace {

constexpr uint8_t kStatusAttr = 0x70;  // black on light grey
constexpr uint8_t kNodeAttr = 0x4E;    // yellow on red
constexpr uint8_t kFlagAttr = 0xF0;    // blinking black on light grey

// Writes text into the cells of row from col on, clipped at column 80, and
// returns the column after it. Cell writes keep the arrow characters (code
// 24-27) from being read as control codes.
int WriteAt(int row, int col, const std::string& text, uint8_t attr = kStatusAttr) {
  ConsoleModel& console = TheHost().console;
  for (unsigned char ch : text) {
    if (col > ConsoleModel::kCols) break;
    console.Put(row, col++, ch, attr);
  }
  return col;
}

// Text written from col and cut at lastCol, so that no field runs into the next.
int WriteField(int row, int col, int lastCol, const std::string& text) {
  const int room = lastCol - col + 1;
  return WriteAt(row, col, room > 0 ? text.substr(0, static_cast<size_t>(room)) : "");
}

// A number in at most width positions: its digits, or stars when it has more.
std::string Fitted(long long value, int width) {
  std::string digits = std::to_string(value);
  return static_cast<int>(digits.size()) <= width ? digits : std::string(width, '*');
}

std::string Padded(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%*s", width, Fitted(value, width).c_str());
  return buf;
}

// A number ending in column 73: five positions from column 69 above 9999,
// four from column 70 above 999, three from column 71 otherwise.
void WriteMinutes(int row, int value) {
  if (value > 9999) {
    WriteAt(row, 69, Padded(value, 5));
  } else if (value > 999) {
    WriteAt(row, 70, Padded(value, 4));
  } else {
    WriteAt(row, 71, Padded(value, 3));
  }
}

// The columns of the status fields that a long value must not run past.
constexpr int kLeftRunEnd = 66;     // row 24: node, speed and name
constexpr int kTitleEnd = 68;       // row 24: the door's title
constexpr int kDateEnd = 14;        // row 25: the last date on
constexpr int kSecurityEnd = 26;    // row 25: the security level
constexpr int kCountsEnd = 59;      // row 25: times on, uploads and downloads

// Times on with a comma between thousands; a one-digit count stands between
// blanks, the way the status line has always shown it.
std::string TimesOnText(int n) {
  if (n >= 1000) {
    std::string digits = std::to_string(n);
    return digits.substr(0, digits.size() - 3) + "," + digits.substr(digits.size() - 3);
  }
  if (n >= 10) return std::to_string(n);
  return (n < 0 ? "" : " ") + std::to_string(n) + " ";
}

// Widens the window over the status rows and blanks them in the status colours.
void BeginStatusRows() {
  ConsoleModel& console = TheHost().console;
  console.ShowCursor(false);
  console.SetWindow(1, 25);
  for (int row = 24; row <= 25; ++row) WriteAt(row, 1, std::string(80, ' '));
}

// The node number in its two columns at the start of row 24.
int WriteNode() {
  int node = Caller().node;
  std::string text = std::to_string(node);
  if (node < 10) text += ' ';
  return WriteAt(24, 1, text, kNodeAttr);
}

// Back to the caller's 23-row window, the ordinary colour and the tracked cursor.
void EndStatusRows() {
  ConsoleModel& console = TheHost().console;
  console.SetWindow(1, 23);
  console.SetColour(15, 0);
  console.Locate(TheCallerScreen().Row(), TheCallerScreen().Col());
  console.ShowCursor(true);
}

bool PcboardFormat() { return IsPcboardFormat(Caller().dropFileFormat); }

}  // namespace

// Recomputes the minute counters and, while the local display is on, redraws
// the status rows 24 and 25.
void DrawStatusLine() {
  DoorSession& s = Session();
  const CallerInfo& c = Caller();
  WallTime now = TheHost().clock->Now();
  int nowMinute = now.hour * 60 + now.minute;
  if (nowMinute < s.doorStartMinute) nowMinute += 1440;
  s.nowMinute = static_cast<int16_t>(nowMinute);
  s.minutesInDoor = static_cast<int16_t>(nowMinute - s.doorStartMinute);
  int used = nowMinute - c.logonMinute;
  if (used < 0) used += 1440;
  s.minutesUsedToday = static_cast<int16_t>(used);
  int left = c.timeLimit - s.sysopTimeAdjust - s.minutesInDoor;
  if (left > 32767) left = 32767;  // the counter and every drop file's field hold no more
  s.minutesLeftNow = static_cast<int16_t>(left < 1 ? 0 : left);
  if (!s.localDisplay) return;

  BeginStatusRows();
  s.helpLineShown = false;

  int col = WriteNode();
  std::string line = "(" + c.baudRate;
  if (!s.localMode && c.errorCorrecting != 0) line += "E";
  col = WriteField(24, col, kLeftRunEnd, line + ") " + c.fullName);

  std::string title = s.doorTitle + s.doorVersion;
  int room = 79 - static_cast<int>(title.size());
  int titleCol = room >= 0 ? room / 2 : (room - 1) / 2;
  if (col > titleCol) titleCol = col + 2;
  if (titleCol < 1) titleCol = 1;
  WriteField(24, titleCol, kTitleEnd, title);

  WriteMinutes(24, s.minutesUsedToday);
  if (PcboardFormat() && !c.sysopNextFlag.empty())
    WriteAt(24, 74, c.sysopNextFlag.substr(0, 1), kFlagAttr);
  WriteAt(24, 75, c.logonTime);

  WriteAt(25, 1, s.ansiMode ? "G" : "A");
  WriteField(25, 3, kDateEnd, "(" + c.lastDateOn + ")  ");
  WriteAt(25, 15, "Sec(0)=" + Fitted(c.securityLevel, kSecurityEnd - 15 + 1 - 7));
  // Up and downloads share what room the times-on count leaves them.
  const std::string timesOn = "Times On=" + TimesOnText(c.timesOn) + "  Up:Dn=";
  const int counts = kCountsEnd - 27 + 1 - static_cast<int>(timesOn.size());
  std::string up = std::to_string(c.uploads), down = std::to_string(c.downloads);
  if (static_cast<int>(up.size() + 1 + down.size()) > counts) {
    up = Fitted(c.uploads, (counts - 1) / 2);
    down = Fitted(c.downloads, counts - 1 - (counts - 1) / 2);
  }
  WriteField(25, 27, kCountsEnd, timesOn + up + ":" + down);
  WriteAt(25, 60, "HOME=Help");
  WriteMinutes(25, s.minutesLeftNow);
  WriteAt(25, 75, HoursMinutes(now.hour, now.minute));

  EndStatusRows();
}

// Switches the status rows between the status display and the sysop key help.
void ToggleStatusHelp() {
  DoorSession& s = Session();
  if (s.helpLineShown) {
    s.helpLineShown = false;
    if (s.localDisplay) DrawStatusLine();
    return;
  }
  s.helpLineShown = true;
  if (!s.localDisplay) return;

  BeginStatusRows();
  int col = WriteNode();
  const std::string up(1, '\x18'), down(1, '\x19'), right(1, '\x1a'), left(1, '\x1b');
  std::string keys;
  if (PcboardFormat()) {
    keys = "ALT-N = NEXT   ALT-X = DOS    " + up + " = Time+   " + down + " = Time-   " + right +
           " = Level+   " + left + " = Level-";
  } else {
    keys = " " + up + " = Add Time     " + down + " = Subtract Time     " + right +
           " = Add Level     " + left + " = Subtract Level ";
  }
  WriteAt(24, col, keys);
  WriteAt(25, 1,
          "  F3=Print[ ]  F4=Page[ ]  F5=Shell  F7=Alarm[ ]  F8=Dump  F9=Display  F10=Chat");
  const CallerInfo& c = Caller();
  WriteAt(25, 12, c.printerOn == -1 ? "Y" : "N");
  WriteAt(25, 24, c.pageBell == -1 ? "Y" : "N");
  WriteAt(25, 47, c.callerAlarm == -1 ? "Y" : "N");
  EndStatusRows();
}

}  // namespace lotmara
