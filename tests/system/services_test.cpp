// File services, name resolution, delays and the environment probes.
#include "system/services.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>

#include "support/fakes.h"
#include "system/numbers.h"

namespace lotmara {
namespace {

using testing::DoorTest;

// The temporary stream is closed at the end of the statement, so the file is complete on disk when
// this returns; one that already exists is emptied first.
void Touch(const std::string& name, const std::string& text = "x") {
  std::ofstream(name, std::ios::binary) << text;
}

// Asks for the exact spelling with no matching across case, so the tests can tell which file on
// disk a call really touched. lstat looks at the name itself and needs no permission to read the
// file.
bool Present(const std::string& name) {
  struct stat st {};
  return lstat(name.c_str(), &st) == 0;
}

// A bound socket's name: present on disk, yet no one can open it, root included.
void MakeSocketFile(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // copy() adds no terminator; the zeroed addr and the limit of one byte less than the array leave
  // a NUL after the name.
  name.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Closing the socket does not unlink its name, which is what the caller needs left behind.
  close(fd);
}

using ServicesTest = DoorTest;

TEST_F(ServicesTest, FileMissingAndFileExists) {
  Touch("auction.dat");
  Touch("empty.txt", "");
  mkdir("sub", 0755);
  MakeSocketFile("sock");
  // -1 is yes and 0 is no. The two answers are not opposites: a directory or a socket gives 0 to
  // both. The name with a NUL is given its length, 11 + 1 + 4 = 16, because a plain literal would
  // already end at the NUL.
  struct Case {
    std::string name;
    int16_t missing, exists;
  } cases[] = {
      {"auction.dat", 0, -1},
      {"AUCTION.DAT", 0, -1},                   // another case names the same file
      {std::string("auction.dat\0junk", 16), 0, -1},  // used up to the NUL
      {"empty.txt", 0, -1},
      {"nothere.dat", -1, 0},
      {"", -1, 0},
      {"sub", 0, 0},   // a directory is there, but is no file to open
      {"sock", 0, 0},  // there, but cannot be opened
      {"sub/../auction.dat", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileMissing(c.name), c.missing);
    EXPECT_EQ(FileExists(c.name), c.exists);
  }
}

TEST_F(ServicesTest, NamesAreCutAtTheSeventyNinthCharacter) {
  std::string name79(79, 'a');
  Touch(name79);
  // 79 + 3 = 82 characters are asked for; only a cut at exactly 79 gives the name of the file made
  // above.
  EXPECT_EQ(FileMissing(name79 + "bcd"), 0);
  EXPECT_EQ(FileExists(name79 + "bcd"), -1);
  EXPECT_EQ(DosName(name79 + "bcd"), name79);
  EXPECT_EQ(DosName(std::string("ab\0cd", 5)), "ab");
}

TEST_F(ServicesTest, FileExistsIsFalseForAFileWithoutReadPermission) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Touch("secret.dat");
  chmod("secret.dat", 0);
  EXPECT_EQ(FileMissing("secret.dat"), 0);
  EXPECT_EQ(FileExists("secret.dat"), 0);
}

TEST_F(ServicesTest, DeleteFile) {
  Touch("1.MSG");
  Touch("2.msg");
  Touch("keep.dat");
  mkdir("sub", 0755);
  // The cases run in order on one directory: the first removes 1.MSG, so the second finds nothing.
  // Results are DOS error codes: 2 no such file, 3 no such path (also when a plain file stands
  // where a directory is needed), 5 access denied.
  struct Case {
    std::string name;
    int16_t result;
    std::string gone;  // the file the delete removes, if any
  } cases[] = {
      {"1.MSG", 0, "1.MSG"},
      {"1.MSG", 2, ""},   // already gone
      {"2.MSG", 0, "2.msg"},  // another case names the same file
      {"", 2, ""},
      {"missing.dat", 2, ""},
      {"nodir/x.dat", 3, ""},
      {"keep.dat/x", 3, ""},
      {"sub", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A value no case expects, so a call that left result unset would show.
    int16_t result = -99;
    DeleteFile(c.name, result);
    EXPECT_EQ(result, c.result);
    if (!c.gone.empty()) {
      EXPECT_FALSE(Present(c.gone));
    }
  }
  EXPECT_TRUE(Present("keep.dat"));
  EXPECT_TRUE(Present("sub"));
}

TEST_F(ServicesTest, DeleteFileRefusedByTheDirectory) {
  if (geteuid() == 0) GTEST_SKIP() << "root may delete anywhere";
  mkdir("locked", 0755);
  Touch("locked/a.dat");
  // Removing a name takes write permission on its directory, whatever the file's own mode.
  chmod("locked", 0555);
  int16_t result = -99;
  DeleteFile("locked/a.dat", result);
  EXPECT_EQ(result, 5);
  chmod("locked", 0755);
  EXPECT_TRUE(Present("locked/a.dat"));
}

TEST_F(ServicesTest, ResolveDosName) {
  Touch("PCBOARD.SYS");
  Touch("Open.ans");
  Touch("OPEN.ANS");
  mkdir("node1", 0755);
  Touch("node1/Door.Sys");
  // A name with no single match comes back as it was asked, so the caller's open then fails on the
  // caller's own spelling.
  struct Case {
    std::string asked, opened;
  } cases[] = {
      {"PCBOARD.SYS", "PCBOARD.SYS"},
      {"pcboard.sys", "PCBOARD.SYS"},
      {"Open.ans", "Open.ans"},         // exact wins over the other case
      {"open.ans", "open.ans"},         // two candidates: neither is chosen
      {"missing.sys", "missing.sys"},
      {"node1/DOOR.SYS", "node1/Door.Sys"},
      {"nodir/DOOR.SYS", "nodir/DOOR.SYS"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveDosName(c.asked), c.opened) << c.asked;
  std::string here = dir + "/pcboard.sys";
  EXPECT_EQ(ResolveDosName(here), dir + "/PCBOARD.SYS");
}

TEST_F(ServicesTest, DelayWaitsWholeSecondsOfTheClock) {
  int64_t start = clock.MonotonicMs();
  Delay(0);
  EXPECT_EQ(clock.MonotonicMs(), start);
  EXPECT_EQ(clock.waits, 0);
  Delay(3);
  EXPECT_EQ(clock.MonotonicMs() - start, 3000);
  // The fake clock starts at second 0, so its time of day moves together with its monotonic count;
  // zero and negative delays move neither.
  EXPECT_EQ(clock.Now().second, 3);
  Delay(-1);
  EXPECT_EQ(clock.MonotonicMs() - start, 3000);
}

TEST(ProbesTest, TheHostLooksLikeASharingDosOfVersionThreeOrLater) {
  // The outputs here and below start at values the checks reject, so a probe that writes nothing
  // fails.
  int16_t major = 0, minor = -1;
  DosVersion(major, minor);
  EXPECT_GE(major, 3);
  EXPECT_GE(minor, 0);
  int16_t a = 9, b = 9;
  WindowsVersion(a, b);
  EXPECT_EQ(a + b, 0);
  a = b = 9;
  DesqviewVersion(a, b);
  EXPECT_EQ(a + b, 0);
  a = b = 9;
  EmsVersion(a, b);
  EXPECT_EQ(a + b, 0);
  int16_t share = 0, cpu = 0;
  ShareLoaded(share);
  CpuClass(cpu);
  EXPECT_EQ(share, -1);
  EXPECT_EQ(cpu, 4);
}

// Random bits are drawn a buffer at a time; a forked child must not hand out
// the values its parent has yet to (a closing's keys would repeat).
TEST(RandomBitsTest, AForkedChildDrawsOtherValuesThanItsParent) {
  // Drawing once before the fork matters: the child then inherits a filled buffer, the state in
  // which values could repeat.
  std::set<uint64_t> seen = {RandomBits()};  // the parent's buffer filled
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    uint64_t drawn[4];
    for (uint64_t& v : drawn) v = RandomBits();
    // _exit keeps the child from running the rest of the tests or the parent's exit handlers. The
    // 32 bytes fit a pipe's atomic write, so one read in the parent gets them whole.
    _exit(write(pipeFds[1], drawn, sizeof drawn) == sizeof drawn ? 0 : 1);
  }
  uint64_t child[4] = {};
  EXPECT_EQ(read(pipeFds[0], child, sizeof child), static_cast<ssize_t>(sizeof child));
  int status = 0;
  waitpid(pid, &status, 0);
  close(pipeFds[0]);
  close(pipeFds[1]);
  for (int i = 0; i < 4; ++i) seen.insert(RandomBits());
  // insert reports false for a value already held, so this catches a repeat of the parent's first
  // draw, of its next four, or among the child's own.
  for (uint64_t v : child) EXPECT_TRUE(seen.insert(v).second) << "a value drawn twice";
}

TEST(ConsoleNumberTest, BlankOrMinusThenDigitsThenBlank) {
  struct Case {
    long value;
    const char* text;
  } cases[] = {{0, " 0 "}, {5, " 5 "}, {300, " 300 "}, {-12, "-12 "}, {2147483647L, " 2147483647 "}};
  // The first column is kept for the sign: 5 gives a blank, the digit and a blank, while -12 puts
  // its minus there.
  for (const Case& c : cases) EXPECT_EQ(ConsoleNumber(c.value), c.text);
}

}  // namespace
}  // namespace lotmara
