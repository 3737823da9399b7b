// The door's one exception type for unexpected failures, and the program's end.
#pragma once

#include <cstdint>
#include <source_location>
#include <stdexcept>
#include <string>

namespace lotmara {

// Door error codes used by the host layer (the error log's table holds the texts).
enum DoorCode : int {
  kErrOverflow = 6,
  kErrOutOfMemory = 7,
  kErrBadFileNumber = 52,
  kErrFileNotFound = 53,
  kErrDeviceIo = 57,
  kErrDiskFull = 61,
  kErrInputPastEnd = 62,
  kErrBadRecordNumber = 63,
  kErrBadFileName = 64,
  kErrDeviceUnavailable = 68,
  kErrPermission = 70,
  kErrPathAccess = 75,
  kErrPathNotFound = 76,
};

// An unexpected failure: the door code, the location number shown in the error
// report, the file it concerned and where in our code it began. Only the error
// traps catch it.
class DoorError : public std::runtime_error {
 public:
  DoorError(int code, int location, std::string file,
            std::source_location where = std::source_location::current());
  // The same with what was wrong with the file (or the system's reason), for
  // the error screen and log.
  DoorError(int code, int location, std::string file, std::string detail,
            std::source_location where = std::source_location::current());
  int code() const { return code_; }
  int location() const { return location_; }
  const std::string& file() const { return file_; }
  const std::string& detail() const { return detail_; }
  const std::source_location& where() const { return where_; }

 private:
  int code_;
  int location_;
  std::string file_;
  std::string detail_;
  std::source_location where_;
};

// The door code for a system errno value (ENOENT 53, ENOSPC 61, EACCES 70, ...).
int DoorCodeForErrno(int err);

// Throws a DoorError for the current errno, the system's reason its detail.
[[noreturn]] void ThrowErrno(int location, const std::string& file,
                             std::source_location where = std::source_location::current());

// Thrown to end the program normally: main catches it, shuts the view and the
// line down and exits with code (0 but for a session that could not go on).
// Never caught anywhere else.
struct ProgramExit {
  int code = 0;
};
[[noreturn]] inline void EndProgram(int code = 0) { throw ProgramExit{code}; }

}  // namespace lotmara
