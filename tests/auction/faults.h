// Fails the Nth call of one kind of the door's file calls with a chosen errno,
// through the file-call table, and counts the calls of each kind.
#pragma once

#include <cerrno>
#include <iterator>

#include "system/file_ops.h"

namespace lotmara::testing {

enum class Call {
  kOpen, kClose, kWrite, kPwrite, kFsync, kFdatasync, kSyncfs, kRename, kUnlink, kLink,
  kFstatat, kStatx, kFstatfs, kFcntlLock, kOpendir, kReaddir, kRealpath,
};
// The calls that open, change or sync a file.
inline constexpr Call kAllCalls[] = {Call::kOpen,   Call::kClose,  Call::kWrite,
                                     Call::kPwrite, Call::kFsync,  Call::kFdatasync,
                                     Call::kSyncfs, Call::kRename, Call::kUnlink,
                                     Call::kLink};
// The calls that look at, lock or list files.
inline constexpr Call kLookupCalls[] = {Call::kFstatat, Call::kStatx,   Call::kFstatfs, Call::kFcntlLock,
                                        Call::kOpendir, Call::kReaddir, Call::kRealpath};
inline constexpr std::size_t kCallKinds = std::size(kAllCalls) + std::size(kLookupCalls);

inline const char* CallName(Call c) {
  static const char* const kNames[] = {"open",    "close",  "write",     "pwrite",  "fsync",
                                       "fdatasync", "syncfs", "rename",  "unlink",  "link",
                                       "fstatat", "statx",  "fstatfs",   "fcntl",   "opendir",
                                       "readdir", "realpath"};
  static_assert(std::size(kNames) == kCallKinds);
  return kNames[static_cast<int>(c)];
}

// While alive, the file calls are counted, and call number nth (from 1) of
// kind call fails with err; nth 0 fails nothing. Syncs may be made free for
// campaigns that kill processes (a killed process loses nothing the kernel
// already holds, so only a machine crash needs them).
class FaultPlan {
 public:
  FaultPlan(Call call, int nth, int err, bool freeSyncs = false) {
    Plan() = {call, nth, err, freeSyncs, {}};
    FileOps& ops = Ops();
    ops.open = [](const char* p, int f, mode_t m) { return Fails(Call::kOpen) ? -1 : SystemFileOps().open(p, f, m); };
    ops.close = [](int fd) {
      if (Fails(Call::kClose)) {
        SystemFileOps().close(fd);  // the descriptor is gone either way
        return -1;
      }
      return SystemFileOps().close(fd);
    };
    ops.write = [](int fd, const void* b, std::size_t n) -> ssize_t { return Fails(Call::kWrite) ? -1 : SystemFileOps().write(fd, b, n); };
    ops.pwrite = [](int fd, const void* b, std::size_t n, off_t at) -> ssize_t { return Fails(Call::kPwrite) ? -1 : SystemFileOps().pwrite(fd, b, n, at); };
    ops.fsync = [](int fd) { return Fails(Call::kFsync) ? -1 : Plan().freeSyncs ? 0 : SystemFileOps().fsync(fd); };
    ops.fdatasync = [](int fd) { return Fails(Call::kFdatasync) ? -1 : Plan().freeSyncs ? 0 : SystemFileOps().fdatasync(fd); };
    ops.syncfs = [](int fd) { return Fails(Call::kSyncfs) ? -1 : Plan().freeSyncs ? 0 : SystemFileOps().syncfs(fd); };
    ops.rename = [](const char* a, const char* b) { return Fails(Call::kRename) ? -1 : SystemFileOps().rename(a, b); };
    ops.unlink = [](const char* p) { return Fails(Call::kUnlink) ? -1 : SystemFileOps().unlink(p); };
    ops.link = [](const char* a, const char* b) { return Fails(Call::kLink) ? -1 : SystemFileOps().link(a, b); };
    ops.fstatat = [](int d, const char* p, struct stat* st, int f) {
      return Fails(Call::kFstatat) ? -1 : SystemFileOps().fstatat(d, p, st, f);
    };
    ops.statx = [](int d, const char* p, int f, unsigned m, struct statx* sx) {
      return Fails(Call::kStatx) ? -1 : SystemFileOps().statx(d, p, f, m, sx);
    };
    ops.fstatfs = [](int fd, struct statfs* fs) { return Fails(Call::kFstatfs) ? -1 : SystemFileOps().fstatfs(fd, fs); };
    ops.fcntlLock = [](int fd, int cmd, struct flock* fl) {
      return Fails(Call::kFcntlLock) ? -1 : SystemFileOps().fcntlLock(fd, cmd, fl);
    };
    ops.opendir = [](const char* p) { return Fails(Call::kOpendir) ? nullptr : SystemFileOps().opendir(p); };
    ops.readdir = [](DIR* d) { return Fails(Call::kReaddir) ? nullptr : SystemFileOps().readdir(d); };
    ops.realpath = [](const char* p, char* r) { return Fails(Call::kRealpath) ? nullptr : SystemFileOps().realpath(p, r); };
  }
  ~FaultPlan() { Ops() = SystemFileOps(); }
  FaultPlan(const FaultPlan&) = delete;
  FaultPlan& operator=(const FaultPlan&) = delete;

  int Count(Call c) const { return Plan().counts[static_cast<int>(c)]; }
  // Whether the planned fault has happened.
  bool Fired() const { return Plan().nth > 0 && Count(Plan().call) >= Plan().nth; }

 private:
  struct State {
    Call call;
    int nth;
    int err;
    bool freeSyncs;
    int counts[kCallKinds];
  };
  static State& Plan() {
    static State state;
    return state;
  }
  static bool Fails(Call c) {
    State& s = Plan();
    int n = ++s.counts[static_cast<int>(c)];
    if (c != s.call || n != s.nth) return false;
    errno = s.err;
    return true;
  }
};

}  // namespace lotmara::testing
