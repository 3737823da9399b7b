// Whole-file locks: two opens of one file stand for two nodes.
#include "system/file_lock.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/fakes.h"
#include "system/clock.h"
#include "system/files.h"

namespace lotmara {
namespace {

using testing::DoorTest;
using Mode = FileLock::Mode;

// A bare name is looked up in the current directory, which a forked child inherits, so parent and
// child open the same file.
constexpr const char* kName = "door.lck";

using FileLockTest = DoorTest;

TEST_F(FileLockTest, SharedLocksCoexistAndAnExclusiveOneExcludes) {
  struct Case {
    Mode held, asked;
    LockResult result;
  };
  const Case cases[] = {
      {Mode::kShared, Mode::kShared, LockResult::kSet},
      {Mode::kShared, Mode::kExclusive, LockResult::kBusy},
      {Mode::kExclusive, Mode::kShared, LockResult::kBusy},
      {Mode::kExclusive, Mode::kExclusive, LockResult::kBusy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.held)) + " then " +
                 std::to_string(static_cast<int>(c.asked)));
    // The lock belongs to the open file description, not the process. With a single open, the
    // second request would convert the first lock instead of meeting it.
    const Fd one = OpenLockFile(kName, 1), two = OpenLockFile(kName, 1);
    ASSERT_TRUE(one && two);
    FileLock holder(one.get()), asker(two.get());
    ASSERT_EQ(holder.Try(c.held), LockResult::kSet);
    EXPECT_EQ(asker.Try(c.asked), c.result);
    ASSERT_TRUE(holder.Release());
    EXPECT_EQ(asker.Try(c.asked), LockResult::kSet) << "once the holder let go";
  }
}

// An open-file-description lock has no process to name; a process's record
// lock does.
TEST_F(FileLockTest, HolderIsNamedWhenTheSystemKnowsTheProcess) {
  const Fd mine = OpenLockFile(kName, 1), other = OpenLockFile(kName, 1);
  ASSERT_TRUE(mine && other);
  FileLock asker(mine.get()), holder(other.get());
  EXPECT_EQ(asker.Holder(Mode::kExclusive), 0) << "nobody holds it";
  ASSERT_EQ(holder.Try(Mode::kExclusive), LockResult::kSet);
  // Zero is the answer both for a free file and for a holder that can't be named, so it does not
  // prove the lock is free.
  EXPECT_EQ(asker.Holder(Mode::kShared), 0);
  ASSERT_TRUE(holder.Release());

  // The first pipe tells the parent that the child has tried for its lock. The second keeps the
  // child alive, since a record lock ends with its process.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(kName, O_RDWR);
    // Start and length stay zero, which from SEEK_SET covers the whole file, however far it grows.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const char ok = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    char end;
    (void)!read(done[0], &end, 1);
    // Leaves without running the exit handlers or flushing the buffers copied from the test
    // process.
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  EXPECT_EQ(asker.Holder(Mode::kShared), child);
  EXPECT_EQ(asker.Try(Mode::kShared), LockResult::kBusy);
  (void)!write(done[1], "x", 1);
  int status = 0;
  // Once the child has been waited for, its lock is surely gone and the last request cannot race
  // with its exit.
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  EXPECT_EQ(asker.Try(Mode::kExclusive), LockResult::kSet) << "the holder ended";
}

TEST_F(FileLockTest, AWaitEndsWhenAskedAndTheLockIsHadOnceLetGo) {
  SystemClock clock;
  const Fd one = OpenLockFile(kName, 1), two = OpenLockFile(kName, 1);
  ASSERT_TRUE(one && two);
  FileLock holder(one.get()), waiter(two.get());
  ASSERT_EQ(holder.Try(Mode::kExclusive), LockResult::kSet);

  int64_t start = clock.MonotonicMs();
  EXPECT_EQ(waiter.Within(clock, Mode::kShared, 150), LockResult::kBusy);
  const int64_t waited = clock.MonotonicMs() - start;
  EXPECT_GE(waited, 150);
  // The upper bound is wide so that a loaded machine does not fail the test.
  EXPECT_LT(waited, 5000);

  std::thread lettingGo([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holder.Release();
  });
  start = clock.MonotonicMs();
  EXPECT_EQ(waiter.Within(clock, Mode::kExclusive, 20000), LockResult::kSet);
  EXPECT_LT(clock.MonotonicMs() - start, 5000) << "had when let go, not at the end of the wait";
  // The thread uses holder by reference, so it must finish before holder goes out of scope.
  lettingGo.join();
}

TEST_F(FileLockTest, TheOpenFileIsAtItsNameUntilReplacedOrRemoved) {
  const Fd first = OpenLockFile(kName, 1);
  ASSERT_TRUE(first);
  EXPECT_TRUE(StillAt(first.get(), kName));
  std::ofstream("other") << "x";
  // The rename puts another file at the name while the first stays open. A lock on that one would
  // no longer exclude anybody who opens the name now.
  ASSERT_EQ(std::rename("other", kName), 0);
  EXPECT_FALSE(StillAt(first.get(), kName)) << "replaced";
  const Fd second = OpenLockFile(kName, 1);
  ASSERT_TRUE(second);
  EXPECT_TRUE(StillAt(second.get(), kName));
  ASSERT_EQ(unlink(kName), 0);
  EXPECT_FALSE(StillAt(second.get(), kName)) << "removed";
}

}  // namespace
}  // namespace lotmara
