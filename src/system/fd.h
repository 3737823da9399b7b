// The one owner of an open file descriptor in the door. Its close goes through
// the file-call table, so that a test can fail or record it like any other
// call on the door's files.
#pragma once

#include <utility>

#include "system/file_ops.h"

namespace lotmara {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes now and reports how the close went: false (errno set) when it
  // failed, which for a file just written means its data may not be on disk.
  bool Close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || Ops().close(fd) == 0;
  }
  // Closes what it held (a failed close ignored) and takes fd.
  void Reset(int fd = -1) {
    if (fd_ >= 0) Ops().close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace lotmara
