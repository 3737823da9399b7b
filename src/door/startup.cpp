#include "door/startup.h"

#include <getopt.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "door/error_trap.h"
#include "door/farewell.h"
#include "records/session.h"
#include "door/supervise.h"
#include "records/caller_info.h"
#include "records/process_state.h"
#include "dropfiles/dropfiles.h"
#include "screen/output.h"
#include "screen/print.h"
#include "screen/status.h"
#include "screen/video.h"
#include "system/door_error.h"
#include "system/connect_line.h"
#include "system/files.h"
#include "system/host.h"
#include "system/line.h"
#include "system/line_options.h"
#include "system/ncurses_terminal.h"
#include "system/numbers.h"
#include "system/serial.h"
#include "system/services.h"
#include "system/terminal.h"
#include "system/text.h"

namespace lotmara {

// Error locations of the start-up, as shown in the error report.
enum StartupLocation : int {
  kLocConfigFile = 10,    // the door's configuration file is missing or unreadable
  kLocConfigShort = 11,   // it has fewer than four lines
  kLocLine = 12,          // the caller's line cannot be opened
  kLocDropFileName = 13,  // the drop file's name is of no format the door reads
  kLocSettings = 14,      // a line setting has a value the door does not know
};

constexpr int kErrSettingValue = 5;  // "Illegal Function Call": a setting the door cannot take

namespace {

// One error-log line for what a drop-file reader left out: the file, what
// the session does without it, and when.
void LogReaderNote(const DoorError& note) {
  const WallTime t = TheHost().clock->Now();
  char when[40];
  std::snprintf(when, sizeof when, " ON %02d-%02d-%d AT %02d:%02d:%02d\r\n", t.month % 100,
                t.day % 100, t.year, t.hour % 100, t.minute % 100, t.second % 100);
  AppendToErrorLog("Tabrix: " + note.file() + " " + note.detail() + when);
}

// The whole text of the configuration file, or an error naming it and why.
std::string ReadConfigText(const std::string& path, int location) {
  const std::string name = ResolveDosName(path);
  Fd fd = OpenFile(name, FileMode::kRead | FileMode::kNoBlock);
  if (!fd) ThrowErrno(location, path);
  const auto facts = FactsOf(fd.get());
  if (!facts || !facts->regular) {
    const bool dir = facts && facts->directory;
    throw DoorError(dir ? kErrPathAccess : kErrBadFileName, location, path,
                    dir ? "is a directory, not a configuration file" : "is not a regular file");
  }
  std::string text;
  // A configuration is a few short lines: no more than 64 KiB is read.
  if (!ReadToEnd(fd.get(), text, 64 * 1024)) ThrowErrno(location, path);
  return text;
}

// The lines of a text file; CR LF and LF alone both end a line.
std::vector<std::string> ReadLines(const std::string& path, int location) {
  return SplitLines(ReadConfigText(path, location));
}

// What a configuration of `have` lines lacks, for the error report.
std::string MissingLines(size_t have) {
  static const char* const kWhat[] = {"the drop file's path", "the board's name",
                                      "the sysop's first name", "the sysop's last name"};
  std::string text = "has " + std::to_string(have) + (have == 1 ? " line" : " lines") + "; it lacks";
  for (size_t i = have; i < 4; ++i)
    text += std::string(i == have ? " " : i == 3 ? " and " : ", ") + "line " + std::to_string(i + 1) +
            " (" + kWhat[i] + ")";
  return text;
}

Arguments& Given() { return ProcessPart<Arguments>(); }

// Replaces every occurrence of a placeholder, in any letter case.
void ExpandAll(std::string& path, const std::string& token, const char* value) {
  const std::string with = value ? value : "";
  for (size_t at = 0; (at = Upper(path).find(token, at)) != std::string::npos; at += with.size())
    path.replace(at, token.size(), with);
}

// A message on the local screen before the session has a line, one line in
// the error log with the reason, then the end (exit code 1).
[[noreturn]] void StartupFailure(const std::vector<std::string>& lines, bool bigError, int row,
                                 int code, int location, const std::string& reason) {
  const WallTime t = TheHost().clock->Now();
  std::string logLine = ErrorLogLine(code, location, t.month, t.day, t.year, t.hour, t.minute, t.second);
  logLine.insert(logLine.size() - 2, " " + reason);
  AppendToErrorLog(logLine);
  TellCallerTheDoorCannotGoOn();
  ConsoleModel& con = TheHost().console;
  con.ClearAll();
  con.Write("\a");
  if (bigError) DrawBigText("ERROR!", "#", 8, 20, MakeAttribute(31, 4));
  con.SetColour(15, 0);
  if (row > 0) {
    con.Locate(row, 20);
  } else {
    con.Write("\r\n");
  }
  for (const auto& l : lines) {
    con.Write(l + "\r\n");
    FinalWords() += l + "\n";
  }
  Delay(3);
  EndProgram(kCannotGoOnExitCode);
}

void LocalDefaults() {
  DoorSession& s = Session();
  CallerInfo& c = Caller();
  WallTime t = TheHost().clock->Now();
  c.fullName = c.firstName = "SysOp";
  c.timeLimit = 999;
  c.timesOn = 1;
  c.boardName = "Local";
  c.comPort = 1;
  c.node = 1;
  c.logonTime = NowHhMm();
  c.logonMinute = static_cast<int16_t>(t.hour * 60 + t.minute);
  char d[8];
  std::snprintf(d, sizeof d, "%02d%02d%02d", t.month, t.day, t.year % 100);
  c.lastDateOn = d;
  c.baudRate = c.lockedBaud = "LOCAL";
  s.localMode = 1;
  s.localDisplay = -1;
  s.ansiMode = -1;
  s.graphicsOn = -1;
}

// GTUSER.BBS sessions take the port and node from configuration lines 5 and 6.
void GtuserPortAndNode(const std::vector<std::string>& cfg) {
  CallerInfo& c = Caller();
  if (cfg.size() >= 5) {
    c.comPortName = Trim(cfg[4]);
    double v = LeadingNumber(c.comPortName);
    c.comPort = static_cast<int16_t>(v < 1 || v > 32767 ? 1 : v);
  }
  if (c.comPort < 1) c.comPort = 1;
  if (cfg.size() >= 6) {
    double v = LeadingNumber(Trim(cfg[5]));
    c.node = static_cast<int16_t>(v < 1 || v > 32767 ? 1 : v);
  }
  if (c.node < 1) c.node = 1;
}

// The sysop's terminal once opened: the view and keyboard, or only the watch
// of a terminal the view cannot use.
struct SysopTerminalPart {
  std::unique_ptr<NcursesTerminal> terminal;
  std::unique_ptr<WatchedTerminal> watch;
};
std::unique_ptr<NcursesTerminal>& Terminal() { return ProcessPart<SysopTerminalPart>().terminal; }
std::unique_ptr<WatchedTerminal>& Watch() { return ProcessPart<SysopTerminalPart>().watch; }

// A line setting that names a socket the door connects to.
bool IsSocketSetting(const char* env) {
  return IsConnectBack(env) || (env && strncasecmp(env, "unix:", 5) == 0);
}

// Whether the controlling terminal (tty) may take the sysop's view and keys
// with this line (null: a session without one; undecided: the line is not
// known yet): never with a line on standard I/O (the caller's terminal may
// well be the door's), beside a socket the host hands over only when asked
// for, never when the line's device is that terminal or is standard input.
// Devices are compared, not names.
bool ViewAllowed(const LineChoice* line, const DeviceId& tty, bool undecided = false) {
  const bool asked = Given().view;
  if (!line) return true;
  const char* env = std::getenv("LOTMARA_LINE");
  const bool lineSet = env && *env;
  if (undecided && !lineSet && !asked) return false;
  if (lineSet && IsSocketSetting(env)) return asked;
  DeviceId device;
  switch (line->where.kind) {
    case LineSpec::kStdio: return false;
    case LineSpec::kFd:  // a socket or a line the host opened
      if (!asked && (lineSet || line->dropFileSocket || IsSocket(line->where.fd))) return false;
      device = DeviceOf(line->where.fd);
      break;
    case LineSpec::kDevice:
      device = DeviceAt(line->where.device);
      break;
  }
  if (undecided && !lineSet && tty.SameDeviceAs(StandardInputDevice())) return false;
  if (!device.exists) return true;  // nothing there to be the terminal; opening it will fail
  if (device.SameDeviceAs(tty)) return false;
  return !device.SameDeviceAs(StandardInputDevice());
}

// Opens the view on the controlling terminal when the line allows it; with
// no view, the terminal is still watched so that its hang-up ends the session.
void OpenSysopView(const LineChoice* line, bool undecided = false) {
  if (Terminal() || Watch()) return;
  Fd tty = OpenTerminal(kOwnTerminal);
  if (!tty) return;
  if (ViewAllowed(line, DeviceOf(tty.get()), undecided)) {
    std::string why;
    Terminal() = NcursesTerminal::Open(Duplicate(tty.get()).Release(), nullptr, &why);
    if (Terminal()) {
      TheHost().view = Terminal().get();
      TheHost().keyboard = Terminal().get();
      return;
    }
  }
  Watch() = std::make_unique<WatchedTerminal>(tty.Release());
  TheHost().keyboard = Watch().get();
}

// The view opened at the start, by the setting alone, is taken back once the
// line is known when it may not be on that terminal; a watched terminal gets
// the view when it may. No key has been read before this.
void SettleSysopView(const LineChoice* line) {
  if (!Terminal() && !Watch()) {
    OpenSysopView(line);
    return;
  }
  DeviceId ttyDevice;
  {
    const Fd tty = OpenTerminal(kOwnTerminal, true);
    if (!tty) return;
    ttyDevice = DeviceOf(tty.get());
  }
  const bool allowed = ViewAllowed(line, ttyDevice);
  if (Terminal() && !allowed) {
    static NoView noView;
    static NoKeyboard noKeyboard;
    Terminal()->Close();
    TheHost().view = &noView;
    TheHost().keyboard = &noKeyboard;
    Terminal().reset();
    OpenSysopView(line);  // now only the watch
  } else if (Watch() && allowed) {
    static NoKeyboard noKeyboard;
    TheHost().keyboard = &noKeyboard;
    Watch().reset();
    OpenSysopView(line);
  }
}

// A DOOR32.SYS that says the caller is remote names the line by its handle;
// with LOTMARA_LINE unset that handle must be an open descriptor.
void CheckDoor32Handle(const std::string& dropPath) {
  const CallerInfo& c = Caller();
  const char* env = std::getenv("LOTMARA_LINE");
  if (c.dropFileFormat != kFormatDoor32 || (env && *env)) return;
  if (c.door32CommType != 1 && c.door32CommType != 2) return;
  const int32_t h = c.door32Handle;
  if (h >= 0 && h <= 65535 && IsOpenDescriptor(static_cast<int>(h))) return;
  throw DoorError(kErrDeviceUnavailable, kLocLine,
                  dropPath + ": comm type " + std::to_string(c.door32CommType) + " with handle " +
                      std::to_string(h) +
                      ", which is not an open descriptor; set LOTMARA_LINE (stdio, fd:N or a device)");
}

// With no line given, a drop file naming a COM port on a host that runs the
// door on a pty or a socket is almost always a host that writes "COM1" for
// every caller: the door ends at once, saying what to give, unless the port
// really carries a caller.
void CheckUnsetLineForComPort(const LineChoice& choice) {
  const CallerInfo& c = Caller();
  if (choice.where.kind != LineSpec::kDevice) return;
  if (!IsTerminal(0) && !IsSocket(0)) return;
  if (CarrierPresentAt(choice.where.device)) return;
  NoteCallerWords(kTellTheSysop + std::string("  (Give the door --line=stdio.)"));
  throw DoorError(kErrDeviceUnavailable, kLocLine, c.dropFilePath,
                  "names COM" + std::to_string(c.comPort) + " but no line was given, standard input is " +
                      (IsSocket(0) ? "a socket" : "a terminal") + " and " + choice.where.device +
                      " has no carrier: give --line=stdio (or the line with --line)");
}

// Decides the caller's line once, from the setting and the drop file, and
// opens the sysop's view where that line is not. A drop file that says the
// caller is local, with no line given, means a caller on standard I/O.
void ChooseCallerLine(bool localDropFile) {
  DoorSession& s = Session();
  const CallerInfo& c = Caller();
  const char* env = std::getenv("LOTMARA_LINE");
  const bool lineSet = env && *env;
  LineChoice choice = ChooseLine(c.comPort, env, DropFileSocket());
  if (c.dropFileFormat == kFormatDoor32 && c.door32CommType == 1 && !lineSet) {
    choice.where.kind = LineSpec::kFd;  // a serial line the host opened for the door
    choice.where.fd = static_cast<int>(c.door32Handle);
    choice.where.device = "fd:" + std::to_string(c.door32Handle);
    choice.dropFileSocket = false;
  } else if (localDropFile && !lineSet) {
    choice = LineChoice{};
    choice.where.kind = LineSpec::kStdio;
  } else if (!lineSet && s.localMode == 0 && !choice.dropFileSocket) {
    CheckUnsetLineForComPort(choice);
  }
  SetLineChoice(choice);
  SettleSysopView(s.localMode == 1 ? nullptr : &choice);
}

}  // namespace

void OpenSysopTerminal(bool localSession) {
  if (localSession) {
    OpenSysopView(nullptr);
    return;
  }
  // Until the drop file names the line, the setting alone decides, so that
  // the start-up's report and errors are seen where they may be; with no
  // line set the caller may be on standard I/O, so only --view opens it.
  const LineChoice guess = ChooseLine(1, std::getenv("LOTMARA_LINE"), -1);
  OpenSysopView(&guess, true);
}

bool SysopViewOpen() { return Terminal() != nullptr; }

namespace {

// Whether standard error reaches the caller: the same terminal, socket or
// pipe as standard input or output (a host running the door on the caller's
// pty, inetd, systemd), or the device the line names. Never in a LOCAL
// session or where the sysop's view is drawn (that terminal is the sysop's).
bool StandardErrorIsCallers() {
  if (Terminal() || ParseCommandLine(Session().commandLineGiven).local) return false;
  if (!IsStreamEnd(2)) return false;
  if (SameOpenFile(2, 0) || SameOpenFile(2, 1)) return true;
  const char* env = std::getenv("LOTMARA_LINE");
  if (env && *env && LineSpecFor(1, env).kind == LineSpec::kDevice && !IsSocketSetting(env))
    return DeviceAt(env).SameDeviceAs(DeviceOf(2));
  return false;
}

}  // namespace

void CloseSysopTerminal() {
  RefreshView();
  const bool toCaller = StandardErrorIsCallers();
  static NoView noView;
  static NoKeyboard noKeyboard;
  if (Terminal()) {
    Terminal()->Close();
    TheHost().view = &noView;
    TheHost().keyboard = &noKeyboard;
    Terminal().reset();
  }
  if (Watch()) {
    TheHost().keyboard = &noKeyboard;
    Watch().reset();
  }
  // Paths, reasons and places in the code are for the sysop and the log,
  // never for a caller.
  if (toCaller) {
    if (!CallerWords().empty()) std::fputs(("\r\n" + CallerWords() + "\r\n").c_str(), stderr);
  } else if (!FinalWords().empty()) {
    std::fputs(FinalWords().c_str(), stderr);
  }
  FinalWords().clear();
  CallerWords().clear();
}

void StartSession() {
  DoorSession& s = Session();
  CallerInfo& c = Caller();

  int16_t major = 0, minor = 0;
  DosVersion(major, minor);
  if (major < 3) {
    ConsoleModel& con = TheHost().console;
    con.Write("\a");
    con.ClearAll();
    con.Write("\r\nThis program requires the use of DOS 3.x and above!!\a\r\n");
    Delay(3);
    ReturnToBbs("N");
  }

  s.sysopTimeAdjust = 0;
  s.crlf = "\r\n";
  s.esc = "\x1b";
  s.space = " ";
  WallTime now = TheHost().clock->Now();
  s.doorStartMinute = static_cast<int16_t>(now.hour * 60 + now.minute);
  s.lastActivitySec = SecondsOfDay();
  s.sessionStarted = 1;
  s.carrierLost = 0;
  s.cursorRow = s.cursorCol = 1;

  const CommandLine cmd = ParseCommandLine(s.commandLineGiven);
  s.comIrq = cmd.irq;
  if (cmd.fossil) s.useFossil = 1;
  const std::string configPath = ExpandDropFilePath(cmd.configPath);

  const std::string settings =
      LineSettingsProblem(std::getenv("LOTMARA_TELNET"), std::getenv("LOTMARA_CHARSET"));
  if (!settings.empty()) StartupFailure({settings}, false, 0, kErrSettingValue, kLocSettings, settings);

  if (cmd.local) {
    LocalDefaults();
  } else {
    if (configPath.empty())
      StartupFailure({"No Configuration file has been specified!"}, true, 20, kErrFileNotFound,
                     kLocConfigFile, "no configuration file has been specified");
    std::vector<std::string> cfg = ReadLines(configPath, kLocConfigFile);
    if (cfg.size() < 4)
      throw DoorError(kErrInputPastEnd, kLocConfigShort, configPath, MissingLines(cfg.size()));
    const std::string& given = Given().dropFile;
    std::string dropPath = ExpandDropFilePath(given.empty() ? Trim(cfg[0]) : given);
    c.boardName = Trim(cfg[1]);
    c.cfgSysopFirst = Trim(cfg[2]);
    c.cfgSysopLast = Trim(cfg[3]);
    c.sysopName = c.cfgSysopFirst + " " + c.cfgSysopLast;
    c.dropFilePath = dropPath;
    DropFileFormat format = FormatForPath(dropPath);
    if (format == kFormatNone) {
      StartupFailure({"Configuration error!  You must specify the path to one of the following:",
                      "USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT,",
                      "DORINFOx.DEF, SFDOORS.DAT, GTUSER.BBS, TRIBBS.SYS, DOOR32.SYS or CHAIN.TXT"},
                     false, 0, kErrBadFileName, kLocDropFileName,
                     dropPath + ": not a drop file the door reads (by its name)");
    }
    if (format == kFormatGtuser) GtuserPortAndNode(cfg);
    ReadDropFile(format);
    if (auto note = TakeReaderNote()) LogReaderNote(*note);
    CheckDoor32Handle(dropPath);
  }

  if (c.firstName.empty()) {
    auto blank = c.fullName.find(' ');
    if (blank != std::string::npos) c.firstName = c.fullName.substr(0, blank);
  }
  s.localMode = c.baudRate == "LOCAL" ? 1 : 0;
  // Only LOCAL on the command line is the sysop at the keyboard. Hosts write
  // "local" (comm type 0, COM0, a LOCAL speed) for telnet callers they run
  // on a pty, so such a drop file is a caller on the line all the same.
  const bool localDropFile = !cmd.local && s.localMode == 1;
  if (localDropFile) s.localMode = 0;
  ChooseCallerLine(localDropFile);
  DrawStatusLine();
  s.cursorRow = static_cast<int16_t>(TheHost().console.CursorRow());
  s.cursorCol = static_cast<int16_t>(TheHost().console.CursorCol());
  if (s.cursorRow > 23) s.cursorRow = 23;
  if (s.localMode == 0) {
    OpenCallerLine();
    // A caller who hung up before the line was open ends as at any other time.
    if (SerialCarrierLost()) CarrierLost();
  }
}

CommandLine ParseCommandLine(const std::string& given) {
  CommandLine cmd;
  auto b = given.find_first_not_of(' ');
  const std::string line = b == std::string::npos ? "" : given.substr(b);
  cmd.upper = Upper(line);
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
  if (u.find('/') != std::string::npos || u.find('*') != std::string::npos) {
    double v = 0;
    if (u.find("%IRQ%") != std::string::npos) {
      const char* irq = std::getenv("IRQ");
      v = LeadingNumber(irq ? irq : "");
    } else {
      // The two characters after the first "/", or the line's first two.
      auto slash = u.find('/');
      v = LeadingNumber(u.substr(slash == std::string::npos ? 0 : slash + 1, 2));
    }
    cmd.irq = static_cast<int16_t>(v < -32768 || v > 32767 ? 0 : v);
  }
  return cmd;
}

std::string ExpandDropFilePath(std::string path) {
  const std::string& node = Given().node;
  auto nodeOr = [&](const char* var) { return node.empty() ? std::getenv(var) : node.c_str(); };
  ExpandAll(path, "%PCBDRIVE%", std::getenv("PCBDRIVE"));
  ExpandAll(path, "%PCBDIR%", std::getenv("PCBDIR"));
  ExpandAll(path, "%PCBNODE%", nodeOr("PCBNODE"));
  ExpandAll(path, "%WCNODEID%", nodeOr("WCNODEID"));
  return path;
}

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

Arguments ParseArguments(int argc, char** argv) {
  static const option kLong[] = {
      {"directory", required_argument, nullptr, 'C'}, {"node", required_argument, nullptr, 'n'},
      {"dropfile", required_argument, nullptr, 'd'},  {"line", required_argument, nullptr, 'l'},
      {"help", no_argument, nullptr, 'h'},            {"version", no_argument, nullptr, 'V'},
      {"view", no_argument, nullptr, 'v'},            {nullptr, 0, nullptr, 0}};
  Arguments a;
  optind = 0;  // a fresh scan, also when called again
  opterr = 0;
  int opt;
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
  if (a.error.empty() && !a.node.empty() &&
      (a.node.find_first_not_of("0123456789") != std::string::npos || a.node.size() > 5))
    a.error = "--node takes a node number, not '" + a.node + "'";
  if (a.error.empty() && !a.line.empty() && !IsLineSetting(a.line))
    a.error = "--line takes stdio, fd:N, tcp:PORT, unix:PATH or a device path, not '" + a.line + "'";
  for (int i = optind; i < argc; ++i) {
    if (!a.dosLine.empty()) a.dosLine += ' ';
    a.dosLine += argv[i];
  }
  auto b = a.dosLine.find_first_not_of(' ');
  a.dosLine = b == std::string::npos ? "" : a.dosLine.substr(b);
  return a;
}

void SetArguments(const Arguments& args) { Given() = args; }

bool IsLineSetting(const std::string& value) {
  const LineSpec spec = LineSpecFor(1, value.c_str());
  if (spec.kind == LineSpec::kStdio) return true;
  if (spec.kind == LineSpec::kFd) return spec.fd >= 0;
  return value.starts_with("/") || IsSocketSetting(value.c_str());
}

void OpenCallerLine() {
  DoorSession& s = Session();
  CallerInfo& c = Caller();
  // Held output is supervised from the line's first byte on: the character-set
  // question at the opening may already meet a caller's XOFF.
  WatchHeldOutput();
  if (s.useFossil == 1) {
    SerialOpen(c.comPort, s.fossilStatus, 0, 0, 0, 3, 1);
    if (s.fossilStatus != 6484) {
      ClearScreen(0);
      PrintAt("Fossil driver not initialized!", 12, 0, 1, 0, 10, 1, 1, 1, 0, 0);
      const WallTime t = TheHost().clock->Now();
      std::string logLine =
          ErrorLogLine(kErrDeviceUnavailable, kLocLine, t.month, t.day, t.year, t.hour, t.minute, t.second);
      logLine.insert(logLine.size() - 2, " /FD: the caller's line cannot be opened");
      AppendToErrorLog(logLine);
      Delay(5);
      ReturnToBbs("Y", kCannotGoOnExitCode);
    }
  } else {
    try {
      SerialOpen(c.comPort, s.comIrq, 0, 0, 0, 3, 0);
    } catch (const DoorError& e) {
      throw DoorError(e.code(), kLocLine, e.file(), e.detail());
    }
  }
  SetCarrierLostHandler(CarrierLost);
}

void CloseConfigFile() {}  // the configuration file is read whole and closed at once

void FlushInput(int mode) {
  if (mode == 1) {
    SerialFlushInput();
  } else if (mode == 2) {
    FlushKeyboard();
  } else {
    SerialFlushInput();
    FlushKeyboard();
  }
}

void DetectGraphics() {
  DoorSession& s = Session();
  if (s.localMode == 1) {
    s.ansiMode = -1;
    return;
  }
  // The character-set probe at the line's opening asked the same question:
  // an answer there is the "[" looked for here, and silence there counts as
  // the first attempt, so a silent caller waits no longer than two attempts.
  const int probe = SerialProbeAnswer();
  if (probe == 1) {
    s.ansiMode = -1;
    return;
  }
  Clock& clock = *TheHost().clock;
  for (int attempt = probe == 0 ? 1 : 0; attempt < 2; ++attempt) {
    SerialFlushInput();
    SerialSend(s.esc + "[6n");
    bool bracket = false;
    const int64_t deadline = clock.MonotonicMs() + 2000;
    // The answer is ESC [ row ; col R; the wait ends as soon as it is complete.
    for (;;) {
      bool complete = false;
      while (SerialCharWaiting()) {
        int ch = SerialReadChar();
        if (ch == '[') bracket = true;
        if (bracket && ch == 'R') complete = true;
      }
      int64_t left = deadline - clock.MonotonicMs();
      if (complete || left <= 0) break;
      WaitForInput(static_cast<int>(left));
    }
    if (bracket) {
      s.ansiMode = -1;
      SerialFlushInput();
      return;
    }
  }
}

}  // namespace lotmara
