#include "door/sysop_view.h"

#include <cstdio>
#include <memory>
#include <string>

#include "door/arguments.h"
#include "door/error_trap.h"
#include "records/process_state.h"
#include "system/host.h"
#include "system/line.h"
#include "system/ncurses_terminal.h"
#include "system/terminal.h"

namespace lotmara {

namespace {

// What the arguments say of the view: kept when the terminal is opened, for
// settling it once the line is chosen and for the final words at the close.
struct ViewSettings {
  std::string line;    // the line given (--line or LOTMARA_LINE); empty: none
  bool asked = false;  // --view
  bool local = false;  // LOCAL: the sysop's own session
};

// The sysop's terminal once opened: the view and keyboard, or only the watch
// of a terminal the view cannot use.
struct SysopTerminalPart {
  ViewSettings settings;
  std::unique_ptr<NcursesTerminal> terminal;
  std::unique_ptr<WatchedTerminal> watch;
};
std::unique_ptr<NcursesTerminal>& Terminal() { return ProcessPart<SysopTerminalPart>().terminal; }
std::unique_ptr<WatchedTerminal>& Watch() { return ProcessPart<SysopTerminalPart>().watch; }
const ViewSettings& Given() { return ProcessPart<SysopTerminalPart>().settings; }

// Whether the controlling terminal (tty) may take the sysop's view and keys
// with this line (null: a session without one; undecided: the line is not
// known yet): never with a line on standard I/O (the caller's terminal may
// well be the door's), beside a socket the host hands over only when asked
// for, never when the line's device is that terminal or is standard input.
// Devices are compared, not names.
bool ViewAllowed(const LineChoice* line, const DeviceId& tty, bool undecided = false) {
  const bool asked = Given().asked;
  if (!line) return true;
  const std::string& setting = Given().line;
  const bool lineSet = !setting.empty();
  if (undecided && !lineSet && !asked) return false;
  if (lineSet && IsSocketSetting(setting)) return asked;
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

}  // namespace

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

void OpenSysopTerminal(const Arguments& args) {
  ProcessPart<SysopTerminalPart>().settings = {
      .line = args.line, .asked = args.view, .local = args.command.local};
  if (args.command.local) {
    OpenSysopView(nullptr);
    return;
  }
  // Until the drop file names the line, the setting alone decides, so that
  // the start-up's report and errors are seen where they may be; with no
  // line set the caller may be on standard I/O, so only --view opens it.
  const LineChoice guess = ChooseLine(1, args.line.c_str(), -1);
  OpenSysopView(&guess, true);
}

bool SysopViewOpen() { return Terminal() != nullptr; }

namespace {

// Whether standard error reaches the caller: the same terminal, socket or
// pipe as standard input or output (a host running the door on the caller's
// pty, inetd, systemd), or the device the line names. Never in a LOCAL
// session or where the sysop's view is drawn (that terminal is the sysop's).
bool StandardErrorIsCallers() {
  if (Terminal() || Given().local) return false;
  if (!IsStreamEnd(2)) return false;
  if (SameOpenFile(2, 0) || SameOpenFile(2, 1)) return true;
  const std::string& setting = Given().line;
  if (!setting.empty() && LineSpecFor(1, setting.c_str()).kind == LineSpec::kDevice && !IsSocketSetting(setting))
    return DeviceAt(setting).SameDeviceAs(DeviceOf(2));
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

}  // namespace lotmara
