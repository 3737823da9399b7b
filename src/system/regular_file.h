// Opening the door's own files in a directory that others may be able to write
// to: never through a symbolic link, never blocking on a FIFO or a device, and
// only when the name is a regular file.
#pragma once

#include <sys/types.h>

#include <source_location>
#include <string>

#include "system/door_error.h"

struct stat;

namespace lotmara {

// fstatat(dirfd, path, st, flags) without reading the file's times: only the
// type, mode, size, device and inode are filled in. A read of a file's times
// makes the kernel stamp its next change with a fine-grained time, so every
// write to a record that was looked at dirties the inode and its sync becomes
// a journal commit (half as long again on ext4). The door never uses the
// times. -1 with errno set when the call fails.
int StatWithoutTimes(int dirfd, const char* path, int flags, struct stat* st);
// The same for the open file fd.
int StatWithoutTimes(int fd, struct stat* st);

// What stands at path when it is not a regular file ("a FIFO", "a directory",
// "a symbolic link", "a socket", "a device"), without following a link; empty
// for a regular file or when nothing is there.
std::string WhatIsAt(const std::string& path);

// A name in the door's directory that is something other than a regular file.
// what() is the line the error log gets.
class NotARegularFile : public DoorError {
 public:
  NotARegularFile(const std::string& file, const std::string& kind, int location,
                  std::source_location where = std::source_location::current());
  const std::string& kind() const { return kind_; }
  const char* what() const noexcept override { return detail_.c_str(); }

 private:
  std::string kind_;
  std::string detail_;
};

using OpenCall = int (*)(const char* path, int flags, mode_t mode);

// Opens path with flags plus O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC through
// openCall (the file-call table's open when none is given), and keeps the descriptor only when it is a regular file (a
// directory too when flags hold O_DIRECTORY). Returns the descriptor; throws
// NotARegularFile when something else stands there; returns -1 with errno set
// when the open failed for another reason.
int OpenRegularFile(const std::string& path, int flags, mode_t mode, int location,
                    OpenCall openCall = nullptr);

}  // namespace lotmara
