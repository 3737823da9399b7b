// How the caller's line is dressed: telnet, and the caller's character set.
#pragma once

#include <memory>
#include <string>

#include "system/line.h"

namespace lotmara {

struct LineOptions {
  bool telnet = false;
  // XON/XOFF taken from the decoded data (telnet over a tty device, whose
  // driver's own XON/XOFF is then off).
  bool decodedFlowControl = false;
  enum class Charset { kCp437, kUtf8, kAuto } charset = Charset::kCp437;
};

// The options from LOTMARA_TELNET ("on"/"off"; unset, or any other value,
// means on only where the door is the telnet server itself, which
// telnetServer says) and LOTMARA_CHARSET ("utf8"/"cp437"/"auto"; unset means
// auto). Either may be null for an unset variable.
LineOptions LineOptionsFromEnv(const char* telnetEnv, const char* charsetEnv, bool telnetServer);

// What is wrong with the settings, naming the setting and the values it
// takes (telnet on/off, also yes/no, true/false, 1/0; charset auto, cp437,
// utf8); empty when both are unset or known.
std::string LineSettingsProblem(const char* telnetEnv, const char* charsetEnv);

// Wraps the raw line as the options say: telnet next to the raw line, the
// character set outside it. kAuto asks the caller's terminal once, now, on
// the host's clock. A null line stays null.
std::unique_ptr<Line> DecorateLine(std::unique_ptr<Line> raw, const LineOptions& options);

}  // namespace lotmara
