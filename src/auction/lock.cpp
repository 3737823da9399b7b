#include "auction/lock.h"

#include "auction/say.h"
#include "auction/settings.h"
#include "records/process_state.h"
#include "system/door_error.h"
#include "system/fd.h"
#include "system/file_lock.h"
#include "system/files.h"
#include "system/host.h"
#include "system/line.h"
#include "system/serial.h"

namespace lotmara {

namespace {

enum Location : int {
  kLocLockOpen = 1130,
  kLocLockTake = 1131,
  kLocLockWait = 1132,
  kLocLockOrder = 1133,
};

struct LockState {
  Fd file;
  FileLock lock;     // on file, and the kind of lock learnt there
  pid_t owner = -1;  // the process that opened file (rule 6)
  int depth = 0;
  unsigned long holds = 0;  // outermost takings so far
  LockMode mode = LockMode::kShared;
};

// The lock's part of the process state. The lock file stays open as long as
// the state: until the process ends, or the test that made the state.
struct LockPart {
  LockState state;
  bool off = false;  // the audit that shows what the lock prevents
  LockNotice notice = [] { Say(kLockWaitNotice, 12); };
};

LockState& State() { return ProcessPart<LockPart>().state; }
bool& LockOff() { return ProcessPart<LockPart>().off; }
LockNotice& Notice() { return ProcessPart<LockPart>().notice; }

FileLock::Mode ModeOf(LockMode mode) {
  return mode == LockMode::kExclusive ? FileLock::Mode::kExclusive : FileLock::Mode::kShared;
}

// One try for the lock in mode: true once held, false while another node
// holds a conflicting one.
bool TryTake(FileLock& lock, LockMode mode, const char* name) {
  switch (lock.Try(ModeOf(mode))) {
    case LockResult::kSet: return true;
    case LockResult::kBusy: return false;
    case LockResult::kFailed: break;
  }
  ThrowErrno(kLocLockTake, name);
}

void OpenOwnLockFile(LockState& s) {
  if (s.file && s.owner == ThisProcess()) return;
  // A descriptor inherited over fork shares its locks with the parent: this
  // process needs its own (rule 6). Closing the inherited copy leaves the
  // parent's locks alone.
  s.file.Reset();
  s.file = OpenLockFile(kLockFileName, kLocLockOpen);
  if (!s.file) ThrowErrno(kLocLockOpen, kLockFileName);
  s.lock.Attach(s.file.get());
  s.owner = ThisProcess();
}

// Rule (5): one try, then blocking requests that the clock's timer ends at
// the notice and at the give-up. On FUSE the waits are tries with short
// pauses instead (see OnFuse).
void Take(LockState& s, LockMode mode) {
  if (TryTake(s.lock, mode, kLockFileName)) return;
  Clock& clock = *TheHost().clock;
  bool tries = OnFuse(s.file.get());
  const int64_t start = clock.MonotonicMs();
  const int64_t giveUp = LockGiveUpMs();
  bool told = false;
  for (;;) {
    const int64_t waited = clock.MonotonicMs() - start;
    if (waited >= giveUp) throw AuctionBusy(s.lock.Holder(ModeOf(mode)));
    if (waited >= kLockNoticeMs && !told) {
      told = true;
      if (Notice()) Notice()();
      continue;
    }
    if (tries) {
      if (TryTake(s.lock, mode, kLockFileName)) return;
      clock.Wait({}, 5);
      continue;
    }
    const int64_t until = told ? giveUp : kLockNoticeMs;
    switch (s.lock.Within(clock, ModeOf(mode), static_cast<int>(until - waited))) {
      case LockResult::kSet: return;
      case LockResult::kBusy:
        if (HangupSignalled()) {
          // The session is to end: the line's carrier-lost handler ends it
          // now, holding nothing. Without one (no line yet) the wait goes on
          // in tries, as the blocking request would return at once.
          SerialCharWaiting();
          tries = true;
        }
        continue;
      case LockResult::kFailed: ThrowErrno(kLocLockWait, kLockFileName);
    }
  }
}

}  // namespace

int LockGiveUpMs() {
  const std::optional<int> seconds = Settings().lockWaitSeconds;
  return seconds ? *seconds * 1000 : kLockGiveUpMs;
}

AuctionLock::AuctionLock(LockMode mode) {
  LockState& s = State();
  if (s.depth > 0 && s.owner == ThisProcess()) {
    // Rule (4): nesting is free, upgrading is a fault of the caller.
    if (mode == LockMode::kExclusive && s.mode == LockMode::kShared)
      throw DoorError(kErrBadFileNumber, kLocLockOrder, kLockFileName);
    ++s.depth;
    return;
  }
  s.depth = 0;  // a forked child holds nothing of its parent's
  if (LockOff()) s.owner = ThisProcess();
  while (!LockOff()) {
    OpenOwnLockFile(s);
    Take(s, mode);
    if (StillAt(s.file.get(), kLockFileName)) break;
    // The file was removed or replaced (a sysop's cleanup, another
    // directory): a lock on it excludes nobody. Start again on the file now
    // at the path.
    s.file.Reset();
  }
  s.mode = mode;
  s.depth = 1;
  ++s.holds;
}

AuctionLock::~AuctionLock() {
  LockState& s = State();
  if (--s.depth > 0 || LockOff()) return;
  // Unlocking cannot fail on a valid descriptor; closing drops the lock anyway.
  if (!s.lock.Release()) s.file.Reset();
}

AuctionBusy::AuctionBusy(pid_t holder)
    : DoorError(kErrDeviceUnavailable, kLocLockWait, kLockFileName),
      holder_(holder),
      detail_(std::string(kLockFileName) + ": not had within " +
              std::to_string(LockGiveUpMs() / 1000) + " seconds; " +
              (holder > 0 ? "held by process " + std::to_string(holder)
                          : std::string("the system does not name the holder"))) {}

bool HoldsAuctionLock(LockMode mode) {
  const LockState& s = State();
  if (s.depth == 0 || s.owner != ThisProcess()) return false;
  return mode == LockMode::kShared || s.mode == LockMode::kExclusive;
}

unsigned long AuctionLockHold() {
  const LockState& s = State();
  return s.depth > 0 && s.owner == ThisProcess() ? s.holds : 0;
}

void SetAuctionLockOff(bool off) { LockOff() = off; }

void SetLockNotice(LockNotice notice) { Notice() = std::move(notice); }

bool TryLockWholeFile(int fd) {
  FileLock claim = State().lock;  // the kind of lock learnt on the lock file
  claim.Attach(fd);
  return TryTake(claim, LockMode::kExclusive, "");
}

}  // namespace lotmara
