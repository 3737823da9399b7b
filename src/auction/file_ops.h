// The system calls of the item file and the message files, through a table
// that tests replace to fail a chosen call with a chosen errno.
#pragma once

#include <sys/types.h>

#include <cstddef>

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

// The calls in use; SystemFileOps() unless a test installed others.
FileOps& Ops();
// The real system calls.
const FileOps& SystemFileOps();

}  // namespace lotmara
