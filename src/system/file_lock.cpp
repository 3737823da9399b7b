#include "system/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "system/clock.h"
#include "system/file_ops.h"
#include "system/files.h"
#include "system/regular_file.h"

namespace lotmara {

namespace {

struct flock WholeFile(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;  // start 0, length 0: the whole file, however long
  return fl;
}

short TypeFor(FileLock::Mode mode) { return mode == FileLock::Mode::kExclusive ? F_WRLCK : F_RDLCK; }

// Sets (or, with F_UNLCK, clears) a lock on the whole of fd without waiting.
LockResult SetNow(int fd, short type, bool& ofd) {
  for (;;) {
    struct flock fl = WholeFile(type);
    if (Ops().fcntlLock(fd, ofd ? F_OFD_SETLK : F_SETLK, &fl) == 0) return LockResult::kSet;
    if (errno == EINTR) continue;
    if (ofd && errno == EINVAL) {
      ofd = false;  // no OFD locks on this kernel or file system
      continue;
    }
    if (errno == EAGAIN || errno == EACCES) return LockResult::kBusy;
    if (errno == EBADF) errno = EACCES;  // a write lock on a file this user may only read
    return LockResult::kFailed;
  }
}

}  // namespace

LockResult FileLock::Try(Mode mode) { return SetNow(fd_, TypeFor(mode), ofd_); }

LockResult FileLock::Within(Clock& clock, Mode mode, int ms) {
  struct flock fl = WholeFile(TypeFor(mode));
  if (clock.LockWithin(fd_, ofd_ ? F_OFD_SETLKW : F_SETLKW, fl, ms) == 0) return LockResult::kSet;
  if (errno == ETIMEDOUT || errno == EINTR) return LockResult::kBusy;
  if (ofd_ && errno == EINVAL) {
    ofd_ = false;  // no OFD locks on this kernel or file system
    return LockResult::kBusy;
  }
  return LockResult::kFailed;
}

bool FileLock::Release() const {
  bool ofd = ofd_;
  return SetNow(fd_, F_UNLCK, ofd) != LockResult::kFailed;
}

pid_t FileLock::Holder(Mode mode) const {
  struct flock fl = WholeFile(TypeFor(mode));
  if (Ops().fcntlLock(fd_, ofd_ ? F_OFD_GETLK : F_GETLK, &fl) != 0) return 0;
  return fl.l_type != F_UNLCK && fl.l_pid > 0 ? fl.l_pid : 0;
}

Fd OpenLockFile(const std::string& path, int location) {
  int fd = OpenRegularFile(path, O_RDWR | O_CREAT, 0660, location, Ops().open);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    const int refused = errno;
    fd = OpenRegularFile(path, O_RDONLY, 0, location, Ops().open);
    if (fd < 0 && errno == ENOENT) errno = refused;  // the directory may not create it
  }
  return Fd(fd);
}

bool OnFuse(int fd) { return FileSystemOf(fd) == FileSystemKind::kFuse; }

pid_t ThisProcess() { return ::getpid(); }

}  // namespace lotmara
