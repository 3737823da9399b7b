// GTUSER.BBS: one line of blank-separated fields, read only.
#include <algorithm>
#include <array>
#include <string>

#include "records/session.h"
#include "dropfiles/common.h"
#include "dropfiles/dropfiles.h"
#include "system/door_error.h"
#include "system/host.h"
#include "system/numbers.h"

namespace lotmara {

namespace {

constexpr int kGtuserLocation = 45;

// The security level a line's first character stands for: 0-9, A-Z, a-z
// are the levels 62 down to 1; anything else is 63.
int32_t LevelOf(unsigned char ch) {
  if (ch >= '0' && ch <= '9') return 110 - ch;
  if (ch >= 'A' && ch <= 'Z') return 117 - ch;
  if (ch >= 'a' && ch <= 'z') return 123 - ch;
  return 63;
}

}  // namespace

void ReadGtuser() {
  CallerInfo& c = Caller();
  c.dropFileFormat = kFormatGtuser;
  const ReadPlace at{kGtuserLocation, c.dropFilePath};
  CheckDropFile(c.dropFilePath, kGtuserLocation);
  const std::string line = ReadTextLines(c.dropFilePath, 1, true, at).lines[0];

  // b[1] to b[9]: the blanks that divide the fields; b[7] skips one
  // character after b[6]. A line without all of them is damaged.
  std::array<size_t, 10> b{};
  for (int i = 1; i <= 9; ++i) {
    size_t from = i == 1 ? 0 : b[i - 1] + (i == 7 ? 2 : 1);
    b[i] = from < line.size() ? line.find(' ', from) : std::string::npos;
    if (b[i] == std::string::npos)
      Refuse(at, kErrIllegalFunctionCall,
             line.empty() ? "it is empty" : "its line lacks the fields the door reads");
  }
  auto between = [&](int i) { return Trim(line.substr(b[i], b[i + 1] - b[i])); };

  c.securityLevel = LevelOf(static_cast<unsigned char>(line[0]));
  c.firstName = between(1);
  c.lastName = between(2);
  if (c.lastName == ";") c.lastName = " ";
  c.fullName = c.firstName + " " + c.lastName;
  const std::string speed = between(4);
  if (auto comma = speed.find(','); comma != std::string::npos) {
    c.lockedBaud = TrimLeft(speed.substr(0, comma));
    c.baudRate = TrimRight(speed.substr(comma + 1));
  } else {
    c.baudRate = speed;
  }
  if (speed.find("LOCAL") != std::string::npos) {
    c.baudRate = "LOCAL";
    Session().localMode = true;
  }
  if (between(5) == "ANSI") Session().graphicsOn = true;
  c.lastDateOn = between(6);
  const double first = LeadingNumber(between(7));
  const double second = LeadingNumber(between(8));
  c.logonTime = Right(line, 5);
  c.logonMinute = MinuteOfDay(c.logonTime);

  // Minutes left: the smaller allowance less the minutes since logon, which
  // may have been before midnight.
  WallTime now = TheHost().clock->Now();
  int since = now.hour * 60 + now.minute - c.logonMinute;
  if (since < 0) since += 1440;
  const double left = std::min(first, second) - since;
  c.timeLimit = static_cast<int16_t>(std::clamp<double>(left, INT16_MIN, INT16_MAX));
  Session().localDisplay = true;
}

}  // namespace lotmara
