// What the self-check costs at every start of the door: the check of the
// built executable beside its floor, reading the same bytes without hashing
// them, both measured in this run; and, for scale, what hashing the whole
// file byte by byte costs.
//
// The door starts the check on threads of its own when it starts and takes
// the verdict later, so what lands on the caller's path is the call that
// starts it and whatever is left to wait for at the verdict. Both are
// measured in fresh processes, as the door meets them: the verdict taken at
// once (nothing to overlap, the worst case) and after the door's own
// start-up time (given in ms, by default 0.5, what the default build takes
// from its start to the verdict when the caller answers at once; the
// sanitizer build takes about 4). The first screen's figures on a real line
// are caller_latency's.
//
// Usage: selfcheck_bench [runs (default 200)] [path of a sealed lotmara]
//                        [the door's start-up in ms]
// Exit code 0 when the door's figures stay below 1 ms, 2 when not, 1 when
// the executable is not intact.
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "system/selfcheck.h"

namespace {

using namespace lotmara;
using Clock = std::chrono::steady_clock;

constexpr double kGoalMs = 1.0;

struct Figures {
  double median = 0, worst = 0;
};

Figures Time(int runs, const std::function<void()>& run) {
  std::vector<double> ms;
  run();  // the page cache holds the file, as it does for a door started again
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

// The bytes the program headers point at, read as the check reads them.
uint64_t ReadLoadedBytes(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  Elf64_Ehdr eh{};
  uint64_t total = 0;
  if (pread(fd, &eh, sizeof eh, 0) == sizeof eh && eh.e_phentsize == sizeof(Elf64_Phdr)) {
    std::vector<Elf64_Phdr> table(eh.e_phnum);
    const ssize_t want = static_cast<ssize_t>(table.size() * sizeof(Elf64_Phdr));
    if (pread(fd, table.data(), static_cast<size_t>(want), static_cast<off_t>(eh.e_phoff)) == want) {
      // Read as the check reads: 64 KiB at a time into a buffer it never clears.
      constexpr size_t kRead = 64 * 1024;
      const std::unique_ptr<unsigned char[]> buf(new unsigned char[kRead]);
      for (const Elf64_Phdr& ph : table) {
        if (ph.p_type != PT_LOAD) continue;
        for (uint64_t at = 0; at < ph.p_filesz;) {
          const size_t n = static_cast<size_t>(std::min<uint64_t>(kRead, ph.p_filesz - at));
          if (pread(fd, buf.get(), n, static_cast<off_t>(ph.p_offset + at)) <= 0) break;
          at += n;
          total += n;
        }
      }
    }
  }
  close(fd);
  return total;
}

// Every byte of the file through 64-bit FNV-1a, one byte at a time.
uint64_t HashWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  uint64_t h = 0xcbf29ce484222325ULL;
  std::vector<unsigned char> buf(1 << 16);
  for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) {
    for (ssize_t i = 0; i < n; ++i) h = (h ^ buf[static_cast<size_t>(i)]) * 0x100000001b3ULL;
  }
  close(fd);
  return h;
}

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// One start of the door, in this fresh process: the call that starts the
// check, then the door's own start-up (waited out without the processor, as
// the door waits for its caller), then the verdict. Prints both times.
int Once(const std::string& path, double startupMs) {
  const auto start = Clock::now();
  StartSelfCheck(path);
  const auto started = Clock::now();
  if (startupMs > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(startupMs));
  const auto asked = Clock::now();
  const SealState state = SelfCheckVerdict(path);
  const auto answered = Clock::now();
  std::printf("%.4f %.4f\n", Ms(start, started), Ms(asked, answered));
  return state == SealState::kIntact ? 0 : 1;
}

// The direct check, or the floor's read of the loaded bytes, in this fresh
// process. Prints its time.
int OnceDirect(const std::string& path, bool floor) {
  const auto start = Clock::now();
  const bool ok = floor ? ReadLoadedBytes(path) > 0 : CheckSeal(path) == SealState::kIntact;
  std::printf("%.4f\n", Ms(start, Clock::now()));
  return ok ? 0 : 1;
}

// Runs this program again with the arguments and reads the times it prints.
bool RunChild(const std::string& self, const std::vector<std::string>& args,
              std::vector<double>* times) {
  int out[2];
  if (pipe(out) != 0) return false;
  std::vector<char*> argv{const_cast<char*>(self.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, out[1], 1);
  posix_spawn_file_actions_addclose(&files, out[0]);
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, self.c_str(), &files, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&files);
  close(out[1]);
  if (!spawned) {
    close(out[0]);
    return false;
  }
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  const char* p = text.c_str();
  for (char* end; ; p = end) {
    const double v = std::strtod(p, &end);
    if (end == p) break;
    times->push_back(v);
  }
  return true;
}

struct Fresh {
  Figures call, verdict;
};

