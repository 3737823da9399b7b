// What the self-check costs at every start of the door: the check of the
// built executable beside its floor, reading the same bytes without hashing
// them, both measured in this run; and, for scale, what hashing the whole
// file byte by byte costs.
//
// Usage: selfcheck_bench [runs (default 200)] [path of a sealed lotmara]
// Exit code 0 when the check's median and worst stay below 1 ms, 2 when not,
// 1 when the executable is not intact.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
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
      std::vector<unsigned char> buf(256 * 1024);
      for (const Elf64_Phdr& ph : table) {
        if (ph.p_type != PT_LOAD) continue;
        for (uint64_t at = 0; at < ph.p_filesz;) {
          const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), ph.p_filesz - at));
          if (pread(fd, buf.data(), n, static_cast<off_t>(ph.p_offset + at)) <= 0) break;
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

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 200;
  const std::string path = argc > 2 ? argv[2] : LOTMARA_BINARY;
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

  std::printf("the self-check at every start: %s\n", path.c_str());
  std::printf("  executable %.1f MB, of which loaded by the program headers %.2f MB\n",
              static_cast<double>(st.st_size) / 1e6, static_cast<double>(loaded) / 1e6);
  std::printf("  %-44s median %7.3f ms, worst %7.3f ms (%d runs)\n", "door: the self-check",
              check.median, check.worst, runs);
  std::printf("  %-44s median %7.3f ms, worst %7.3f ms\n", "floor: reading the loaded bytes",
              floor.median, floor.worst);
  std::printf("  %-44s median %7.3f ms\n", "for scale: the whole file byte by byte (FNV-1a)",
              whole.median);
  const bool met = check.median < kGoalMs && check.worst < kGoalMs;
  std::printf("  goal: below %.1f ms: %s\n", kGoalMs, met ? "met" : "MISSED");
  return met ? 0 : 2;
}
