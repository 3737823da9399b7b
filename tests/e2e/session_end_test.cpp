// How a session ends when the outside world ends it: a signal from the
// listener, a hang-up before the line is open or during the port reset, the
// sysop's terminal closing, a caller who holds the output with XOFF, and a
// DOOR32.SYS that names no usable line. Every ending writes the drop file back
// and none leaves the door spinning.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/caller_session.h"
#include "support/door_files.h"
#include "support/door_walk.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kBoard = "Test Board";

// The drop file's inode as written before the start, by the door's
// directory: writing the file back puts a new file in its place.
std::mutex inodesMutex;
std::map<std::string, ino_t> inodes;

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A DOOR.SYS session on a pty line.
PtyDoor::Launch DoorSysSession(PtyDoor& door, PtyDoor::LineMode mode,
                               const std::string& doorSys = AdaDoorSys()) {
  WriteDoorSysFiles(door, doorSys);
  {
    std::lock_guard<std::mutex> lock(inodesMutex);
    inodes[door.Dir()] = InodeOf(door.Dir() + "/DOOR.SYS");
  }
  return DoorOnLine(mode);
}

// "" when the drop file was written back, else what is wrong.
std::string WrittenBack(const PtyDoor& door) {
  const std::string written = door.ReadFile("DOOR.SYS");
  ino_t before = 0;
  {
    std::lock_guard<std::mutex> lock(inodesMutex);
    before = inodes[door.Dir()];
  }
  if (InodeOf(door.Dir() + "/DOOR.SYS") == before) return "DOOR.SYS not written back";
  if (written.find("Ada Lovelace") == std::string::npos) return "DOOR.SYS lost the caller";
  return "";
}

// CPU seconds a running process has used so far, from /proc.
double CpuSecondsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i)
    if (i == 14 || i == 15) ticks += std::stol(f);
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// --- Signals -------------------------------------------------------------

struct SignalCase {
  int sig;
  const char* name;
  int where;  // 0 the opening screen's pause, 1 the main menu, 2 in the middle of a listing
};

std::string SignalRun(const SignalCase& c) {
  PtyDoor door;
  if (!door.Start(DoorSysSession(door, PtyDoor::LineMode::kDevice))) return door.Failure();
  auto at = [&](const char* text) {
    return door.WaitFor([&] { return door.LineScreen().Contains(text); }, kDoorWaitMs) &&
           door.WaitQuiet(kDoorQuietMs, kDoorWaitMs);
  };
  if (!at("to Continue")) return "no pause\n" + door.Describe();
  if (c.where >= 1) {
    door.SendLine("\r");
    if (!door.WaitFor([&] { return door.LineScreen().Contains("either expressed or implied."); },
                      kDoorWaitMs) ||
        !door.WaitQuiet(kDoorQuietMs, kDoorWaitMs))
      return "no disclaimer\n" + door.Describe();
    door.SendLine("\r");
    if (!at("Please Enter Selection")) return "no menu\n" + door.Describe();
  }
  if (c.where == 2) {
    door.SendLine("3");
    if (!at("Short Description")) return "no listing\n" + door.Describe();
    door.SendLine("lamp\r");
    if (!at("MINIMUM Bid")) return "no bid prompt\n" + door.Describe();
  }
  const auto sent = Clock::now();
  kill(door.Pid(), c.sig);
  const std::optional<int> code = door.WaitExit(10000);
  const int64_t ms = MsSince(sent);
  if (code != 0) return "exit " + (code ? std::to_string(*code) : "none") + "\n" + door.Describe();
  if (ms > 3000) return "ended after " + std::to_string(ms) + " ms";
  if (std::string w = WrittenBack(door); !w.empty()) return w;
  const std::string log = door.ReadFile("TABRIX.ERR");
  const auto lines = std::count(log.begin(), log.end(), '\n');
  if (lines != 1 || log.find(c.name) == std::string::npos) return "error log: " + log;
  return "";
}

