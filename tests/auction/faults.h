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

// The err that leaves a planned sync (fsync, fdatasync, syncfs) out: it
// reports success and is never made, nor seen by a recorder beneath the plan.
inline constexpr int kLeftOut = 0;

// While alive, the file calls are counted, and call number nth (from 1) of
// kind call fails with err; nth 0 fails nothing. Every other call is passed
// on to the calls installed when the plan began (a recorder, say). Syncs may
// be made free for campaigns that kill processes (a killed process loses
// nothing the kernel already holds, so only a machine crash needs them).
class FaultPlan {
 public:
  FaultPlan(Call call, int nth, int err, bool freeSyncs = false) {
    // A plan made inside another takes its place until it ends, passing on
    // to what the outer one passed on to.
    outer_ = Plan();
    restore_ = Ops();
    Plan() = {call, nth, err, freeSyncs, {}, nested_ ? outer_.inner : Ops()};
    ++nested_;
    FileOps& ops = Ops();
    ops.open = [](const char* p, int f, mode_t m) { return Fails(Call::kOpen) ? -1 : Inner().open(p, f, m); };
    ops.close = [](int fd) {
      if (Fails(Call::kClose)) {
        Inner().close(fd);  // the descriptor is gone either way
        return -1;
      }
      return Inner().close(fd);
    };
    ops.write = [](int fd, const void* b, std::size_t n) -> ssize_t { return Fails(Call::kWrite) ? -1 : Inner().write(fd, b, n); };
    ops.pwrite = [](int fd, const void* b, std::size_t n, off_t at) -> ssize_t { return Fails(Call::kPwrite) ? -1 : Inner().pwrite(fd, b, n, at); };
    ops.fsync = [](int fd) { return Fails(Call::kFsync) ? Failed() : Plan().freeSyncs ? 0 : Inner().fsync(fd); };
    ops.fdatasync = [](int fd) { return Fails(Call::kFdatasync) ? Failed() : Plan().freeSyncs ? 0 : Inner().fdatasync(fd); };
    ops.syncfs = [](int fd) { return Fails(Call::kSyncfs) ? Failed() : Plan().freeSyncs ? 0 : Inner().syncfs(fd); };
    ops.rename = [](const char* a, const char* b) { return Fails(Call::kRename) ? -1 : Inner().rename(a, b); };
    ops.unlink = [](const char* p) { return Fails(Call::kUnlink) ? -1 : Inner().unlink(p); };
    ops.link = [](const char* a, const char* b) { return Fails(Call::kLink) ? -1 : Inner().link(a, b); };
    ops.fstatat = [](int d, const char* p, struct stat* st, int f) {
      return Fails(Call::kFstatat) ? -1 : Inner().fstatat(d, p, st, f);
    };
    ops.statx = [](int d, const char* p, int f, unsigned m, struct statx* sx) {
      return Fails(Call::kStatx) ? -1 : Inner().statx(d, p, f, m, sx);
    };
    ops.fstatfs = [](int fd, struct statfs* fs) { return Fails(Call::kFstatfs) ? -1 : Inner().fstatfs(fd, fs); };
    ops.fcntlLock = [](int fd, int cmd, struct flock* fl) {
      return Fails(Call::kFcntlLock) ? -1 : Inner().fcntlLock(fd, cmd, fl);
    };
    ops.opendir = [](const char* p) { return Fails(Call::kOpendir) ? nullptr : Inner().opendir(p); };
    ops.readdir = [](DIR* d) { return Fails(Call::kReaddir) ? nullptr : Inner().readdir(d); };
    ops.realpath = [](const char* p, char* r) { return Fails(Call::kRealpath) ? nullptr : Inner().realpath(p, r); };
  }
  ~FaultPlan() {
    Ops() = restore_;
    Plan() = outer_;
    --nested_;
  }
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
    FileOps inner;  // the calls installed when the plan began, passed on to
  };
  static const FileOps& Inner() { return Plan().inner; }
  static inline int nested_ = 0;  // plans alive
  State outer_{};
  FileOps restore_{};
  // A sync planned to be left out reports success without being made.
  static int Failed() { return Plan().err == kLeftOut ? 0 : -1; }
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
