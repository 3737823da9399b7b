/*
 * Opens files by name and keeps a descriptor only if it turns out to be a regular file, or a
 * directory where the flags ask for one. The type is checked on the open descriptor, so replacing
 * the name afterwards cannot change what was checked. The name itself is examined only to explain
 * a failed open. Something of the wrong kind is thrown as NotARegularFile, while other failures
 * return -1 with errno.
 */
#include "system/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "system/file_ops.h"

namespace lotmara {

namespace {

std::string KindOf(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a file";
}

}  // namespace

int StatWithoutTimes(int dirfd, const char* path, int flags, struct stat* st) {
  struct statx sx {};
  if (Ops().statx(dirfd, path, flags, STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_NLINK | STATX_UID | STATX_GID,
              &sx) != 0) {
    // Only a missing system call leads to the fallback; other errors go to the caller with errno
    // intact.
    if (errno != ENOSYS) return -1;
    return Ops().fstatat(dirfd, path, st, flags);  // a kernel without statx
  }
  *st = {};
  st->st_mode = sx.stx_mode;
  st->st_size = static_cast<off_t>(sx.stx_size);
  st->st_ino = sx.stx_ino;
  st->st_nlink = sx.stx_nlink;
  st->st_uid = sx.stx_uid;
  st->st_gid = sx.stx_gid;
  st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  return 0;
}

// The empty path with AT_EMPTY_PATH makes the call describe fd itself.
int StatWithoutTimes(int fd, struct stat* st) { return StatWithoutTimes(fd, "", AT_EMPTY_PATH, st); }

std::string WhatIsAt(const std::string& path) {
  struct stat st {};
  // Any failed lookup gives the empty string too, so empty does not prove that a regular file
  // exists.
  if (StatWithoutTimes(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, &st) != 0) return "";
  return KindOf(st.st_mode);
}

NotARegularFile::NotARegularFile(const std::string& file, const std::string& kind, int location,
                                 std::source_location where)
    : DoorError(kErrPathAccess, location, file, where),
      kind_(kind),
      detail_(file + " is " + kind + ", not a regular file") {}

int OpenRegularFile(const std::string& path, int flags, mode_t mode, int location,
                    OpenCall openCall) {
  if (openCall == nullptr) openCall = Ops().open;
  int fd;
  do fd = openCall(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A link (ELOOP), a directory opened for writing (EISDIR), a FIFO without
    // a reader or a socket (ENXIO): say what stands there.
    const int err = errno;
    if (err == ELOOP || err == EISDIR || err == ENXIO || err == ENOTDIR || err == EOPNOTSUPP) {
      const std::string kind = WhatIsAt(path);
      // With O_DIRECTORY, a regular file fails with ENOTDIR but has an empty kind, so the caller
      // gets -1 and that errno.
      if (!kind.empty() && !((flags & O_DIRECTORY) && kind == "a directory"))
        throw NotARegularFile(path, kind, location);
    }
    errno = err;
    return -1;
  }
  struct stat st {};
  if (StatWithoutTimes(fd, &st) != 0) {
    const int err = errno;
    Ops().close(fd);
    errno = err;
    return -1;
  }
  // Needed even after a successful open: a FIFO opened for reading with O_NONBLOCK succeeds at
  // once.
  const bool wanted = S_ISREG(st.st_mode) || ((flags & O_DIRECTORY) && S_ISDIR(st.st_mode));
  if (!wanted) {
    Ops().close(fd);
    throw NotARegularFile(path, KindOf(st.st_mode), location);
  }
  // O_NONBLOCK stays: it changes nothing for a regular file but for a lease
  // another process holds, where it fails instead of waiting.
  return fd;
}

}  // namespace lotmara
