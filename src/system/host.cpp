#include "system/host.h"

#include <vector>

#include "system/numbers.h"
#include "system/serial.h"

namespace lotmara {

Host& TheHost() {
  static SystemClock systemClock;
  static NoKeyboard noKeyboard;
  static NoView noView;
  static Host host{&systemClock, ConsoleModel{}, &noKeyboard, &noView};
  return host;
}

void RefreshView() {
  Host& h = TheHost();
  h.view->Refresh(h.console);
}

void WaitForInput(int ms) {
  Host& h = TheHost();
  RefreshView();
  if (SerialInputPending() || h.keyboard->KeyWaiting()) return;
  std::vector<pollfd> fds;
  if (int fd = SerialPollFd(); fd >= 0) fds.push_back({fd, POLLIN, 0});
  if (int fd = h.keyboard->PollFd(); fd >= 0) fds.push_back({fd, POLLIN, 0});
  h.clock->Wait(fds, ms);
}

std::string& FinalWords() {
  static std::string words;
  return words;
}

int MsToNextSecond() {
  int ms = 1000 - TheHost().clock->Now().millisecond;
  return ms < 1 ? 1 : (ms > 1000 ? 1000 : ms);
}

std::string NowHhMm() {
  const WallTime t = TheHost().clock->Now();
  return HoursMinutes(t.hour, t.minute);
}

}  // namespace lotmara
