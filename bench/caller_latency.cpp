// How long a caller on a standard I/O line waits for the door where the work
// is small: the first screen after the start (the ANSI query answered at
// once by the caller's terminal), and Enter at the opening screen to the next
// screen. Each door session is paired with a floor session in the same run:
// a program that sends the door's own bytes of that session at the same
// moments (the query, then each screen once it is answered) and does nothing
// else, on the same kind of pty through the same harness.
//
// Each door session is followed by its floor session, so the two see the
// same machine. Besides door and floor, the bench shows each session's door
// time minus its own floor session's, and what happened to the door's
// process while Enter was answered: how often the kernel preempted it, how
// often it gave the processor up, how many page faults it took. A door
// preempted in a slow session lost its time to the machine; one that was
// not lost it to its own work.
//
// The first screen also shows the pause between "Detecting Graphics.." and
// the screen after it: the door takes the self-check's verdict there.
//
// Usage: caller_latency [sessions (default 1000)] [path of lotmara]
// Exit code 0 when both goals are met, 2 when one is not, 1 when a session
// could not be run.
#include <limits.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/door_files.h"
#include "support/pty_door.h"

namespace {

using lotmara::testing::PtyDoor;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 20000;
constexpr double kEnterGoalMs = 5.0;    // above the floor, in every session
constexpr double kFirstGoalMs = 10.0;   // above the floor (the ANSI answer)
constexpr std::string_view kPrompt = "to Continue";
constexpr std::string_view kQuery = "\x1b[6n";
// The last text before the self-check's verdict is taken.
constexpr std::string_view kBeforeVerdict = "Detecting Graphics..";

// The bytes one door session sent: up to and including the ANSI query, the
// first screen, and the screen after Enter.
struct Script {
  std::string query, first, next;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads standard input until the byte arrives; false at its end.
bool ReadUntil(char want) {
  for (char c; read(0, &c, 1) == 1;)
    if (c == want) return true;
  return false;
}

// The floor program: the door's bytes, and nothing else between them.
int Floor() {
  Script s{ReadAll("query"), ReadAll("first"), ReadAll("next")};
  termios t{};
  if (tcgetattr(0, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(0, TCSANOW, &t);
  }
  if (!WriteAll(1, s.query) || !ReadUntil('R') || !WriteAll(1, s.first) || !ReadUntil('\r') ||
      !WriteAll(1, s.next))
    return 1;
  ReadUntil('\0');  // until the harness ends it
  return 0;
}

// When the bytes of a session arrived: ms since its start, and how many
// had arrived by then.
using Timeline = std::vector<std::pair<double, size_t>>;

// What the kernel counts for a process's main thread: preemptions, waits
// that gave the processor up, page faults, moves to another processor and
// the time it ran.
struct ProcessCounts {
  long preempted = 0, yielded = 0, faults = 0, migrations = 0;
  double cpuMs = 0;
};

ProcessCounts ReadCounts(pid_t pid) {
  ProcessCounts c;
  std::ifstream sched("/proc/" + std::to_string(pid) + "/sched");
  for (std::string line; std::getline(sched, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (line.rfind("se.sum_exec_runtime", 0) == 0) c.cpuMs = std::atof(line.c_str() + colon + 1);
    if (line.rfind("se.nr_migrations", 0) == 0) c.migrations = std::atol(line.c_str() + colon + 1);
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) c.yielded = std::atol(line.c_str() + 24);
    if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) c.preempted = std::atol(line.c_str() + 27);
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const size_t close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 10 && fields >> field; ++i)
      if (i == 10) c.faults = std::atol(field.c_str());  // minflt
  }
  return c;
}

struct Timing {
  double first = 0, enter = 0;  // ms
  double verdictGap = 0;        // ms, after "Detecting Graphics.."
  double enterToFirstByte = 0;  // ms: the door woken and its first write read
  ProcessCounts duringEnter;    // from Enter to the next screen's prompt
  Timeline arrivals;
  std::string bytes;
};

// The pause in a session's first screen after the given byte offset: from
// the arrival that brought the bytes up to it to the next arrival.
double GapAfter(const Timeline& arrivals, size_t offset) {
  for (size_t i = 0; i + 1 < arrivals.size(); ++i)
    if (arrivals[i].second >= offset)
      return arrivals[i].second == offset ? arrivals[i + 1].first - arrivals[i].first : 0;
  return 0;
}

PtyDoor::Launch DoorLaunch(const std::string& program) {
  PtyDoor::Launch launch;
  launch.program = program;
  launch.args = {"AUCTION.CFG"};
  launch.line = PtyDoor::LineMode::kStdio;
  return launch;
}

void PrepareDoor(PtyDoor& door) {
  door.WriteFile("AUCTION.CFG", lotmara::testing::Door32Config("Bench Board"));
  door.WriteFile("DOOR32.SYS", lotmara::testing::Door32Sys(0, -1, 60));
  door.WriteFile("open.ans", "\x1b[2J\x1b[1;1HWelcome to the auction\r\n");
}

// Starts a session and times it: the start to the first screen's prompt, and
// Enter, pressed pauseMs after the prompt arrived, to the next screen's prompt.
bool RunSession(PtyDoor& door, const PtyDoor::Launch& launch, int pauseMs, Timing* timing) {
  const auto start = Clock::now();
  if (!door.Start(launch)) {
    std::fprintf(stderr, "caller_latency: cannot start %s: %s\n", launch.program.c_str(),
                 door.Failure().c_str());
    return false;
  }
  auto prompted = [&](size_t from) {
    return door.WaitFor(
        [&] {
          const size_t n = door.LineBytes().size();
          if (timing->arrivals.empty() || timing->arrivals.back().second != n)
            timing->arrivals.emplace_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count(), n);
          return door.LineBytes().find(kPrompt, from) != std::string::npos;
        },
        kWaitMs);
  };
  if (!prompted(0)) {
    std::fprintf(stderr, "caller_latency: no first screen\n%s", door.Describe().c_str());
    return false;
  }
  timing->first = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const size_t step = door.LineBytes().find(kBeforeVerdict);
  const size_t stepEnd = step == std::string::npos ? std::string::npos
                                                   : door.LineBytes().find("\r\n", step);
  if (stepEnd != std::string::npos) timing->verdictGap = GapAfter(timing->arrivals, stepEnd + 2);
  if (pauseMs > 0) door.Pump(pauseMs);
  const size_t before = door.LineBytes().size();
  const ProcessCounts atEnter = ReadCounts(door.Pid());
  const auto enter = Clock::now();
  door.SendLine("\r");
  if (!prompted(before)) {
    std::fprintf(stderr, "caller_latency: no screen after Enter\n%s", door.Describe().c_str());
    return false;
  }
  timing->enter = std::chrono::duration<double, std::milli>(Clock::now() - enter).count();
  const double enterAt = std::chrono::duration<double, std::milli>(enter - start).count();
  for (const auto& [ms, n] : timing->arrivals)
    if (n > before) {
      timing->enterToFirstByte = ms - enterAt;
      break;
    }
  const ProcessCounts atScreen = ReadCounts(door.Pid());
  timing->duringEnter = {atScreen.preempted - atEnter.preempted, atScreen.yielded - atEnter.yielded,
                         atScreen.faults - atEnter.faults, atScreen.migrations - atEnter.migrations,
                         atScreen.cpuMs - atEnter.cpuMs};
  timing->bytes = door.LineBytes();
  return true;
}