Figures Sorted(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--once") return Once(argv[2], std::atof(argv[3]));
  if (argc == 3 && std::string(argv[1]) == "--direct") return OnceDirect(argv[2], false);
  if (argc == 3 && std::string(argv[1]) == "--floor") return OnceDirect(argv[2], true);
  const int runs = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 200;
  char resolved[PATH_MAX];
  const std::string path = argc > 2 ? (realpath(argv[2], resolved) ? resolved : argv[2])
                                    : LOTMARA_BINARY;
  const double startupMs = argc > 3 ? std::atof(argv[3]) : 0.5;
  char self[PATH_MAX];
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  if (selfLength <= 0) return 1;
  self[selfLength] = '\0';
  if (CheckSeal(path) != SealState::kIntact) {
    std::fprintf(stderr, "selfcheck_bench: %s is not a sealed, intact executable\n", path.c_str());
    return 1;
  }
  struct stat st {};
  stat(path.c_str(), &st);

  uint64_t loaded = 0;
  volatile uint64_t sink = 0;
  const Figures check = Time(runs, [&] { sink = static_cast<uint64_t>(CheckSeal(path)); });
  const Figures floor = Time(runs, [&] { loaded = ReadLoadedBytes(path); });
  const Figures whole = Time(std::max(1, runs / 20), [&] { sink = HashWholeFile(path); });
  (void)sink;

  // Fresh processes, one start of the door each.
  const int starts = std::max(1, runs / 4);
  std::vector<double> atOnceCall, atOnceWait, laterCall, laterWait, direct, floorFresh;
  const std::string later = std::to_string(startupMs);
  for (int i = 0; i < starts; ++i) {
    std::vector<double> a, b, c, d;
    if (!RunChild(self, {"--once", path, "0"}, &a) || a.size() != 2 ||
        !RunChild(self, {"--once", path, later}, &b) || b.size() != 2 ||
        !RunChild(self, {"--direct", path}, &c) || c.size() != 1 ||
        !RunChild(self, {"--floor", path}, &d) || d.size() != 1) {
      std::fprintf(stderr, "selfcheck_bench: a fresh process could not check %s\n", path.c_str());
      return 1;
    }
    atOnceCall.push_back(a[0]);
    atOnceWait.push_back(a[1]);
    laterCall.push_back(b[0]);
    laterWait.push_back(b[1]);
    direct.push_back(c[0]);
    floorFresh.push_back(d[0]);
  }
  const Figures startCall = Sorted(laterCall), verdictLater = Sorted(laterWait);
  const Figures startCallAtOnce = Sorted(atOnceCall), verdictAtOnce = Sorted(atOnceWait);
  const Figures directFresh = Sorted(direct), floorOnce = Sorted(floorFresh);

  std::printf("the self-check at every start: %s\n", path.c_str());
  std::printf("  executable %.1f MB, of which loaded by the program headers %.2f MB\n",
              static_cast<double>(st.st_size) / 1e6, static_cast<double>(loaded) / 1e6);
  std::printf("  %-44s median %7.3f ms, worst %7.3f ms (%d runs)\n", "door: the self-check",
              check.median, check.worst, runs);
  std::printf("  %-44s median %7.3f ms, worst %7.3f ms\n", "floor: reading the loaded bytes",
              floor.median, floor.worst);
  std::printf("  %-44s median %7.3f ms\n", "for scale: the whole file byte by byte (FNV-1a)",
              whole.median);
  std::printf("in fresh processes, as at the door's start (%d starts each):\n", starts);
  std::printf("  %-44s median %7.3f ms, worst %7.3f ms\n", "the check made directly", directFresh.median,
              directFresh.worst);
  std::printf("  %-44s median %7.3f ms, worst %7.3f ms\n", "floor: reading the loaded bytes",
              floorOnce.median, floorOnce.worst);
  std::printf("  door, the check started early, on the caller's path:\n");
  std::printf("  %-44s median %7.3f ms, worst %7.3f ms\n", "  the call that starts it",
              startCall.median, startCall.worst);
  char line[96];
  std::snprintf(line, sizeof line, "  the verdict after %.2f ms of start-up", startupMs);
  std::printf("  %-44s median %7.3f ms, worst %7.3f ms\n", line, verdictLater.median,
              verdictLater.worst);
  std::printf("  %-44s median %7.3f ms, worst %7.3f ms\n", "  the call + the verdict at once (no overlap)",
              startCallAtOnce.median + verdictAtOnce.median,
              Sorted([&] {
                std::vector<double> sum;
                for (size_t i = 0; i < atOnceCall.size(); ++i) sum.push_back(atOnceCall[i] + atOnceWait[i]);
                return sum;
              }()).worst);
  const double onPath = startCall.median + verdictLater.median;
  const bool met = onPath < kGoalMs && startCall.worst + verdictLater.worst < kGoalMs;
  std::printf("  goal: the call and the verdict below %.1f ms: median %.3f ms, worst %.3f ms: %s\n",
              kGoalMs, onPath, startCall.worst + verdictLater.worst, met ? "met" : "MISSED");
  return met ? 0 : 2;
}