TEST(SessionEndTest, SignalsEndTheSessionAsALostCarrier) {
  std::vector<SignalCase> cases;
  for (auto [sig, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}})
    for (int where = 0; where < 3; ++where) cases.push_back({sig, name, where});
  // A CPU or file-size limit reached, as the kernel or a watchdog signals it.
  for (auto [sig, name] : {std::pair{SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}})
    cases.push_back({sig, name, 1});
  std::vector<std::string> results(cases.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 5; ++w)
    workers.emplace_back([&] {
      for (size_t k; (k = next.fetch_add(1)) < cases.size();) results[k] = SignalRun(cases[k]);
    });
  for (std::thread& t : workers) t.join();
  static const char* const kWhere[] = {"pause", "main menu", "listing"};
  for (size_t k = 0; k < cases.size(); ++k)
    EXPECT_EQ(results[k], "") << cases[k].name << " at the " << kWhere[cases[k].where];
}

// --- Hang-ups --------------------------------------------------------------

// The caller hangs up while the door is still starting: on a device line
// (the pty stays, opening it fails) and on standard I/O (the door's own
// terminal hangs up and SIGHUP comes).
TEST(SessionEndTest, HangUpBeforeTheLineIsOpenWritesTheDropFileBack) {
  for (PtyDoor::LineMode mode : {PtyDoor::LineMode::kDevice, PtyDoor::LineMode::kStdio}) {
    SCOPED_TRACE(mode == PtyDoor::LineMode::kDevice ? "device" : "stdio");
    PtyDoor door;
    ASSERT_TRUE(door.Start(DoorSysSession(door, mode))) << door.Failure();
    door.Pump(300);
    if (mode == PtyDoor::LineMode::kDevice)
      door.CloseLineMaster();
    else
      door.HangUpLine();
    EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << door.Describe();
    EXPECT_EQ(WrittenBack(door), "") << door.Describe();
    EXPECT_EQ(door.ReadFile("TABRIX.ERR").find("# 68"), std::string::npos) << door.ReadFile("TABRIX.ERR");
  }
}

