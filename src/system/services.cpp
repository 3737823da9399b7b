#include "system/services.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>

#include "system/fd.h"
#include "system/file_ops.h"
#include "system/files.h"
#include "system/host.h"

namespace lotmara {

void DosVersion(int16_t& major, int16_t& minor) {
  utsname u{};
  major = 3;
  minor = 0;
  // The defaults 3 and 0 stay when uname fails or the major number is below 3. Release "6.8.0-45"
  // gives 6 and 8, since strtol stops at the first non-digit.
  if (uname(&u) == 0) {
    char* end = nullptr;
    long maj = std::strtol(u.release, &end, 10);
    long min = (end && *end == '.') ? std::strtol(end + 1, nullptr, 10) : 0;
    if (maj >= 3 && maj < 32768) major = static_cast<int16_t>(maj);
    if (maj >= 3 && min >= 0 && min < 32768) minor = static_cast<int16_t>(min);
  }
}

void WindowsVersion(int16_t& major, int16_t& minor) { major = minor = 0; }
void DesqviewVersion(int16_t& major, int16_t& minor) { major = minor = 0; }
void CpuClass(int16_t& cls) { cls = 4; }
void EmsVersion(int16_t& major, int16_t& minor) { major = minor = 0; }
void ShareLoaded(int16_t& flag) { flag = -1; }

void Delay(int seconds) {
  if (seconds <= 0) return;
  Host& h = TheHost();
  RefreshView();
  int64_t until = h.clock->MonotonicMs() + int64_t{seconds} * 1000;
  // The clock is read again after each wait, so a wait that ends early is resumed for the
  // remainder only.
  for (int64_t now = h.clock->MonotonicMs(); now < until; now = h.clock->MonotonicMs())
    h.clock->Wait({}, static_cast<int>(until - now));
}

void ReleaseTimeSlice() { sched_yield(); }

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

namespace {

// Random bits drawn a buffer at a time: a closing takes one value per item,
// and one system call per value is most of what it costs. A child of fork()
// starts with none, so parent and child never hand out the same values.
struct RandomPool {
  uint64_t values[32] = {};  // 256 bytes: never cut short by a signal
  std::size_t left = 0;
};
RandomPool& Pool() {
  static RandomPool pool;
  static const bool forgetOnFork = [] {
    ::pthread_atfork(nullptr, nullptr, [] { Pool().left = 0; });
    return true;
  }();
  (void)forgetOnFork;
  return pool;
}

}  // namespace

// Without the random source (a very old kernel), the time in nanoseconds and
// the process number, which no two closings on one machine share.
uint64_t RandomBits() {
  RandomPool& pool = Pool();
  if (pool.left == 0 &&
      ::getrandom(pool.values, sizeof pool.values, 0) == static_cast<ssize_t>(sizeof pool.values))
    pool.left = std::size(pool.values);
  if (pool.left > 0) return pool.values[--pool.left];
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec)) ^
         (static_cast<uint64_t>(::getpid()) << 40);
}

std::string DosName(const std::string& name) {
  std::string s = name.substr(0, name.find('\0'));
  if (s.size() > 79) s.resize(79);
  return s;
}

int16_t FileMissing(const std::string& name) {
  std::string n = DosName(name);
  if (n.empty()) return -1;
  struct stat st{};
  return Ops().fstatat(AT_FDCWD, ResolveDosName(n).c_str(), &st, 0) == 0 ? 0 : -1;
}

int16_t FileExists(const std::string& name) {
  std::string n = DosName(name);
  if (n.empty()) return 0;
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
  Fd fd(Ops().open(ResolveDosName(n).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0));
  if (!fd) return 0;
  // DOS cannot open a directory as a file.
  const auto facts = FactsOf(fd.get());
  return facts && !facts->directory ? -1 : 0;
}

namespace {
// Whether the directory part of a path is missing (DOS: path not found).
bool DirectoryMissing(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  struct stat st{};
  return Ops().fstatat(AT_FDCWD, path.substr(0, slash).c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode);
}
}  // namespace

void DeleteFile(const std::string& name, int16_t& result) {
  std::string n = DosName(name);
  if (n.empty()) {
    result = 2;
    return;
  }
  if (Ops().unlink(ResolveDosName(n).c_str()) == 0) {
    result = 0;
    return;
  }
  switch (errno) {
    // ENOENT covers both a missing file and a missing directory, so the parent is checked to tell
    // 2 from 3. Resolving changes only the last component, so the unresolved name has the same
    // parent.
    case ENOENT: result = DirectoryMissing(n) ? 3 : 2; break;
    case ENOTDIR: result = 3; break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY: result = 5; break;
    default: result = 19 + 12; break;  // general failure
  }
}

std::vector<std::string> DosNameMatches(const std::string& path) {
  struct stat st{};
  if (path.empty() || Ops().fstatat(AT_FDCWD, path.c_str(), &st, 0) == 0) return {path};
  std::string::size_type slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::vector<std::string> found;
  ListDirectory(dir, [&](const char* name) {
    if (strcasecmp(name, base.c_str()) == 0)
      found.push_back(slash == std::string::npos ? name : path.substr(0, slash + 1) + name);
  });
  std::sort(found.begin(), found.end());
  return found;
}

std::string ResolveDosName(const std::string& path) {
  std::vector<std::string> found = DosNameMatches(path);
  // With two candidates, such as "a.dat" and "A.dat" for "A.DAT", neither is picked: the path
  // stays as given, so an open or unlink fails instead of hitting an arbitrary file.
  return found.size() == 1 ? found.front() : path;
}

}  // namespace lotmara
