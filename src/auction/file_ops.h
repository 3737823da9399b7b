// The system calls of the item file and the message files, through a table
// that tests replace to fail a chosen call with a chosen errno.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <source_location>
#include <string>

#include "system/door_error.h"

namespace lotmara {

// Every call that the item-file module and the message code make on files.
// The entries behave as the system calls of the same names.
struct FileOps {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, std::size_t size);
  ssize_t (*write)(int fd, const void* buf, std::size_t size);
  ssize_t (*pread)(int fd, void* buf, std::size_t size, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buf, std::size_t size, off_t offset);
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  int (*syncfs)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*ftruncate)(int fd, off_t length);
  int (*link)(const char* from, const char* to);  // follows a link in from
};

// A write to one of the door's files that failed (disk full, quota, I/O
// error), with the system's errno. Raised only once the file written is back
// as it was before the write began. what() is the error log's line: the file
// and the system's reason.
class WriteFailure : public DoorError {
 public:
  WriteFailure(int err, int location, const std::string& file,
               std::source_location where = std::source_location::current());
  int err() const { return err_; }
  const char* what() const noexcept override { return detail_.c_str(); }

 private:
  int err_;
  std::string detail_;
};

// The calls in use; SystemFileOps() unless a test installed others.
FileOps& Ops();
// The real system calls.
const FileOps& SystemFileOps();

}  // namespace lotmara