// One door session read whole, for the floor to replay.
bool RecordScript(const std::string& program, Script* script) {
  PtyDoor door;
  PrepareDoor(door);
  if (!door.Start(DoorLaunch(program))) return false;
  auto until = [&](std::string_view text, size_t from) {
    return door.WaitFor([&] { return door.LineBytes().find(text, from) != std::string::npos; },
                        kWaitMs) &&
           door.WaitQuiet(300, kWaitMs);
  };
  if (!until(kPrompt, 0)) return false;
  const std::string bytes = door.LineBytes();
  const size_t query = bytes.find(kQuery);
  if (query == std::string::npos) return false;
  script->query = bytes.substr(0, query + kQuery.size());
  script->first = bytes.substr(query + kQuery.size());
  door.SendLine("\r");
  if (!until(kPrompt, bytes.size())) return false;
  script->next = door.LineBytes().substr(bytes.size());
  return true;
}

// The arrivals of a session, each with the bytes that ended it, to see
// where a slow session lost its time.
void PrintTimeline(const char* what, const Timing& t) {
  std::printf("  arrivals in the door's slowest session (%s): ms since its start, last bytes\n", what);
  size_t from = 0;
  for (const auto& [ms, n] : t.arrivals) {
    if (n == 0) continue;
    std::string tail;
    for (size_t i = n > from + 16 ? n - 16 : from; i < n && i < t.bytes.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(t.bytes[i]);
      tail += c >= 32 && c < 127 ? std::string(1, static_cast<char>(c)) : ".";
    }
    std::printf("    %8.2f ms %6zu bytes  ...%s\n", ms, n, tail.c_str());
    from = n;
  }
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = -1;
  in >> one;
  return one;
}

