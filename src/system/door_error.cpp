/*
 * Turns errno values into door codes and throws them as DoorError; ThrowErrno maps the code and
 * uses the constructor that takes a detail.
 */
#include "system/door_error.h"

#include <cerrno>
#include <cstring>

namespace lotmara {

// The base message is built before file is moved into file_, so the name is still there to read.
// Code 53 on a.dat gives "door error 53 on a.dat"; an empty file leaves the last part out.
DoorError::DoorError(int code, int location, std::string file, std::source_location where)
    : std::runtime_error("door error " + std::to_string(code) + (file.empty() ? "" : " on " + file)),
      code_(code), location_(location), file_(std::move(file)), where_(where) {}

DoorError::DoorError(int code, int location, std::string file, std::string detail,
                     std::source_location where)
    : DoorError(code, location, std::move(file), where) {
  detail_ = std::move(detail);
}

int DoorCodeForErrno(int err) {
  switch (err) {
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrDiskFull;
    case EACCES:
    case EPERM:
    case EROFS: return kErrPermission;
    case ENOMEM: return kErrOutOfMemory;
    case EOVERFLOW:
    case ERANGE: return kErrOverflow;
    case ENXIO:
    case ENODEV:
    case EBUSY: return kErrDeviceUnavailable;
    case EBADF: return kErrBadFileNumber;
    case ENAMETOOLONG:
    case EINVAL: return kErrBadFileName;
    case EISDIR: return kErrPathAccess;
    default: return kErrDeviceIo;
  }
}

void ThrowErrno(int location, const std::string& file, std::source_location where) {
  // Copied first, because building the strings for the throw may change errno.
  const int err = errno;
  throw DoorError(DoorCodeForErrno(err), location, file, std::strerror(err), where);
}

}  // namespace lotmara
