// Whole-file locks through which processes sharing a directory agree, often
// over a network file system.
//
// The locks are open-file-description locks where the kernel and the file
// system have them: they belong to the open file, not to the process, and
// closing another descriptor of the file does not drop them. Where those are
// refused, plain record locks are used for that file from then on.
#pragma once

#include <sys/types.h>

#include <string>

#include "system/fd.h"

namespace lotmara {

class Clock;

// How a lock request ended. kFailed leaves the system's reason in errno.
enum class LockResult {
  kSet,     // the lock is held
  kBusy,    // another holds a conflicting lock (or, for a wait, not yet had)
  kFailed,  // the request itself failed
};

// A whole-file lock on one open file, and what was learnt about the kind of
// lock the file's system gives. It does not own the descriptor, which must
// stay open while the lock is held.
class FileLock {
 public:
  enum class Mode { kShared, kExclusive };

  FileLock() = default;
  explicit FileLock(int fd) : fd_(fd) {}
  // Locks another open file from now on, keeping the kind of lock learnt.
  void Attach(int fd) { fd_ = fd; }

  // Sets the lock in mode without waiting.
  LockResult Try(Mode mode);
  // Requests the lock in mode and blocks at most ms in the clock's timed
  // request, so that the lock is had the moment its holder lets go. kBusy
  // when the time passed or a signal came first, or when the kind of lock
  // changed and the request is to be made again.
  LockResult Within(Clock& clock, Mode mode, int ms);
  // Lets go of the lock; false (errno set) when the system refused.
  bool Release() const;
  // The process holding a lock that conflicts with mode, as the system
  // reports it; 0 when it does not say (an open-file-description lock has
  // no process) or nobody holds one.
  pid_t Holder(Mode mode) const;

 private:
  int fd_ = -1;
  bool ofd_ = true;  // open-file-description locks work here
};

// Opens the lock file at path, creating it (0660 less the umask), through the
// file-call table, never through a link and only when it is a regular file.
// In a directory the door may only read, an existing file is opened read-only:
// shared locks still work there. Empty with errno set when it cannot be opened;
// throws NotARegularFile (at location) when something else stands at path.
Fd OpenLockFile(const std::string& path, int location);

// Whether fd is on a FUSE file system (GlusterFS among others). A blocked lock
// request there may outlast the clock's timer (the file system need not
// answer the interrupt), and one queued behind a machine that is then lost may
// never be granted.
bool OnFuse(int fd);

// This process's id: a forked child's differs from its parent's.
pid_t ThisProcess();

}  // namespace lotmara
