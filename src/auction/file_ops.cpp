/*
 * Sends file calls through a replaceable table of function pointers. kSystem stays constant, while
 * Ops() hands out a writable copy, so a replaced entry takes effect at the next call made through
 * it.
 */
#include "auction/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace lotmara {

namespace {

// The system's open is variadic, so its address doesn't fit the table's three-argument pointer.
int SysOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t SysRead(int fd, void* buf, std::size_t size) { return ::read(fd, buf, size); }
ssize_t SysWrite(int fd, const void* buf, std::size_t size) { return ::write(fd, buf, size); }
ssize_t SysPread(int fd, void* buf, std::size_t size, off_t at) { return ::pread(fd, buf, size, at); }
ssize_t SysPwrite(int fd, const void* buf, std::size_t size, off_t at) {
  return ::pwrite(fd, buf, size, at);
}
// Follows a link in from, so that an unnamed file can be linked through
// /proc/self/fd.
int SysLink(const char* from, const char* to) {
  return ::linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}

// Entries are matched by position and must keep the order of the members of FileOps.
const FileOps kSystem = {SysOpen,    ::close,     SysRead,  SysWrite,  SysPread,   SysPwrite,
                         ::fsync,    ::fdatasync, ::syncfs, ::rename,  ::unlink,   ::ftruncate,
                         SysLink};

}  // namespace

// Takes the errno as an argument, so a caller can save it before cleanup calls overwrite it.
WriteFailure::WriteFailure(int err, int location, const std::string& file,
                           std::source_location where)
    : DoorError(DoorCodeForErrno(err), location, file, where),
      err_(err),
      detail_(file + ": " + std::strerror(err)) {}

FileOps& Ops() {
  static FileOps ops = kSystem;
  return ops;
}

const FileOps& SystemFileOps() { return kSystem; }

}  // namespace lotmara
