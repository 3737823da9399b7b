// The system calls of the door's files (the item file, the messages and
// notices, the history, the lock file, the rewritten drop file), through a
// table that tests replace to fail a chosen call with a chosen errno, and
// that can record every call in order.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>

#include <cstddef>
#include <source_location>
#include <string>
#include <vector>

#include "system/door_error.h"

namespace lotmara {

// Every call that changes, syncs, looks at, locks or lists one of the door's
// files. The entries behave as the system calls of the same names.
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
  int (*mkostemp)(char* pattern, int flags);
  int (*fchmod)(int fd, mode_t mode);
  // stat, lstat and fstat (AT_EMPTY_PATH) in one.
  int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
  int (*statx)(int dirfd, const char* path, int flags, unsigned mask, struct statx* sx);
  int (*fstatfs)(int fd, struct statfs* fs);
  // fcntl's lock requests only: F_SETLK, F_SETLKW, F_GETLK and their OFD forms.
  int (*fcntlLock)(int fd, int cmd, struct flock* fl);
  DIR* (*opendir)(const char* path);
  dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  // Always allocates the resolved path (resolved is null), to be freed.
  char* (*realpath)(const char* path, char* resolved);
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

// One call made through the table, as it returned.
struct FileCall {
  std::string name;  // "open", "pwrite", "fsync", ... as the entry is named
  std::string path;  // the path, the pattern as filled in, or link's and rename's from
  std::string to;    // rename's and link's target
  int fd = -1;       // the descriptor the call worked on
  int flags = 0;     // open's and mkostemp's flags
  off_t offset = -1; // pwrite's offset
  std::string data;  // the bytes write and pwrite wrote
  long result = 0;   // the call's result (a new descriptor for open and mkostemp)
};

// While alive, every call through Ops() is appended to calls(), in order,
// and then passed on to the calls installed when recording began.
class FileCallRecorder {
 public:
  FileCallRecorder();
  ~FileCallRecorder();
  FileCallRecorder(const FileCallRecorder&) = delete;
  FileCallRecorder& operator=(const FileCallRecorder&) = delete;
  const std::vector<FileCall>& calls() const;
};

}  // namespace lotmara
