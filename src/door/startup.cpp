#include "door/startup.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/config_file.h"
#include "door/error_trap.h"
#include "door/farewell.h"
#include "door/line_choice.h"
#include "door/supervise.h"
#include "dropfiles/dropfiles.h"
#include "records/caller_info.h"
#include "records/session.h"
#include "screen/caller_screen.h"
#include "screen/output.h"
#include "screen/status.h"
#include "screen/video.h"
#include "system/door_error.h"
#include "system/host.h"
#include "system/line_options.h"
#include "system/serial.h"
#include "system/services.h"
#include "system/text.h"

namespace lotmara {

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
  s.localMode = true;
  s.localDisplay = true;
  s.ansiMode = true;
  s.graphicsOn = true;
}


// A DOS older than 3.0 (never on Linux) ends the session at once.
void RefuseOldDos() {
  int16_t major = 0, minor = 0;
  DosVersion(major, minor);
  if (major >= 3) return;
  ConsoleModel& con = TheHost().console;
  con.Write("\a");
  con.ClearAll();
  con.Write("\r\nThis program requires the use of DOS 3.x and above!!\a\r\n");
  Delay(3);
  ReturnToBbs("N");
}

// The session's clocks and flags as it begins.
void BeginSessionRecord() {
  DoorSession& s = Session();
  s.sysopTimeAdjust = 0;
  WallTime now = TheHost().clock->Now();
  s.doorStartMinute = static_cast<int16_t>(now.hour * 60 + now.minute);
  s.lastActivitySec = SecondsOfDay();
  s.sessionStarted = 1;
  s.carrierLost = 0;
  TheCallerScreen().MoveTo(1, 1);
}

// A telnet or character-set setting the door does not know ends the session
// before anything is read.
void RefuseUnknownLineSettings() {
  const std::string settings =
      LineSettingsProblem(std::getenv("LOTMARA_TELNET"), std::getenv("LOTMARA_CHARSET"));
  if (!settings.empty()) StartupFailure({settings}, false, 0, kErrSettingValue, kLocSettings, settings);
}

// The command line's switches for the caller's line: the IRQ and /FD.
void TakeLineSwitches(const CommandLine& cmd) {
  DoorSession& s = Session();
  s.comIrq = cmd.irq;
  if (cmd.fossil) s.useFossil = true;
}

// The caller from the drop file the configuration file names (or --dropfile),
// the board and the sysop from the configuration file.
void ReadCallerFromDropFile(const Arguments& args) {
  CallerInfo& c = Caller();
  const std::string configPath = ExpandDropFilePath(args.command.configPath, args.node);
  if (configPath.empty())
    StartupFailure({"No Configuration file has been specified!"}, true, 20, kErrFileNotFound,
                   kLocConfigFile, "no configuration file has been specified");
  const ConfigFile config = ReadConfigFile(configPath);
  if (const auto& problem = config.problem)
    throw DoorError(problem->code, problem->location, configPath, problem->detail);
  const std::vector<std::string>& cfg = config.lines;
  const std::string& given = args.dropFile;
  std::string dropPath = ExpandDropFilePath(given.empty() ? Trim(cfg[0]) : given, args.node);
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
  ReadDropFile(format, !args.line.empty());
  if (auto note = TakeReaderNote()) LogReaderNote(*note);
  CheckDoor32Handle(dropPath, !args.line.empty());
}

// A drop file that gives only the full name gives its first word as the
// first name.
void FirstNameFromFullName() {
  CallerInfo& c = Caller();
  if (!c.firstName.empty()) return;
  auto blank = c.fullName.find(' ');
  if (blank != std::string::npos) c.firstName = c.fullName.substr(0, blank);
}

// Sets the local mode: the sysop's own session only with LOCAL. Returns
// whether the drop file said "local" of a caller's session.
bool SettleLocalMode(bool startedLocal) {
  DoorSession& s = Session();
  s.localMode = Caller().baudRate == "LOCAL";
  // Only LOCAL on the command line is the sysop at the keyboard. Hosts write
  // "local" (comm type 0, COM0, a LOCAL speed) for telnet callers they run
  // on a pty, so such a drop file is a caller on the line all the same.
  const bool localDropFile = !startedLocal && s.localMode;
  if (localDropFile) s.localMode = false;
  return localDropFile;
}

// The caller's cursor starts where the local screen's stands, above the
// status rows.
void CursorFromConsole() {
  TheCallerScreen().MoveTo(TheHost().console.CursorRow(), TheHost().console.CursorCol());
}

// Opens the line chosen; a caller who hung up before it was open ends as at
// any other time.
void OpenLineForCaller() {
  OpenCallerLine();
  if (SerialCarrierLost()) CarrierLost();
}

}  // namespace

void StartSession(const Arguments& args) {
  RefuseOldDos();
  BeginSessionRecord();
  TakeLineSwitches(args.command);
  RefuseUnknownLineSettings();
  if (args.command.local) {
    LocalDefaults();
  } else {
    ReadCallerFromDropFile(args);
  }
  FirstNameFromFullName();
  const bool localDropFile = SettleLocalMode(args.command.local);
  ChooseCallerLine(args.line, localDropFile);
  DrawStatusLine();
  CursorFromConsole();
  if (!Session().localMode) OpenLineForCaller();
}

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
  if (s.localMode) {
    s.ansiMode = true;
    return;
  }
  // The character-set probe at the line's opening asked the same question:
  // an answer there is the "[" looked for here, and silence there counts as
  // the first attempt, so a silent caller waits no longer than two attempts.
  const int probe = SerialProbeAnswer();
  if (probe == 1) {
    s.ansiMode = true;
    return;
  }
  Clock& clock = *TheHost().clock;
  for (int attempt = probe == 0 ? 1 : 0; attempt < 2; ++attempt) {
    SerialFlushInput();
    SerialSend(kEsc + "[6n");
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
      s.ansiMode = true;
      SerialFlushInput();
      return;
    }
  }
}

}  // namespace lotmara