// Idle at the menu the port reset runs (at 50 s; here, by the test setting,
// at 3 s, the windows at 50 and 110 s held by the door's unit tests); a pty
// line is left open there (its number could pass to another terminal once
// closed), so the caller's hang-up then is noticed as at any other time. (A
// serial line that cannot be opened again is a lost carrier too: see the
// door's unit tests.)
TEST(SessionEndTest, HangUpAtThePortResetWritesTheDropFileBack) {
  PtyDoor door;
  PtyDoor::Launch launch = DoorSysSession(door, PtyDoor::LineMode::kDevice);
  launch.env.push_back("LOTMARA_TEST_PORT_RESET_SECONDS=3");
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  ASSERT_NO_FATAL_FAILURE(WalkToMainMenu(door, true, kBoard));
  const auto menu = Clock::now();
  while (MsSince(menu) < 4500) door.Pump(100);
  door.HangUpLine();
  EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << door.Describe();
  EXPECT_EQ(WrittenBack(door), "");
  // One line for the hang-up, as for every hang-up.
  const std::string log = door.ReadFile("TABRIX.ERR");
  EXPECT_TRUE(log.starts_with("Tabrix: carrier lost")) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// A host that runs the door on the caller's pty with comm type 0 makes a
// session without a line; when that terminal closes, the door ends at once
// instead of reading end-of-file in a loop, whether or not it could draw there.
TEST(SessionEndTest, SessionWithoutALineEndsWhenItsTerminalCloses) {
  for (const char* term : {"xterm-256color", ""}) {
    SCOPED_TRACE(*term ? "TERM set" : "TERM unset");
    PtyDoor door;
    door.WriteFile("AUCTION.CFG", Door32Config(kBoard));
    door.WriteFile("DOOR32.SYS", Door32Sys(0, -1, 45));
    PtyDoor::Launch launch;
    launch.program = kDoorBinary;
    launch.args = {"AUCTION.CFG"};
    launch.term = term;
    ASSERT_TRUE(door.Start(launch)) << door.Failure();
    if (*term) {
      ASSERT_TRUE(door.WaitForConsole("to Continue", kDoorWaitMs)) << door.Describe();
    } else {
      door.Pump(4000);  // past the start-up's report, waiting at the opening screen
    }
    ASSERT_TRUE(door.Running()) << door.Describe();
    const double cpuBefore = CpuSecondsOf(door.Pid());
    const auto closed = Clock::now();
    door.HangUpConsole();
    EXPECT_EQ(door.WaitExit(5000), 0) << door.Describe();
    EXPECT_LT(MsSince(closed), 1000);
    EXPECT_LT(door.CpuSeconds() - cpuBefore, 0.1);
  }
}

// --- Output the caller holds back -------------------------------------------

// An opening screen far larger than the pty holds, so that the door is left
// waiting to send once the caller has sent XOFF.
std::string BigOpeningScreen() {
  std::string s;
  while (s.size() < 400000) s += "\x1b[1;33mA long opening screen line of the test board\x1b[0m\r\n";
  return s;
}

// Starts a session whose caller sends XOFF as soon as the door has asked for
// the terminal's ANSI answer; true once the door's output has stopped.
bool StartHeld(PtyDoor& door, PtyDoor::Launch launch) {
  door.WriteFile("open.ans", BigOpeningScreen());
  if (!door.Start(launch)) return false;
  if (!door.WaitFor([&] { return door.LineBytes().find("\x1b[6n") != std::string::npos; },
                    kDoorWaitMs))
    return false;
  door.SendLine("\x13");  // before the door has had the answer and started the screen
  // Output stops with the pty's buffer full: nothing arrives for a while.
  return door.WaitQuiet(1500, kDoorWaitMs) && door.Running();
}

TEST(SessionEndTest, SysopsF8WorksWhileTheCallerHoldsTheOutput) {
  PtyDoor door;
  ASSERT_TRUE(StartHeld(door, DoorSysSession(door, PtyDoor::LineMode::kDevice))) << door.Describe();
  EXPECT_LT(door.LineBytes().size(), 300000u);  // the output is held, not sent
  const auto pressed = Clock::now();
  door.SendConsole("\x1b[19~");  // F8
  EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << door.Describe();
  EXPECT_LT(MsSince(pressed), 6000);
  EXPECT_EQ(WrittenBack(door), "");
}

// Two minutes left: the session ends when the wall clock's minute turns,
// although the caller never lets the output go.
TEST(SessionEndTest, TimeLimitEndsASessionWhoseOutputIsHeld) {
  std::string doorSys = AdaDoorSys();
  doorSys.replace(doorSys.find("\r\n2700\r\n45\r\n"), 12, "\r\n120\r\n2\r\n");
  PtyDoor door;
  ASSERT_TRUE(StartHeld(door, DoorSysSession(door, PtyDoor::LineMode::kDevice, doorSys)))
      << door.Describe();
  EXPECT_EQ(door.WaitExit(70000), 0) << door.Describe();
  EXPECT_EQ(WrittenBack(door), "");
}

// Telnet over a tty device: the negotiation byte 0x13 is no XOFF to the tty
// driver, while an XOFF the caller types still holds the output.
TEST(SessionEndTest, TelnetOnADeviceTakesFlowControlFromTheDecodedData) {
  PtyDoor door;
  PtyDoor::Launch launch = DoorSysSession(door, PtyDoor::LineMode::kDevice);
  launch.env = {"LOTMARA_TELNET=on"};
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  ASSERT_TRUE(door.WaitFor([&] { return !door.LineBytes().empty(); }, kDoorWaitMs)) << door.Describe();
  door.SendLine("\xff\xfc\x13\xff\xfe\x13");  // WONT and DONT option 19
  ASSERT_TRUE(door.WaitForLine("to Continue", kDoorWaitMs)) << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs));
  door.SendLine("\x13\r");  // XOFF, then Enter: the disclaimer waits to be sent
  door.Pump(1500);
  EXPECT_FALSE(door.LineScreen().Contains("either expressed or implied.")) << door.Describe();
  door.SendLine("\x11");
  EXPECT_TRUE(door.WaitForLine("either expressed or implied.", kDoorWaitMs)) << door.Describe();
  door.HangUpLine();
  EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << door.Describe();
  EXPECT_EQ(WrittenBack(door), "");
}

