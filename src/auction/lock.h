// Locking of the door's shared files among the nodes of a multi-line BBS.
//
// Every node runs its own door process in the same directory, often on a
// network file system. They share "auction.dat", the message files and
// "auction.$$$", and they agree through record locks on "auction.lck":
//
// (1) Every read of the item file (its length, a record) holds the shared
//     lock; every write, append and compaction holds the exclusive lock, and
//     so does every creation of a message file (numbering it included).
// (2) A record that is written back is read again under the exclusive lock
//     and found by its identity (ItemIdentity) when it has moved; nothing is
//     written when it is gone or changed beyond what the write allows.
// (3) A lock is never held while the door waits for the caller: it is taken
//     and released inside one call of the item-file module or the message
//     code, never across PromptAndRead, PressEnter or any other prompt.
// (4) There is one lock, and a node holding it never asks for it again in a
//     stronger mode (a shared holder never upgrades). Nested requests under
//     the exclusive lock, or for the shared lock under either, are free.
// (5) Waits are bounded and block in the kernel: the lock is requested with
//     a blocking request that the clock's timer ends (Clock::LockWithin), so
//     a waiting node gets it the moment it is free; after kLockNoticeMs the
//     caller is told once that another node is updating the auction; after
//     LockGiveUpMs() the wait ends in AuctionBusy, naming the holder where the
//     system tells it. No wait can deadlock, since by (3) and (4) a waiting
//     node holds nothing.
// (6) The locks are open-file-description locks where the kernel has them
//     (closing another descriptor of the file does not drop them), plain
//     record locks otherwise; the lock file is never closed while locked,
//     a forked process opens its own, and a lock is only good once the file
//     it was taken on is still the one at the path (else it is taken anew).
// (7) A message being shown is claimed by an exclusive record lock on the
//     message file itself, taken without waiting: a node that cannot take it
//     passes the message over (another node is showing it). The claim is
//     checked to still name the file it locked, is held across the caller's
//     PressEnter (it delays nobody, since nobody waits for it) and ends with
//     the file's deletion. A crash ends the claim with the process, and the
//     message is shown again later: repeated, never lost.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "system/door_error.h"

namespace lotmara {

inline constexpr const char* kLockFileName = "auction.lck";
inline constexpr int kLockNoticeMs = 2000;
inline constexpr int kLockGiveUpMs = 60000;  // unless lock-wait-seconds says otherwise
inline constexpr const char* kLockWaitNotice =
    "Please wait, another node is updating the auction...";

enum class LockMode { kShared, kExclusive };

// Holds the auction lock in mode for its lifetime (rules 1, 4, 5).
class AuctionLock {
 public:
  explicit AuctionLock(LockMode mode);
  ~AuctionLock();
  AuctionLock(const AuctionLock&) = delete;
  AuctionLock& operator=(const AuctionLock&) = delete;
};

// How long a node waits for the lock before it gives up: the sysop's
// lock-wait-seconds, kLockGiveUpMs while that is unset.
int LockGiveUpMs();

// The lock was not had within LockGiveUpMs(). holder() is the process that
// holds it as the system reports it, or 0 when the system does not say (an
// open-file-description lock has no process). what() is the error log's line.
class AuctionBusy : public DoorError {
 public:
  explicit AuctionBusy(pid_t holder);
  pid_t holder() const { return holder_; }
  const char* what() const noexcept override { return detail_.c_str(); }

 private:
  pid_t holder_;
  std::string detail_;
};

// Whether this process holds the auction lock in at least mode.
bool HoldsAuctionLock(LockMode mode);

// What a waiting node shows its caller once per wait (rule 5); by default
// kLockWaitNotice in colour 12 on the door's output. Tests replace it.
using LockNotice = std::function<void()>;
void SetLockNotice(LockNotice notice);

// Which hold of the auction lock this process is in: a number that grows with
// every outermost taking of the lock, 0 while the lock is not held. What was
// learnt about the shared files under one hold stays true until it ends.
unsigned long AuctionLockHold();

// With off, AuctionLock keeps its bookkeeping but takes no lock: only the
// audit that shows what the lock prevents turns it off.
void SetAuctionLockOff(bool off);

// Tries an exclusive lock on the whole of fd without waiting (rule 7).
bool TryLockWholeFile(int fd);

}  // namespace lotmara
