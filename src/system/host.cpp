#include "system/host.h"

#include <unistd.h>

#include <vector>

#include "system/numbers.h"
#include "records/process_state.h"
#include "system/line.h"
#include "system/serial.h"

namespace lotmara {

namespace {

// The host until the session opens the sysop's terminal or a test installs
// its own: the system's clock, no keyboard and no view. These hold no state.
SystemClock systemClock;
NoKeyboard noKeyboard;
NoView noView;

struct HostPart {
  Host host{&systemClock, ConsoleModel{}, &noKeyboard, &noView};
};

struct FinalWordsPart {
  std::string words;
};

}  // namespace

Host& TheHost() { return ProcessPart<HostPart>().host; }

void RefreshView() {
  Host& h = TheHost();
  h.view->Refresh(h.console);
}

void WaitForInput(int ms) {
  Host& h = TheHost();
  RefreshView();
  if (SerialInputPending() || h.keyboard->KeyWaiting()) return;
  WaitForAny(SerialPollFd(), POLLIN, ms);
}

void WaitForAny(int fd, short events, int ms) {
  Host& h = TheHost();
  std::vector<pollfd> fds;
  if (fd >= 0) fds.push_back({fd, events, 0});
  if (int k = h.keyboard->PollFd(); k >= 0) fds.push_back({k, h.keyboard->PollEvents(), 0});
  if (int sig = SignalPollFd(); sig >= 0) fds.push_back({sig, POLLIN, 0});
  h.clock->Wait(fds, ms);
  DrainSignalPipe();  // the signal's flag stays; the pipe only wakes the wait
}

bool WatchedTerminal::Gone() {
  if (gone_ || !fd_) return gone_;
  pollfd p{fd_.get(), 0, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) gone_ = true;
  return gone_;
}

std::string& FinalWords() { return ProcessPart<FinalWordsPart>().words; }

int MsToNextSecond() {
  int ms = 1000 - TheHost().clock->Now().millisecond;
  return ms < 1 ? 1 : (ms > 1000 ? 1000 : ms);
}

std::string NowHhMm() {
  const WallTime t = TheHost().clock->Now();
  return HoursMinutes(t.hour, t.minute);
}

}  // namespace lotmara