// --- A DOOR32.SYS that names no line -----------------------------------------

// A shell that leaves the file "ran" when it runs, turned on for the session:
// a caller who reaches the sysop's side would leave it.
std::vector<std::string> MarkingShell(PtyDoor& door) {
  door.WriteFile("shell", "#!/bin/sh\ntouch ran\n");
  ::chmod((door.Dir() + "/shell").c_str(), 0755);
  return {"SHELL=" + door.Dir() + "/shell", "LOTMARA_SYSOP_SHELL=on"};
}

TEST(SessionEndTest, Door32WithoutAUsableHandleIsAnErrorNotALocalSession) {
  for (int handle : {-1, 42}) {
    SCOPED_TRACE(handle);
    PtyDoor door;
    door.WriteFile("AUCTION.CFG", Door32Config(kBoard));
    door.WriteFile("DOOR32.SYS", Door32Sys(2, handle, 45));
    PtyDoor::Launch launch;
    launch.program = kDoorBinary;
    launch.args = {"AUCTION.CFG"};
    launch.env = MarkingShell(door);
    ASSERT_TRUE(door.Start(launch)) << door.Failure();
    for (int i = 0; i < 10 && door.Running(); ++i) {
      door.SendConsole("\x1b[15~");  // F5
      door.Pump(200);
    }
    EXPECT_EQ(door.WaitExit(kDoorWaitMs), 1) << door.Describe();
    // The door's terminal is standard input, which may be the caller's: it
    // gets one sentence; the log, the file, the handle and what to set.
    const std::string& shown = door.ConsoleBytes();
    EXPECT_NE(shown.find("Please Tell the Sysop."), std::string::npos) << door.Describe();
    EXPECT_EQ(shown.find("DOOR32.SYS:"), std::string::npos) << door.Describe();
    EXPECT_EQ(shown.find("(LOCAL)"), std::string::npos) << door.Describe();
    const std::string log = door.ReadFile("TABRIX.ERR");
    EXPECT_NE(log.find("DOOR32.SYS: comm type 2 with handle " + std::to_string(handle)), std::string::npos)
        << log;
    EXPECT_NE(log.find("LOTMARA_LINE"), std::string::npos) << log;
    EXPECT_FALSE(std::ifstream(door.Dir() + "/ran").good());
  }
}

// --- The caller never reaches the sysop's side --------------------------------

// A DOOR32.SYS serial handle that is the door's own terminal: the view the
// start-up opened there is taken back once the line is known, before any key.
TEST(SessionEndTest, Door32HandleOnTheDoorsOwnTerminalGetsNoSysopView) {
  PtyDoor door;
  door.WriteFile("AUCTION.CFG", Door32Config(kBoard));
  door.WriteFile("DOOR32.SYS", Door32Sys(1, 0, 45));
  PtyDoor::Launch launch;
  launch.program = kDoorBinary;
  launch.args = {"AUCTION.CFG"};
  launch.env = MarkingShell(door);
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  ASSERT_TRUE(door.WaitForConsole("to Continue", kDoorWaitMs)) << door.Describe();
  for (const char* keys : {"\x1b[15~", "\x1b[21~", "\x1b[C"}) {
    door.SendConsole(keys);
    door.Pump(300);
  }
  EXPECT_TRUE(door.Running()) << door.Describe();
  EXPECT_EQ(door.ConsoleBytes().find("Sec(0)"), std::string::npos) << door.Describe();
  EXPECT_EQ(door.ConsoleBytes().find("(38400)"), std::string::npos) << door.Describe();
  EXPECT_FALSE(std::ifstream(door.Dir() + "/ran").good());
  door.HangUpConsole();
  EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << door.Describe();
}

