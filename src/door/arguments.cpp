/*
 * Turns argv into one Arguments value. getopt_long takes the options, the words left over are
 * joined into a DOS-style line, and ParseCommandLine searches that line for the configuration path
 * and the switches. A usage error is not thrown: the first one is kept in the result's error while
 * parsing runs on, so error has to be looked at before the rest is used.
 */
#include "door/arguments.h"

#include <getopt.h>
#include <strings.h>

#include <cstdlib>

#include "system/connect_line.h"
#include "system/line.h"
#include "system/numbers.h"
#include "system/text.h"

namespace lotmara {

CommandLine ParseCommandLine(const std::string& given) {
  CommandLine cmd;
  auto b = given.find_first_not_of(' ');
  const std::string line = b == std::string::npos ? "" : given.substr(b);
  cmd.upper = Upper(line);
  // The first word, in its own case: "Door.cfg /QEMM" gives "Door.cfg". With no blank, find
  // returns npos and the whole line is the path.
  cmd.configPath = Trim(line.substr(0, line.find(' ')));
  const std::string& u = cmd.upper;
  // LOCAL is a word of its own, never part of a path such as /etc/local/ or
  // LOCAL-TEST.cfg: a caller must not get the sysop's session by a file name.
  for (size_t at = 0; at < u.size();) {
    size_t end = u.find(' ', at);
    if (end == std::string::npos) end = u.size();
    if (u.compare(at, end - at, "LOCAL") == 0) cmd.local = true;
    at = end + 1;
  }
  cmd.fossil = u.find("/FD") != std::string::npos;
  cmd.qemm = u.find("/QEMM") != std::string::npos;
  if (u.find('/') != std::string::npos || u.find('*') != std::string::npos) {
    double v = 0;
    if (u.find("%IRQ%") != std::string::npos) {
      const char* irq = std::getenv("IRQ");
      v = LeadingNumber(irq ? irq : "");
    } else {
      // The two characters after the first "/", or the line's first two.
      auto slash = u.find('/');
      // "DOOR.CFG /12" has its slash at index 9, so substr(10, 2) gives "12" and an irq of 12.
      v = LeadingNumber(u.substr(slash == std::string::npos ? 0 : slash + 1, 2));
    }
    // Checked as a double, because converting a value outside int16_t is undefined. Such a value
    // becomes 0 and is not clamped: an IRQ of 40000 gives 0.
    cmd.irq = static_cast<int16_t>(v < -32768 || v > 32767 ? 0 : v);
  }
  return cmd;
}

// Separate from kLong and the short-option string in ParseArguments; a new option has to be added
// in each place that applies.
const char* const kUsageText =
    "Usage: lotmara [OPTION]... CONFIG-FILE [/FD] [/IRQ] [/QEMM]\n"
    "  or:  lotmara [OPTION]... LOCAL\n"
    "The online-auction door: runs one caller's session on the line the BBS hands over.\n"
    "\n"
    "  -C, --directory=DIR  run in the door's directory DIR (a relative CONFIG-FILE is\n"
    "                       found there)\n"
    "  -n, --node=N         the node number: fills %PCBNODE% and %WCNODEID%\n"
    "  -d, --dropfile=PATH  the drop file, in place of the configuration's line 1\n"
    "  -l, --line=LINE      the caller's line, as LOTMARA_LINE: stdio, fd:N,\n"
    "                       tcp:PORT or unix:PATH (connect back to the host), or\n"
    "                       a device\n"
    "      --view           draw the sysop's view on this terminal also beside a\n"
    "                       socket line (fd:N, tcp:PORT, unix:PATH, a DOOR32.SYS\n"
    "                       socket)\n"
    "  -h, --help           show this text and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "LOCAL (a whole argument, any case) starts a session at the sysop's keyboard.\n"
    "Environment: LOTMARA_LINE, LOTMARA_TELNET (on, off), LOTMARA_CHARSET (auto,\n"
    "cp437, utf8), PCBNODE, WCNODEID, PCBDRIVE, PCBDIR.\n"
    "See lotmara(1) and the sysop's guide.\n";

Arguments ParseArguments(int argc, char** argv, const char* lineVariable) {
  static const option kLong[] = {
      {"directory", required_argument, nullptr, 'C'}, {"node", required_argument, nullptr, 'n'},
      {"dropfile", required_argument, nullptr, 'd'},  {"line", required_argument, nullptr, 'l'},
      {"help", no_argument, nullptr, 'h'},            {"version", no_argument, nullptr, 'V'},
      {"view", no_argument, nullptr, 'v'},            {nullptr, 0, nullptr, 0}};
  Arguments a;
  optind = 0;  // a fresh scan, also when called again
  opterr = 0;
  int opt;
  // The leading ":" makes a missing value come back as ':' instead of '?'. 'v' is not in the
  // string, so --view has no short form. Unless POSIXLY_CORRECT is set, the GNU scan also lets
  // options follow CONFIG-FILE.
  while ((opt = getopt_long(argc, argv, ":C:n:d:l:hV", kLong, nullptr)) != -1) {
    const std::string at = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    switch (opt) {
      case 'C': a.directory = optarg; break;
      case 'n': a.node = optarg; break;
      case 'd': a.dropFile = optarg; break;
      case 'l': a.line = optarg; break;
      case 'h': a.help = true; break;
      case 'V': a.version = true; break;
      case 'v': a.view = true; break;
      case ':':
        if (a.error.empty()) a.error = "option '" + at + "' needs a value";
        break;
      default:
        if (a.error.empty()) a.error = "unknown option '" + at + "'";
        break;
    }
  }
  // Digits only and at most five of them: "12" passes, "-1" and "123456" do not. An empty value
  // counts as not given.
  if (a.error.empty() && !a.node.empty() &&
      (a.node.find_first_not_of("0123456789") != std::string::npos || a.node.size() > 5))
    a.error = "--node takes a node number, not '" + a.node + "'";
  // Stands before the environment's value is filled in, so only what --line gave can raise this
  // error.
  if (a.error.empty() && !a.line.empty() && !IsLineSetting(a.line))
    a.error = "--line takes stdio, fd:N, tcp:PORT, unix:PATH or a device path, not '" + a.line + "'";
  // The environment names the line only where the command line does not.
  if (a.line.empty() && lineVariable) a.line = lineVariable;
  for (int i = optind; i < argc; ++i) {
    if (!a.dosLine.empty()) a.dosLine += ' ';
    a.dosLine += argv[i];
  }
  auto b = a.dosLine.find_first_not_of(' ');
  a.dosLine = b == std::string::npos ? "" : a.dosLine.substr(b);
  a.command = ParseCommandLine(a.dosLine);
  return a;
}

// stdio and a descriptor of 0 or more pass at once; any other kind must begin with "/" or be a
// socket setting, whatever LineSpecFor made of it.
bool IsLineSetting(const std::string& value) {
  const LineSpec named = LineSpecFor(1, value.c_str());
  if (named.kind == LineSpec::kStdio) return true;
  if (named.kind == LineSpec::kFd) return named.fd >= 0;
  return value.starts_with("/") || IsSocketSetting(value);
}

bool IsSocketSetting(const std::string& value) {
  // For unix: only the prefix is compared, in any letter case, so "UNIX:/run/door" counts too; the
  // path after it is not examined.
  return IsConnectBack(value.c_str()) || strncasecmp(value.c_str(), "unix:", 5) == 0;
}

}  // namespace lotmara
