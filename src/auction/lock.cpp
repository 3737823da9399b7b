#include "auction/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "auction/say.h"
#include "system/door_error.h"

namespace lotmara {

namespace {

enum Location : int {
  kLocLockOpen = 1130,
  kLocLockTake = 1131,
  kLocLockWait = 1132,
  kLocLockOrder = 1133,
};

struct LockState {
  int fd = -1;
  pid_t owner = -1;  // the process that opened fd (rule 6)
  int depth = 0;
  unsigned long holds = 0;  // outermost takings so far
  LockMode mode = LockMode::kShared;
  bool ofd = true;  // open-file-description locks work here
};

LockState& State() {
  static LockState state;
  return state;
}

bool& LockOff() {
  static bool off = false;
  return off;
}

LockNotice& Notice() {
  static LockNotice notice = [] { Say(kLockWaitNotice, 12); };
  return notice;
}

// Sets (or, with F_UNLCK, clears) a lock on the whole of fd without waiting;
// false when another process holds a conflicting one.
bool SetWholeFileLock(int fd, short type, bool& ofd, int location, const char* name) {
  for (;;) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    if (ofd && errno == EINVAL) {
      ofd = false;  // no OFD locks on this kernel or file system
      continue;
    }
    if (errno == EAGAIN || errno == EACCES) return false;
    ThrowErrno(location, name);
  }
}

void OpenLockFile(LockState& s) {
  if (s.fd >= 0 && s.owner == ::getpid()) return;
  // A descriptor inherited over fork shares its locks with the parent: this
  // process needs its own (rule 6). Closing the inherited copy leaves the
  // parent's locks alone.
  if (s.fd >= 0) ::close(s.fd);
  s.fd = ::open(kLockFileName, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // A directory the door may only read still gets shared locks for browsing.
  if (s.fd < 0 && (errno == EACCES || errno == EROFS))
    s.fd = ::open(kLockFileName, O_RDONLY | O_CLOEXEC);
  if (s.fd < 0) ThrowErrno(kLocLockOpen, kLockFileName);
  s.owner = ::getpid();
}

// Whether the lock file open here is the one at the path now.
bool LockFileIsCurrent(const LockState& s) {
  struct stat open {}, now {};
  return ::fstat(s.fd, &open) == 0 && ::stat(kLockFileName, &now) == 0 &&
         open.st_ino == now.st_ino && open.st_dev == now.st_dev;
}

// Rule (5): try, sleep a little longer each time, tell the caller once.
void Take(LockState& s, LockMode mode) {
  const short type = mode == LockMode::kExclusive ? F_WRLCK : F_RDLCK;
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  auto pause = std::chrono::microseconds(200);
  while (!SetWholeFileLock(s.fd, type, s.ofd, kLocLockTake, kLockFileName)) {
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start).count();
    if (waited >= kLockGiveUpMs) throw DoorError(kErrDeviceUnavailable, kLocLockWait, kLockFileName);
    if (waited >= kLockNoticeMs && !told) {
      told = true;
      if (Notice()) Notice()();
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

}  // namespace

AuctionLock::AuctionLock(LockMode mode) {
  LockState& s = State();
  if (s.depth > 0 && s.owner == ::getpid()) {
    // Rule (4): nesting is free, upgrading is a fault of the caller.
    if (mode == LockMode::kExclusive && s.mode == LockMode::kShared)
      throw DoorError(kErrBadFileNumber, kLocLockOrder, kLockFileName);
    ++s.depth;
    return;
  }
  s.depth = 0;  // a forked child holds nothing of its parent's
  if (LockOff()) s.owner = ::getpid();
  while (!LockOff()) {
    OpenLockFile(s);
    Take(s, mode);
    if (LockFileIsCurrent(s)) break;
    // The file was removed or replaced (a sysop's cleanup, another
    // directory): a lock on it excludes nobody. Start again on the file now
    // at the path.
    ::close(s.fd);
    s.fd = -1;
  }
  s.mode = mode;
  s.depth = 1;
  ++s.holds;
}

AuctionLock::~AuctionLock() {
  LockState& s = State();
  if (--s.depth > 0 || LockOff()) return;
  bool ofd = s.ofd;
  try {
    SetWholeFileLock(s.fd, F_UNLCK, ofd, kLocLockTake, kLockFileName);
  } catch (const DoorError&) {
    // Unlocking cannot fail on a valid descriptor; closing drops the lock anyway.
    ::close(s.fd);
    s.fd = -1;
  }
}

bool HoldsAuctionLock(LockMode mode) {
  const LockState& s = State();
  if (s.depth == 0 || s.owner != ::getpid()) return false;
  return mode == LockMode::kShared || s.mode == LockMode::kExclusive;
}

unsigned long AuctionLockHold() {
  const LockState& s = State();
  return s.depth > 0 && s.owner == ::getpid() ? s.holds : 0;
}

void SetAuctionLockOff(bool off) { LockOff() = off; }

void SetLockNotice(LockNotice notice) { Notice() = std::move(notice); }

bool TryLockWholeFile(int fd) {
  bool ofd = State().ofd;
  return SetWholeFileLock(fd, F_WRLCK, ofd, kLocLockTake, "");
}

}  // namespace lotmara
