#include "auction/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "auction/say.h"
#include "system/door_error.h"
#include "system/file_ops.h"
#include "system/host.h"
#include "system/regular_file.h"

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
    if (errno == EBADF) errno = EACCES;  // a write lock on a lock file this user may only read
    ThrowErrno(location, name);
  }
}

void OpenLockFile(LockState& s) {
  if (s.fd >= 0 && s.owner == ::getpid()) return;
  // A descriptor inherited over fork shares its locks with the parent: this
  // process needs its own (rule 6). Closing the inherited copy leaves the
  // parent's locks alone.
  if (s.fd >= 0) Ops().close(s.fd);
  s.fd = -1;
  s.fd = OpenRegularFile(kLockFileName, O_RDWR | O_CREAT, 0660, kLocLockOpen, Ops().open);
  // A directory the door may only read still gets shared locks for browsing.
  if (s.fd < 0 && (errno == EACCES || errno == EROFS)) {
    const int refused = errno;
    s.fd = OpenRegularFile(kLockFileName, O_RDONLY, 0, kLocLockOpen, Ops().open);
    if (s.fd < 0 && errno == ENOENT) errno = refused;  // the directory may not create it
  }
  if (s.fd < 0) ThrowErrno(kLocLockOpen, kLockFileName);
  s.owner = ::getpid();
}

// Whether the lock file open here is the one at the path now.
bool LockFileIsCurrent(const LockState& s) {
  struct stat open {}, now {};
  return ::fstat(s.fd, &open) == 0 && ::stat(kLockFileName, &now) == 0 &&
         open.st_ino == now.st_ino && open.st_dev == now.st_dev;
}

// The process holding a lock that conflicts with type, as the system reports
// it; 0 when it does not say.
pid_t Holder(const LockState& s, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  if (::fcntl(s.fd, s.ofd ? F_OFD_GETLK : F_GETLK, &fl) != 0) return 0;
  return fl.l_type != F_UNLCK && fl.l_pid > 0 ? fl.l_pid : 0;
}

// Whether fd is on a FUSE file system (GlusterFS among others). A blocked
// lock request there may outlast the clock's timer (the file system need not
// answer the interrupt), and one queued behind a machine that is then lost
// may never be granted: waits there are tries with short pauses.
bool OnFuse(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == 0x65735546;
}

// Rule (5): one try, then blocking requests that the clock's timer ends at
// the notice and at the give-up.
void Take(LockState& s, LockMode mode) {
  const short type = mode == LockMode::kExclusive ? F_WRLCK : F_RDLCK;
  if (SetWholeFileLock(s.fd, type, s.ofd, kLocLockTake, kLockFileName)) return;
  Clock& clock = *TheHost().clock;
  const bool tries = OnFuse(s.fd);
  const int64_t start = clock.MonotonicMs();
  bool told = false;
  for (;;) {
    const int64_t waited = clock.MonotonicMs() - start;
    if (waited >= kLockGiveUpMs) throw AuctionBusy(Holder(s, type));
    if (waited >= kLockNoticeMs && !told) {
      told = true;
      if (Notice()) Notice()();
      continue;
    }
    if (tries) {
      if (SetWholeFileLock(s.fd, type, s.ofd, kLocLockTake, kLockFileName)) return;
      clock.Wait({}, 5);
      continue;
    }
    const int64_t until = told ? kLockGiveUpMs : kLockNoticeMs;
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    if (clock.LockWithin(s.fd, s.ofd ? F_OFD_SETLKW : F_SETLKW, fl,
                         static_cast<int>(until - waited)) == 0)
      return;
    if (errno == ETIMEDOUT || errno == EINTR) continue;
    if (s.ofd && errno == EINVAL) {
      s.ofd = false;  // no OFD locks on this kernel or file system
      continue;
    }
    ThrowErrno(kLocLockWait, kLockFileName);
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
    Ops().close(s.fd);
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
    Ops().close(s.fd);
    s.fd = -1;
  }
}

AuctionBusy::AuctionBusy(pid_t holder)
    : DoorError(kErrDeviceUnavailable, kLocLockWait, kLockFileName),
      holder_(holder),
      detail_(std::string(kLockFileName) + ": not had within " +
              std::to_string(kLockGiveUpMs / 1000) + " seconds; " +
              (holder > 0 ? "held by process " + std::to_string(holder)
                          : std::string("the system does not name the holder"))) {}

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