struct Stats {
  double median = 0, p99 = 0, p999 = 0, max = 0;
};

// Percentiles by nearest rank: the 99.9% of 1000 sessions is the second worst.
Stats Summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto rank = [&](size_t perMille) { return ms[(ms.size() * perMille + 999) / 1000 - 1]; };
  return {rank(500), rank(990), rank(999), ms.back()};
}

void PrintStats(const char* what, const Stats& s) {
  std::printf("  %-26s median %7.2f ms, 99%% %7.2f ms, 99.9%% %7.2f ms, max %7.2f ms\n", what,
              s.median, s.p99, s.p999, s.max);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--floor") return Floor();
  const int sessions = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 1000;
  // The door runs in a directory of its own, so a relative path is resolved here.
  char resolved[PATH_MAX];
  const std::string program = argc > 2 ? (realpath(argv[2], resolved) ? resolved : argv[2])
                                       : LOTMARA_BINARY;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';

  Script script;
  if (!RecordScript(program, &script)) {
    std::fprintf(stderr, "caller_latency: the door's session could not be recorded\n");
    return 1;
  }
  PtyDoor::Launch floorLaunch;
  floorLaunch.program = self;
  floorLaunch.args = {"--floor"};
  floorLaunch.line = PtyDoor::LineMode::kStdio;

  // Enter comes at once or up to 9 ms after the prompt: the moments of a
  // door's pass differ, and a key must end the wait at any of them.
  std::vector<double> doorFirst, doorEnter, floorFirst, floorEnter, doorGap, floorGap;
  std::vector<Timing> doors, floors;
  Timing slowestFirst, slowestEnter;
  const double loadBefore = LoadAverage();
  for (int i = 0; i < sessions; ++i) {
    const int pauseMs = i % 10;
    Timing d, f;
    {
      PtyDoor door;
      PrepareDoor(door);
      if (!RunSession(door, DoorLaunch(program), pauseMs, &d)) return 1;
    }
    {
      PtyDoor floor;
      floor.WriteFile("query", script.query);
      floor.WriteFile("first", script.first);
      floor.WriteFile("next", script.next);
      if (!RunSession(floor, floorLaunch, pauseMs, &f)) return 1;
    }
    if (d.first > slowestFirst.first) slowestFirst = d;
    if (d.enter > slowestEnter.enter) slowestEnter = d;
    doorFirst.push_back(d.first);
    doorEnter.push_back(d.enter);
    floorFirst.push_back(f.first);
    floorEnter.push_back(f.enter);
    doorGap.push_back(d.verdictGap);
    floorGap.push_back(f.verdictGap);
    d.arrivals.clear();
    d.bytes.clear();
    f.arrivals.clear();
    f.bytes.clear();
    doors.push_back(std::move(d));
    floors.push_back(std::move(f));
  }
  const Stats de = Summarise(doorEnter), fe = Summarise(floorEnter);
  const Stats df = Summarise(doorFirst), ff = Summarise(floorFirst);
  std::vector<double> pairedEnter;
  for (size_t i = 0; i < doorEnter.size(); ++i) pairedEnter.push_back(doorEnter[i] - floorEnter[i]);
  const Stats pe = Summarise(pairedEnter);
  int over = 0, overPaired = 0;
  // The sessions above the goal, by what happened to the door meanwhile.
  int overPreempted = 0, overFaulting = 0;
  long preemptedSessions = 0, floorPreemptedSessions = 0;
  for (size_t i = 0; i < doorEnter.size(); ++i) {
    const ProcessCounts& c = doors[i].duringEnter;
    preemptedSessions += c.preempted > 0;
    floorPreemptedSessions += floors[i].duringEnter.preempted > 0;
    if (doorEnter[i] > fe.median + kEnterGoalMs) {
      ++over;
      overPreempted += c.preempted > 0;
      overFaulting += c.faults > 0;
    }
    overPaired += pairedEnter[i] > kEnterGoalMs;
  }

  std::printf("caller latency on a standard I/O line, %d sessions, each beside a floor session\n",
              sessions);
  std::printf("(load average %.2f before, %.2f after: other work on the machine delays both)\n",
              loadBefore, LoadAverage());
  std::printf("Enter at the opening screen to the next screen's prompt (%zu bytes):\n",
              script.next.size());
  PrintStats("door:", de);
  PrintStats("floor:", fe);
  PrintStats("door minus its own floor:", pe);
  std::printf("  sessions more than %.0f ms above the floor's median: %d (goal: none): %s\n",
              kEnterGoalMs, over, over == 0 ? "met" : "MISSED");
  std::printf("  sessions more than %.0f ms above their own floor session: %d\n", kEnterGoalMs,
              overPaired);
  std::printf("  of the sessions above the goal, the door preempted by the kernel meanwhile: %d,"
              " taking page faults: %d\n", overPreempted, overFaulting);
  std::printf("  sessions in which the door was preempted while answering Enter: %ld of %d"
              " (the floor: %ld)\n", preemptedSessions, sessions, floorPreemptedSessions);
  std::vector<double> doorCpu, floorCpu;
  for (size_t i = 0; i < doors.size(); ++i) {
    doorCpu.push_back(doors[i].duringEnter.cpuMs);
    floorCpu.push_back(floors[i].duringEnter.cpuMs);
  }
  PrintStats("door's processor time:", Summarise(doorCpu));
  PrintStats("floor's processor time:", Summarise(floorCpu));
  // The slowest door sessions beside their floor sessions: a door that ran
  // for a fraction of its time was waiting to be run, not working.
  std::vector<size_t> order(doors.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return doorEnter[a] > doorEnter[b]; });
  std::printf("  the slowest door sessions: ms of door, its floor, the door's processor time,"
              " Enter to the door's first byte;\n  then the times the door was preempted,"
              " blocked, moved to another processor, faulted a page\n");
  for (size_t k = 0; k < std::min<size_t>(8, order.size()); ++k) {
    const size_t i = order[k];
    const ProcessCounts& c = doors[i].duringEnter;
    std::printf("    %7.2f %7.2f %7.2f %7.2f   %ld %ld %ld %ld\n", doorEnter[i], floorEnter[i],
                c.cpuMs, doors[i].enterToFirstByte, c.preempted, c.yielded, c.migrations, c.faults);
  }
  PrintTimeline("Enter", slowestEnter);
  const double above = df.median - ff.median;
  std::printf("start to the first screen's prompt, the ANSI query answered at once (%zu bytes):\n",
              script.query.size() + script.first.size());
  PrintStats("door:", df);
  PrintStats("floor:", ff);
  std::printf("  door above the floor: median %.2f ms (goal: at most %.0f ms): %s\n", above,
              kFirstGoalMs, above <= kFirstGoalMs ? "met" : "MISSED");
  std::printf("the pause after \"%s\", where the self-check's verdict is taken\n"
              "(0 when the bytes before and after it arrived together):\n",
              std::string(kBeforeVerdict).c_str());
  PrintStats("door:", Summarise(doorGap));
  PrintStats("floor:", Summarise(floorGap));
  PrintTimeline("first screen", slowestFirst);
  return over == 0 && above <= kFirstGoalMs ? 0 : 2;
}
