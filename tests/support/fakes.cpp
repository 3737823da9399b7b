/*
 * Runs the door in unit tests on a clock, a caller's line and a keyboard that the test controls.
 * The fixture points the host at its own fakes, and ConnectCaller hands the serial layer a line
 * over state the test shares: bytes queued by Type come out of ReadChar, and bytes given to Send
 * come back through TakeSent. Blocking calls move the clock instead of sleeping, apart from a
 * short real wait on locks.
 */
#include "support/fakes.h"

#include <cerrno>

#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "records/session.h"
#include "records/caller_info.h"
#include "system/host.h"
#include "system/serial.h"

namespace lotmara::testing {

namespace {
// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int y, int m, int d) {
  // January and February count as months of the year before, which puts the leap day at the year's
  // end.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days since 1 March: 22 December gives (153 * 9 + 2) / 5 + 22 - 1 = 296.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
}  // namespace

// Undoes DaysFromCivil, so wallMs_ 0 reads as 1970-01-01 00:00.
WallTime FakeClock::Now() {
  int64_t secs = wallMs_ / 1000;
  int64_t z = secs / 86400 + 719468;
  int64_t sod = secs % 86400;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Day 296 gives month 9 counted from March, which is December, and then 296 - 275 + 1 = 22.
  const int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  int y = static_cast<int>(yoe + era * 400 + (m <= 2));
  return WallTime{y, m, d, static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60),
                  static_cast<int>(sod % 60), static_cast<int>(wallMs_ % 1000)};
}

void FakeClock::Wait(std::span<pollfd>, int ms) {
  ++waits;
  // Moves at least 1 ms, so a loop that waits 0 ms still reaches its deadline.
  Advance(ms < 1 ? 1 : ms);
}

int FakeClock::LockWithin(int fd, int cmd, struct flock& fl, int ms) {
  if (beforeLockWait) beforeLockWait(monoMs_);
  if (BlockingLockFor(fd, cmd, fl, ms < realLockMs ? ms : realLockMs) == 0) {
    Advance(1);
    return 0;
  }
  // Errors other than a timeout keep their errno and leave the clock alone.
  if (errno != ETIMEDOUT) return -1;
  Advance(ms);
  errno = ETIMEDOUT;
  return -1;
}

// Moves the wall clock alone; the monotonic time, and deadlines built on it, stay put.
void FakeClock::Set(int year, int month, int day, int hour, int minute, int second) {
  wallMs_ = (DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second) * 1000;
}

void FakeClock::Advance(int64_t ms) {
  wallMs_ += ms;
  monoMs_ += ms;
}

void FakeLine::Send(std::string_view bytes) {
  ++state_->sends;
  // After carrier loss the call is still counted, but its bytes are dropped.
  if (!state_->carrierLost) state_->sent.append(bytes);
}

int FakeLine::ReadChar() {
  if (state_->incoming.empty()) return -1;
  // An action may change state_, but must neither add to whileTyping during this loop nor empty
  // incoming, whose front is read next.
  for (auto& [at, action] : state_->whileTyping)
    if (at == state_->typedRead && action) action();
  ++state_->typedRead;
  int c = state_->incoming.front();
  state_->incoming.pop_front();
  return c;
}

std::string FakeKeyboard::ReadKey() {
  if (keys.empty()) return "";
  std::string k = keys.front();
  keys.pop_front();
  return k;
}

// Every test starts on a fresh process state (tests/main), so only the fakes
// and the fixture's caller are set here.
void DoorTest::SetUp() {
  Host& h = TheHost();
  clock.Set(2026, 12, 22, 10, 0, 0);
  h.clock = &clock;
  h.keyboard = &keyboard;
  // Static because the host keeps the pointer after SetUp returns.
  static NoView noView;
  h.view = &noView;
  oldDir = std::filesystem::current_path().string();
  char tmpl[] = "/tmp/lotmara-test-XXXXXX";
  dir = mkdtemp(tmpl);
  std::filesystem::current_path(dir);
  Session().doorTitle = "Morvex's Lotmara";
  Session().doorVersion = "1.0.0";
  // A caller with time to spare who came in at 10:00, when the door started.
  Caller().timeLimit = 999;
  Caller().logonTime = "10:00";
  Caller().logonMinute = 600;
  Session().doorStartMinute = 600;
  Session().minutesLeftNow = 999;
  Session().lastActivitySec = 10 * 3600;
}

void DoorTest::TearDown() {
  std::filesystem::current_path(oldDir);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void DoorTest::ConnectCaller(bool ansi) {
  // The opener holds its own share of the state, so a line stays valid apart from the fixture.
  auto state = line;
  SetLineOpener([state](int, std::string*) { return std::make_unique<FakeLine>(state); });
  int16_t irq = 0;
  SerialOpen(1, irq, 0, 0, 0, 3, 0);
  DoorSession& s = Session();
  s.localMode = 0;
  s.localDisplay = true;
  s.ansiMode = ansi;
  s.graphicsOn = ansi;
  s.sessionStarted = 1;
  Caller().baudRate = "38400";
}

void DoorTest::LocalSession() {
  DoorSession& s = Session();
  s.localMode = 1;
  s.localDisplay = true;
  s.ansiMode = true;
  s.graphicsOn = true;
  s.sessionStarted = 1;
  CallerInfo& c = Caller();
  c.fullName = c.firstName = "SysOp";
  c.timeLimit = 999;
  c.baudRate = c.lockedBaud = "LOCAL";
  c.boardName = "Local";
  c.node = 1;
  c.comPort = 1;
  c.timesOn = 1;
}

void DoorTest::Type(const std::string& bytes) {
  // Unsigned, so byte 0xFF arrives as 255 and not as ReadChar's -1 for no input.
  for (unsigned char c : bytes) line->incoming.push_back(c);
}

std::string DoorTest::TakeSent() {
  std::string s;
  s.swap(line->sent);
  return s;
}

}  // namespace lotmara::testing
