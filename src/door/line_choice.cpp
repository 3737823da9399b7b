#include "door/line_choice.h"

#include <string>

#include "door/error_trap.h"
#include "door/farewell.h"
#include "door/startup.h"
#include "door/supervise.h"
#include "door/sysop_view.h"
#include "dropfiles/dropfiles.h"
#include "records/caller_info.h"
#include "records/session.h"
#include "screen/output.h"
#include "screen/print.h"
#include "system/door_error.h"
#include "system/host.h"
#include "system/serial.h"
#include "system/services.h"
#include "system/terminal.h"

namespace lotmara {

namespace {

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

}  // namespace

void CheckDoor32Handle(const std::string& dropPath, bool lineGiven) {
  const CallerInfo& c = Caller();
  if (c.dropFileFormat != kFormatDoor32 || lineGiven) return;
  if (c.door32CommType != 1 && c.door32CommType != 2) return;
  const int32_t h = c.door32Handle;
  if (h >= 0 && h <= 65535 && IsOpenDescriptor(static_cast<int>(h))) return;
  throw DoorError(kErrDeviceUnavailable, kLocLine,
                  dropPath + ": comm type " + std::to_string(c.door32CommType) + " with handle " +
                      std::to_string(h) +
                      ", which is not an open descriptor; set LOTMARA_LINE (stdio, fd:N or a device)");
}

void ChooseCallerLine(const std::string& lineSetting, bool localDropFile) {
  DoorSession& s = Session();
  const CallerInfo& c = Caller();
  const bool lineSet = !lineSetting.empty();
  LineChoice choice = ChooseLine(c.comPort, lineSetting.c_str(), DropFileSocket());
  if (c.dropFileFormat == kFormatDoor32 && c.door32CommType == 1 && !lineSet) {
    choice.where.kind = LineSpec::kFd;  // a serial line the host opened for the door
    choice.where.fd = static_cast<int>(c.door32Handle);
    choice.where.device = "fd:" + std::to_string(c.door32Handle);
    choice.dropFileSocket = false;
  } else if (localDropFile && !lineSet) {
    choice = LineChoice{};
    choice.where.kind = LineSpec::kStdio;
  } else if (!lineSet && !s.localMode && !choice.dropFileSocket) {
    CheckUnsetLineForComPort(choice);
  }
  SetLineChoice(choice);
  SettleSysopView(s.localMode ? nullptr : &choice);
}

void OpenCallerLine() {
  DoorSession& s = Session();
  CallerInfo& c = Caller();
  // Held output is supervised from the line's first byte on: the character-set
  // question at the opening may already meet a caller's XOFF.
  WatchHeldOutput();
  if (s.useFossil) {
    SerialOpen(c.comPort, s.fossilStatus, 0, 0, 0, 3, 1);
    if (s.fossilStatus != 6484) {
      ClearScreen(0);
      PrintAt("Fossil driver not initialized!", {.fg = kLightRed,
                                                 .blink = true,
                                                 .row = 10,
                                                 .col = 1,
                                                 .newLine = true,
                                                 .align = Align::kCentre});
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

}  // namespace lotmara
