#include "fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "records/caller_info.h"
#include "records/process_state.h"
#include "records/session.h"
#include "screen/caller_screen.h"
#include "system/host.h"
#include "system/serial.h"

namespace lotmara::fuzz {

void BoundedClock::Wait(std::span<pollfd> fds, int ms) {
  if (++waits > maxWaits) throw OutOfTime{};
  inner.Wait(fds, ms);
}

namespace {

// The process's working directory, made once and removed at exit; every
// input starts it empty. Never destroyed, so the exit handler can use it.
const std::string& WorkDir() {
  static const std::string* dir = [] {
    // In memory where the host has it: the door syncs every file it writes.
    char shm[] = "/dev/shm/lotmara-fuzz-XXXXXX";
    char tmp[] = "/tmp/lotmara-fuzz-XXXXXX";
    const char* made = mkdtemp(shm);
    if (made == nullptr) made = mkdtemp(tmp);
    if (made == nullptr) Broken("cannot make the working directory");
    // The environment the door reads must not come from the shell that ran us.
    unsetenv("PCBDAT");
    unsetenv("LOTMARA_LINE");
    unsetenv("LOTMARA_CHARSET");
    setenv("SHELL", "/bin/true", 1);
    auto* d = new std::string(made);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::current_path("/", ec);
      std::filesystem::remove_all(WorkDir(), ec);
    });
    return d;
  }();
  return *dir;
}

void EmptyDir(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    std::filesystem::remove_all(entry.path(), ec);
}

}  // namespace

FuzzState& State() {
  static FuzzState* state = new FuzzState;  // never destroyed: the host points at it
  return *state;
}

// The process state of the input being run; the one before is destroyed
// (closing what it held open) before the next is made.
void FreshProcessState() {
  static std::unique_ptr<ProcessState> state;
  static std::unique_ptr<ProcessState::Use> use;
  state.reset();
  use.reset();
  state = std::make_unique<ProcessState>();
  use = std::make_unique<ProcessState::Use>(*state);
}

FuzzState& Reset() {
  const std::string& dir = WorkDir();
  FreshProcessState();
  std::filesystem::current_path(dir);
  EmptyDir(dir);

  FuzzState& st = State();
  st.dir = dir;
  st.clock.inner = lotmara::testing::FakeClock{};
  st.clock.inner.Set(2026, 12, 22, 10, 0, 0);
  st.clock.waits = 0;
  st.keyboard.keys.clear();
  st.line = std::make_shared<lotmara::testing::FakeLine::State>();
  Host& h = TheHost();
  h.clock = &st.clock;
  h.keyboard = &st.keyboard;
  static NoView noView;
  h.view = &noView;

  // As the unit tests' fixture starts: a caller with time to spare who came
  // in at 10:00, when the door started.
  DoorSession& s = Session();
  TheCallerScreen().MoveTo(1, 1);
  s.doorTitle = "Morvex's Lotmara";
  s.doorVersion = "1.0.0";
  s.doorStartMinute = 600;
  s.minutesLeftNow = 999;
  s.lastActivitySec = 10 * 3600;
  CallerInfo& c = Caller();
  c.timeLimit = 999;
  c.logonTime = "10:00";
  c.logonMinute = 600;
  return st;
}

void ConnectCaller(bool ansi) {
  auto line = State().line;
  SetLineOpener([line](int, std::string*) {
    return std::make_unique<lotmara::testing::FakeLine>(line);
  });
  int16_t irq = 0;
  SerialOpen(1, irq, 0, 0, 0, 3, 0);
  DoorSession& s = Session();
  s.localMode = false;
  s.localDisplay = true;
  s.ansiMode = ansi;
  s.graphicsOn = ansi;
  s.sessionStarted = true;
  Caller().baudRate = "38400";
}

void WriteFile(const std::string& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Broken("cannot write " + name);
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool FileExists(const std::string& name) {
  std::error_code ec;
  return std::filesystem::exists(name, ec);
}

void Broken(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

}  // namespace lotmara::fuzz
