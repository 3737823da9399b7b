#include "door/supervise.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

#include "door/error_trap.h"
#include "door/farewell.h"
#include "door/line_choice.h"
#include "door/sysop.h"
#include "records/caller_info.h"
#include "records/process_state.h"
#include "records/session.h"
#include "screen/caller_screen.h"
#include "screen/output.h"
#include "screen/print.h"
#include "screen/status.h"
#include "system/door_error.h"
#include "system/host.h"
#include "system/line.h"
#include "system/serial.h"
#include "system/services.h"

namespace lotmara {

int32_t SecondsOfDay() { return SecondsOf(TheHost().clock->Now()); }

int32_t SecondsSince(int32_t from, int32_t to) {
  int32_t d = to - from;
  return d < 0 ? d + 86400 : d;
}

namespace {

// How this session's ending stands, by the process state.
struct EndingPart {
  // The ending has begun (ReturnToBbs): sends held by the caller are given up
  // after a short while, and nothing ends the session a second time.
  bool ending = false;
  int64_t endingGiveUpMs = 0;
  // A held send has asked for the session to end: until the ending begins,
  // further output is given up at once.
  bool endRequested = false;
  // The error log has its line for what ended the session (a signal, a
  // lost carrier, the sysop's terminal gone).
  bool endLogged = false;
};

EndingPart& Ending() { return ProcessPart<EndingPart>(); }

constexpr int kEndingSendMs = 3000;

const char* SignalName(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    default: return "a signal";
  }
}

std::string Two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v % 100);
  return b;
}

// One error-log line for what ended the session as a lost carrier.
void LogEnding(const std::string& what) {
  if (Ending().endLogged) return;
  Ending().endLogged = true;
  WallTime t = TheHost().clock->Now();
  AppendToErrorLog("Tabrix: " + what + " ON " + Two(t.month) + "-" + Two(t.day) + "-" +
                   std::to_string(t.year) + " AT " + Two(t.hour) + ":" + Two(t.minute) + ":" +
                   Two(t.second) + "\r\n");
}

void LogEndSignal() {
  if (const int sig = EndSignal(); sig != 0)
    LogEnding(std::string(SignalName(sig)) + " received, session ended as for a lost carrier");
}

// A signal, or the sysop's terminal gone: the session ends as for a lost carrier.
bool EndAsCarrierLost() { return EndSignal() != 0 || TheHost().keyboard->Gone(); }

// The status rows are redrawn in the middle of an output: the local screen's
// cursor, colour and window are put back afterwards.
void RecountMinutes() {
  ConsoleModel& con = TheHost().console;
  const int row = con.CursorRow(), col = con.CursorCol(), top = con.WindowTop(),
            bottom = con.WindowBottom();
  const uint8_t attr = con.Attribute();
  const bool visible = con.CursorVisible();
  DrawStatusLine();
  con.SetWindow(top, bottom);
  con.SetAttribute(attr);
  con.Locate(row, col);
  con.ShowCursor(visible);
}

// The session's part of a send that waits for the caller (XOFF, a full
// buffer): the wait includes the sysop's keyboard, and the carrier, the time
// limit, the keyboard inactivity and the sysop's keys are looked at on every
// pass. What ends the session gives the send up and runs once it returned.
bool WaitWhileOutputHeld(int fd, short events) {
  Host& h = TheHost();
  if (Ending().endRequested && !Ending().ending) return false;
  RefreshView();
  if (Ending().ending) {
    const int64_t left = Ending().endingGiveUpMs - h.clock->MonotonicMs();
    if (left <= 0) return false;
    WaitForAny(fd, events, static_cast<int>(std::min<int64_t>(left, 1000)));
    return true;
  }
  WaitForAny(fd, events, MsToNextSecond());
  auto endWith = [](std::function<void()> action) {
    Ending().endRequested = true;
    RunAfterSend(std::move(action));
    return false;
  };
  if (EndSignal() != 0) return false;  // the line reports the loss
  if (h.keyboard->Gone()) return endWith(CarrierLost);
  while (h.keyboard->KeyWaiting()) {
    const std::string key = h.keyboard->ReadKey() + std::string(2, '\0');
    if (key[0] != '\0') continue;  // typed text waits for no prompt here
    const int code = static_cast<unsigned char>(key[1]) << 8;
    if (code == kSysopKeyF8) return endWith([] { ServeSysopKey(kSysopKeyF8); });
    // The chat and the shell need the caller's line, which is held.
    if (code != kSysopKeyF5 && code != kSysopKeyF10) ServeSysopKey(code);
  }
  DoorSession& s = Session();
  RecountMinutes();
  if (s.inactivitySeconds < 60) s.inactivitySeconds = 300;
  if (s.lastActivitySec < 1) s.lastActivitySec = SecondsOfDay();  // the line is only opening
  const int32_t idle = SecondsSince(s.lastActivitySec, SecondsOfDay());
  if (idle > s.inactivitySeconds || s.minutesLeftNow < 2)
    return endWith([] { SuperviseTime(Session().lastActivitySec); });
  return true;
}

