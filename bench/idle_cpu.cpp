// How much processor time the door costs while a caller sits at the main
// menu: starts `lotmara LOCAL` on a pty console, drives it to the menu, then
// measures the child's CPU time over a stretch of waiting.
//
// Usage: idle_cpu [seconds (default 20)] [path of lotmara]
// Exit code 0 when the door stays below 0.1% of one core, 2 when it does
// not, 1 when the menu could not be reached.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/pty_door.h"

namespace {

using lotmara::testing::PtyDoor;

constexpr int kWaitMs = 30000;
constexpr double kGoalPercent = 0.1;

struct CpuSample {
  double seconds = -1;  // processor time used so far
  long wakeups = -1;    // voluntary context switches: how often it blocked
};

// The child's CPU time, to the nanosecond from schedstat where the kernel has
// it, else in clock ticks from stat; and its voluntary context switches.
CpuSample Sample(pid_t pid) {
  CpuSample out;
  std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream sched(proc + "/schedstat");
  long long ns = 0;
  if (sched >> ns) {
    out.seconds = static_cast<double>(ns) / 1e9;
  } else {
    std::ifstream statFile(proc + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), {});
    size_t close = stat.rfind(')');  // the name may hold blanks
    if (close != std::string::npos) {
      std::istringstream fields(stat.substr(close + 2));
      std::string field;
      unsigned long long utime = 0, stime = 0;
      for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
      }
      out.seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
  }
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) out.wakeups = std::stol(line.substr(24));
  }
  return out;
}

bool ReachMainMenu(PtyDoor& door) {
  auto& screen = door.Console();
  auto fail = [&](const char* step) {
    std::fprintf(stderr, "idle_cpu: %s not reached\n%s", step, door.Describe().c_str());
    return false;
  };
  if (!door.WaitForConsole("to Continue", kWaitMs)) return fail("the opening screen");
  door.SendConsole("\r");
  if (!door.WaitFor([&] { return screen.Contains("DISCLAIMER!") && screen.Contains("to Continue"); },
                    kWaitMs)) {
    return fail("the disclaimer");
  }
  door.SendConsole("\r");
  if (!door.WaitForConsole(" Please Enter Selection : ", kWaitMs)) return fail("the main menu");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  if (seconds <= 0) seconds = 20.0;
  PtyDoor::Launch launch;
  launch.program = argc > 2 ? argv[2] : LOTMARA_BINARY;
  launch.args = {"LOCAL"};

  PtyDoor door;
  door.WriteFile("open.ans", "\x1b[2J\x1b[1;1HIdle benchmark\r\n");
  if (!door.Start(launch)) {
    std::fprintf(stderr, "idle_cpu: cannot start %s: %s\n", launch.program.c_str(),
                 door.Failure().c_str());
    return 1;
  }
  if (!ReachMainMenu(door)) return 1;
  door.Pump(1000);  // let the menu's first pass settle

  CpuSample before = Sample(door.Pid());
  auto start = std::chrono::steady_clock::now();
  door.Pump(static_cast<int>(seconds * 1000));  // keeps the console drained
  CpuSample after = Sample(door.Pid());
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!door.Running() || before.seconds < 0 || after.seconds < 0) {
    std::fprintf(stderr, "idle_cpu: the door ended while idle\n%s", door.Describe().c_str());
    return 1;
  }

  double cpu = after.seconds - before.seconds;
  double percent = 100.0 * cpu / wall;
  std::printf("idle at the main menu for %.1f s of wall time\n", wall);
  std::printf("CPU time: %.6f s (%.6f CPU seconds per wall second)\n", cpu, cpu / wall);
  std::printf("share of one core: %.4f%% (goal: below %.1f%%): %s\n", percent, kGoalPercent,
              percent < kGoalPercent ? "met" : "MISSED");
  if (before.wakeups >= 0 && after.wakeups >= 0) {
    long wakeups = after.wakeups - before.wakeups;
    std::printf("wake-ups: %ld (%.2f per second)\n", wakeups, static_cast<double>(wakeups) / wall);
  }

  door.SendConsole("6");
  if (!door.WaitExit(kWaitMs)) std::fprintf(stderr, "idle_cpu: the door did not quit on 6\n");
  return percent < kGoalPercent ? 0 : 2;
}
