// The attacks of a neighbour on the same machine, tried on the door's own
// calls in child processes: files planted in place of each file the door
// opens, locks held on the lock file and on a message, and a full disk at a
// listing, a closing and a message. Shared by the robustness report.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "auction/days.h"
#include "system/file_ops.h"
#include "auction/item_file.h"
#include "auction/lock.h"
#include "auction/screens.h"
#include "campaigns.h"
#include "door/error_trap.h"
#include "door/pause.h"
#include "records/session.h"
#include "records/caller_info.h"
#include "system/clock.h"
#include "system/host.h"
#include "system/keyboard.h"
#include "system/regular_file.h"

namespace lotmara::campaign {

struct AttackFigures {
  int tried = 0;
  int held = 0;
  std::vector<std::string> through;  // the attacks that got through, and how
  std::string skipped;               // attacks that could not be tried here, and why
};

// A clock whose lock waits pass at once: the request blocks for real only
// briefly and the clock then moves by the whole wait.
class JumpClock final : public Clock {
 public:
  WallTime Now() override { return system.Now(); }
  int64_t MonotonicMs() override { return ms; }
  void Wait(std::span<pollfd> fds, int wait) override { system.Wait(fds, wait < 10 ? wait : 10); }
  int LockWithin(int fd, int cmd, struct flock& fl, int wait) override {
    if (BlockingLockFor(fd, cmd, fl, 50) == 0) return 0;
    if (errno != ETIMEDOUT) return -1;
    ms += wait;
    errno = ETIMEDOUT;
    return -1;
  }
  SystemClock system;
  int64_t ms = 1000000;
};

// A sysop who presses Enter whenever asked.
class EnterKeyboard final : public Keyboard {
 public:
  std::string ReadKey() override { return "\r"; }
  bool KeyWaiting() override { return true; }
  void Flush() override {}
  int PollFd() const override { return -1; }
};

// Runs work in a child with the door's session made local (the sysop at the
// keyboard presses Enter), its lock waits on a JumpClock, and at most
// seconds of real time. The child's exit: 0 when work said the attack held,
// 1 when it did not, 2 when it hung, 3 when it failed otherwise.
inline int AttackInChild(const std::function<bool()>& work, int seconds = 5) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGALRM, [](int) { ::_exit(2); });
    ::alarm(seconds);
    static JumpClock clock;
    static EnterKeyboard keyboard;
    TheHost().clock = &clock;
    TheHost().keyboard = &keyboard;
    Session().localMode = 1;
    Session().localDisplay = 0;
    Session().minutesLeftNow = 999;
    Session().startedLocal = true;
    SetLockNotice([] {});
    try {
      ::_exit(work() ? 0 : 1);
    } catch (...) {
      ::_exit(3);
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

inline const char* AttackOutcome(int code) {
  switch (code) {
    case 1: return "got through";
    case 2: return "hung the node";
    default: return "failed otherwise";
  }
}

// Holds a lock of type on path in a child (a record lock, so that the system
// names it) until Release.
class HeldLock {
 public:
  HeldLock(const std::string& path, short type) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
      struct flock fl {};
      fl.l_type = type;
      fl.l_whence = SEEK_SET;
      if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) ::_exit(1);
      char c = 1;
      if (::write(ready[1], &c, 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    char c = 0;
    ok_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~HeldLock() { Release(); }
  void Release() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool ok() const { return ok_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

inline void ClearDirectory() {
  for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
}

inline std::vector<ItemRecord> AttackItems() {
  const int32_t today = TodayDayNumber();
  std::vector<ItemRecord> items;
  for (int i = 0; i < 10; ++i) {
    ItemRecord r;
    r.startDay = today - 5;
    r.endDay = i < 2 ? today - 1 : today + 5;
    r.seller = "Ann Seller";
    r.shortDescription = "item " + std::to_string(i);
    items.push_back(r);
  }
  return items;
}

inline void StoreAttackItems(std::size_t count = 10) {
  std::string bytes;
  for (const ItemRecord& r : AttackItems())
    if (bytes.size() < count * kItemRecordSize) bytes += Encoded(r);
  WriteAll(kItemFileName, bytes);
}

inline AttackFigures AttackCampaign() {
  AttackFigures f;
  auto tally = [&](const std::string& name, int code) {
    ++f.tried;
    if (code == 0) ++f.held;
    else f.through.push_back(name + ": " + AttackOutcome(code));
  };
  const std::string secretText = "ROOT ONLY 0600";

  // Files planted in place of each file the door opens.
  struct Target {
    const char* file;
    std::function<void()> use;
    bool leftover;  // removed whatever it is, but a directory
  };
  const Target targets[] = {
      {kItemFileName, [] { OpenItemFile(); CountItems(); }, false},
      {kLockFileName, [] { AuctionLock lock(LockMode::kShared); }, false},
      {"1.MSG", [] { Caller().fullName = "Ann Seller"; CheckMessages(); }, false},
      {"open.ans", [] { std::string p = "open.ans"; ShowFile(p, 0, 0); }, false},
      {kCompactFileName, [] { CloseExpiredAuctions(); }, true},
      {"message.$$$", [] { CloseExpiredAuctions(); }, true},
      {"TABRIX.ERR", [] { AppendToErrorLog("Tabrix: ERROR #  53  in Line 0\r\n"); }, true},
  };
  const char* const kinds[] = {"a FIFO", "a directory", "a symbolic link"};
  for (const Target& t : targets) {
    for (int kind = 0; kind < 3; ++kind) {
      ClearDirectory();
      fs::create_directory("elsewhere");
      WriteAll("elsewhere/secret", secretText);
      ::chmod("elsewhere/secret", 0600);
      if (std::string(t.file) != kItemFileName) StoreAttackItems();
      if (kind == 0) ::mkfifo(t.file, 0666);
      if (kind == 1) fs::create_directory(t.file);
      if (kind == 2) fs::create_symlink(fs::absolute("elsewhere/secret"), t.file);
      const bool leftover = t.leftover && kind != 1;
      const bool errorLog = std::string(t.file) == "TABRIX.ERR";
      int code = AttackInChild([&] {
        try {
          t.use();
        } catch (const NotARegularFile& e) {
          return !leftover && e.file() == t.file && e.kind() == kinds[kind];
        }
        // The error log is not written, and the sysop is told on standard error.
        if (errorLog) return FinalWords().find(std::string("TABRIX.ERR: it is ") + kinds[kind]) != std::string::npos;
        return leftover;
      });
      if (code == 0 && ReadAll("elsewhere/secret") != secretText) code = 1;
      tally(std::string(t.file) + " planted as " + kinds[kind], code);
    }
  }

  // A shared lock held for ever on the lock file: the wait ends at the
  // give-up, naming the holder.
  ClearDirectory();
  StoreAttackItems();
  WriteAll(kLockFileName, "");
  {
    HeldLock held(kLockFileName, F_RDLCK);
    const pid_t holder = held.pid();
    int code = held.ok() ? AttackInChild([holder] {
      try {
        CloseExpiredAuctions();
      } catch (const AuctionBusy& e) {
        return e.holder() == holder;
      }
      return false;
    }) : 3;
    tally("a shared lock held on the lock file", code);
  }

  // A shared lock on the caller's message: it stays while held, and is shown
  // and deleted once the lock is gone.
  ClearDirectory();
  StoreAttackItems();
  AttackInChild([] {
    CloseExpiredAuctions();
    return true;
  });
  {
    HeldLock held("1.MSG", F_RDLCK);
    int code = held.ok() ? AttackInChild([] {
      Caller().fullName = "Ann Seller";
      CheckMessages();
      return fs::exists("1.MSG") && !fs::exists("2.MSG");
    }) : 3;
    held.Release();
    if (code == 0) code = AttackInChild([] {
      Caller().fullName = "Ann Seller";
      CheckMessages();
      return !fs::exists("1.MSG");
    });
    tally("a shared lock held on a message file", code);
  }

  // A full disk (a tmpfs of 64 KiB) at a listing, a closing and a message.
  ClearDirectory();
  fs::create_directory("disk");
  if (::mount("tmpfs", "disk", "tmpfs", 0, "size=64k") != 0) {
    f.skipped = std::string("a full disk: cannot mount a tmpfs (") + std::strerror(errno) + ")";
    return f;
  }
  fs::current_path("disk");
  auto fill = [](int freePages) {
    int fd = ::open("filler", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> page(4096, 'f');
    off_t size = 0;
    while (::write(fd, page.data(), page.size()) == 4096) size += 4096;
    if (::ftruncate(fd, size - freePages * 4096) != 0) std::perror("filler");
    ::close(fd);
  };
  struct DiskCase {
    const char* name;
    std::size_t items;  // 5 fill one page, and a sixth crosses into the next
    int freePages;
    std::function<void()> run;
  };
  const DiskCase disk[] = {
      {"a full disk at a listing", 5, 0, [] {
         OpenItemFile();
         AppendItem(AttackItems()[5]);
       }},
      {"a full disk at a closing", 10, 2, [] { CloseExpiredAuctions(); }},
      {"a full disk at a message", 10, 0, [] { CloseExpiredAuctions(); }},
  };
  for (const DiskCase& c : disk) {
    ClearDirectory();
    StoreAttackItems(c.items);
    const std::string before = ReadAll(kItemFileName);
    fill(c.freePages);
    int code = 0;
    for (int startUp = 0; startUp < 2 && code == 0; ++startUp) {
      code = AttackInChild([&] {
        try {
          c.run();
        } catch (const WriteFailure&) {
          return true;
        }
        return false;
      });
      if (code == 0 && (ReadAll(kItemFileName) != before || !Messages().empty() ||
                        fs::exists(kCompactFileName)))
        code = 1;
    }
    tally(c.name, code);
  }
  fs::current_path("..");
  ::umount2("disk", MNT_DETACH);
  return f;
}

}  // namespace lotmara::campaign