// The idle second at which the port reset's first window opens (the second
// opens a minute later): 50, or LOTMARA_TEST_PORT_RESET_SECONDS (1 to 50),
// which lets the door's end-to-end tests reach it without a minute's wait.
int PortResetSecond() {
  const char* test = std::getenv("LOTMARA_TEST_PORT_RESET_SECONDS");
  const int at = test ? std::atoi(test) : 0;
  return at >= 1 && at <= 50 ? at : 50;
}

// Closes the line and opens it again during a long pause of the caller. A
// line that cannot be opened again has lost its caller.
void ResetPort() {
  DoorSession& s = Session();
  ClearCarrierLostHandler();
  if (SerialReopenable()) {
    SerialClose();
    Delay(2);
    try {
      OpenCallerLine();
    } catch (const DoorError&) {
      CarrierLost();
    }
  }
  if (!SerialIsOpen() || SerialCarrierLost()) {
    CarrierLost();
  } else {
    SetCarrierLostHandler(CarrierLost);
    s.localMode = false;
  }
}

}  // namespace

void SuperviseTime(int32_t& activity) {
  DoorSession& s = Session();
  if (EndAsCarrierLost()) CarrierLost();
  if (activity < 1) activity = SecondsOfDay();
  const int32_t idle = SecondsSince(activity, SecondsOfDay());
  if (s.inactivitySeconds < 60) s.inactivitySeconds = 300;

  if (idle > s.inactivitySeconds) {
    NewLines(2);
    const int limit = s.inactivitySeconds;
    std::string text = "Keyboard timeout after " + std::to_string(limit / 60) + "." +
                       std::to_string(limit % 60 * 100 / 60) + " minutes . . .";
    PrintAt(text, {.fg = kLightRed, .beep = true, .newLine = true, .align = Align::kCentre});
    Delay(3);
    ReturnToBbs("Y");
  }
  if (s.minutesLeftNow < 2) {
    NewLines(1);
    PrintAt("Sorry, but your time has expired!",
            {.fg = kLightRed, .beep = true, .newLine = true, .align = Align::kCentre});
    ReturnToBbs("Y");
  }
  TheHost().console.Locate(TheCallerScreen().Row(), TheCallerScreen().Col());
  const int at = PortResetSecond();
  const bool inWindow = (idle >= at && idle <= at + 5) || (idle >= at + 60 && idle <= at + 65);
  if (inWindow && (!s.localMode || Caller().baudRate != "LOCAL")) ResetPort();
}

void BeginEnding() {
  Ending().ending = true;
  Ending().endingGiveUpMs = TheHost().clock->MonotonicMs() + kEndingSendMs;
}


void WatchHeldOutput() { SetLineWaitHook(WaitWhileOutputHeld); }

void CarrierLost() {
  DoorSession& s = Session();
  LogEndSignal();
  if (!s.sessionStarted) {
    s.carrierLost = true;
    s.localMode = true;
    SerialClose();
    return;
  }
  // Every hang-up leaves its line, also one no signal announced (a socket
  // that just closed, DCD dropped).
  LogEnding(TheHost().keyboard->Gone() ? "the sysop's terminal closed, session ended as for a lost carrier"
                                       : "carrier lost, the caller's line closed or hung up");
  if (s.localDisplay) {
    ClearScreen(0);
    ConsoleModel& con = TheHost().console;
    con.Locate(10, 20);
    con.SetColour(12, 0);
    con.Write("Carrier lost ...");
    con.SetColour(11, 0);
    con.Write(" Loading " + Caller().boardName + "\r\n");
  }
  ReturnToBbs("N");
}

}  // namespace lotmara