// On a stdio line the caller's terminal is the door's own: no status rows go
// there, and no key sequence from it serves as a sysop key, even with the
// shell turned on.
TEST(SessionEndTest, CallerOnStandardIoGetsNoSysopKeys) {
  PtyDoor door;
  PtyDoor::Launch launch = DoorSysSession(door, PtyDoor::LineMode::kStdio);
  launch.env = MarkingShell(door);
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  ASSERT_NO_FATAL_FAILURE(WalkToMainMenu(door, true, kBoard));
  // F5, F8, F9, F10, the arrows, Home and Alt-X as terminals send them.
  for (const char* keys : {"\x1b[15~", "\x1b[19~", "\x1b[20~", "\x1b[21~", "\x1bOP", "\x1b[A",
                           "\x1b[C", "\x1b[H", "\x1bx"}) {
    door.SendLine(keys);
    door.Pump(300);
  }
  ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs));
  EXPECT_TRUE(door.Running()) << door.Describe();
  EXPECT_FALSE(std::ifstream(door.Dir() + "/ran").good());
  EXPECT_EQ(door.LineBytes().find("Sec(0)"), std::string::npos);
  EXPECT_EQ(door.LineBytes().find("(38400)"), std::string::npos);
  door.HangUpLine();  // wherever the keys' other bytes took the caller
  EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << door.Describe();
  EXPECT_EQ(WrittenBack(door), "");
}

// --- The sysop's screen --------------------------------------------------------

// F8 at the main menu: the farewell stands on a cleared screen on both sides,
// not over the title bar of row 21.
TEST(SessionEndTest, F8FarewellStandsOnAClearedScreen) {
  PtyDoor door;
  ASSERT_TRUE(door.Start(DoorSysSession(door, PtyDoor::LineMode::kDevice))) << door.Failure();
  ASSERT_NO_FATAL_FAILURE(WalkToMainMenu(door, true, kBoard));
  door.SendConsole("\x1b[19~");
  ASSERT_TRUE(door.WaitForLine("reloads.", kDoorWaitMs)) << door.Describe();
  EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << door.Describe();
  for (VtermScreen* screen : {&door.LineScreen(), &door.Console()}) {
    EXPECT_TRUE(screen->Contains("Thank you for using")) << door.Describe();
    EXPECT_FALSE(screen->Contains("Online Auction Door")) << door.Describe();
    EXPECT_FALSE(screen->Contains("Please Enter Selection")) << door.Describe();
  }
  EXPECT_EQ(WrittenBack(door), "");
}

// A sysop's terminal of 80x24 has no room for the second status row: its last
// row says so, and the caller's rows are all there above it.
TEST(SessionEndTest, SmallSysopTerminalIsToldWhyRowsAreMissing) {
  PtyDoor door;
  PtyDoor::Launch launch = DoorSysSession(door, PtyDoor::LineMode::kDevice);
  launch.rows = 24;
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  ASSERT_NO_FATAL_FAILURE(WalkToMainMenu(door, true, kBoard));
  EXPECT_TRUE(door.Console().RowText(24).starts_with(
      "Terminal 80x24 is too small: the door needs 80x25")) << door.Describe();
  EXPECT_TRUE(door.Console().Contains("Please Enter Selection")) << door.Describe();
  door.SendLine("6");
  EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << door.Describe();
}

}  // namespace
}  // namespace lotmara::testing
