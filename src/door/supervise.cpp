#include "door/supervise.h"

#include <string>

#include "door/farewell.h"
#include "door/session.h"
#include "door/startup.h"
#include "dropfiles/caller_info.h"
#include "screen/output.h"
#include "screen/print.h"
#include "system/host.h"
#include "system/serial.h"
#include "system/services.h"

namespace lotmara {

int32_t SecondsOfDay() { return SecondsOf(TheHost().clock->Now()); }

int32_t SecondsSince(int32_t from, int32_t to) {
  int32_t d = to - from;
  return d < 0 ? d + 86400 : d;
}

namespace {

// Closes the line and opens it again during a long pause of the caller.
void ResetPort() {
  DoorSession& s = Session();
  ClearCarrierLostHandler();
  if (SerialReopenable()) {
    SerialClose();
    Delay(2);
    OpenCallerLine();
  }
  if (SerialCarrierLost()) {
    CarrierLost();
  } else {
    SetCarrierLostHandler(CarrierLost);
    s.localMode = 0;
  }
}

}  // namespace

void SuperviseTime(int32_t& activity) {
  DoorSession& s = Session();
  if (activity < 1) activity = SecondsOfDay();
  const int32_t idle = SecondsSince(activity, SecondsOfDay());
  if (s.inactivitySeconds < 60) s.inactivitySeconds = 300;

  if (idle > s.inactivitySeconds) {
    NewLines(2);
    const int limit = s.inactivitySeconds;
    std::string text = "Keyboard timeout after " + std::to_string(limit / 60) + "." +
                       std::to_string(limit % 60 * 100 / 60) + " minutes . . .";
    PrintAt(text, 12, 0, 0, 1, 0, 0, 1, 1, 0, 0);
    Delay(3);
    ReturnToBbs("Y");
  }
  if (s.minutesLeftNow < 2) {
    NewLines(1);
    PrintAt("Sorry, but your time has expired!", 12, 0, 0, 1, 0, 0, 1, 1, 0, 0);
    ReturnToBbs("Y");
  }
  TheHost().console.Locate(s.cursorRow, s.cursorCol);
  const bool inWindow = (idle >= 50 && idle <= 55) || (idle >= 110 && idle <= 115);
  if (inWindow && (s.localMode == 0 || Caller().baudRate != "LOCAL")) ResetPort();
}

void CarrierLost() {
  DoorSession& s = Session();
  if (s.sessionStarted == 0) {
    s.carrierLost = 1;
    s.localMode = 1;
    SerialClose();
    return;
  }
  if (s.localDisplay == -1) {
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
