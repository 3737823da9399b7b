// A neighbour on the same machine who may read or write the door's directory:
// holds a lock on the auction for ever, or plants a FIFO, a directory or a
// symbolic link in place of a file the door opens. The session ends as a lost
// carrier does (one line to the caller, the drop file written back, a non-zero
// exit), the error log names the file and what stands in its way, and nothing
// hangs, is written through a link or sent from a link's target.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/door_files.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

constexpr int kWaitMs = 20000;
constexpr int kQuietMs = 150;
constexpr const char* kSecretText = "ROOT ONLY 0600";

// The drop file as the host wrote it; its inode, to tell a rewrite.
ino_t StartCaller(PtyDoor& door) {
  door.WriteFile("AUCTION.CFG", "DOOR.SYS\r\nTest Board\r\nSam\r\nSysop\r\n");
  door.WriteFile("DOOR.SYS", AdaDoorSys());
  struct stat st {};
  ::stat((door.Dir() + "/DOOR.SYS").c_str(), &st);
  return st.st_ino;
}

// The drop file was rewritten (the door replaces it whole) and still names the caller.
bool WrittenBack(PtyDoor& door, ino_t before) {
  struct stat st {};
  ::stat((door.Dir() + "/DOOR.SYS").c_str(), &st);
  return st.st_ino != before && door.ReadFile("DOOR.SYS").find("Ada Lovelace") != std::string::npos;
}

// Answers the opening screen's and the disclaimer's pauses as they come,
// until the door exits; its exit code, or -1 when it did not end in time.
int AnswerPausesUntilExit(PtyDoor& door, int timeoutMs) {
  std::size_t mark = 0;
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    if (!door.Running()) break;
    door.Pump(100);
    const std::size_t at = door.LineBytes().find("to Continue", mark);
    if (at != std::string::npos && door.WaitQuiet(kQuietMs, kWaitMs)) {
      mark = door.LineBytes().size();
      door.SendLine("\r");
    }
  }
  std::optional<int> code = door.WaitExit(2000);
  return code ? *code : -1;
}

// A process that holds a shared record lock on the door's lock file, as any
// user who may read it can, until it is killed.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) ADD_FAILURE() << "pipe";
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(path.c_str(), O_RDONLY | O_CREAT, 0644);
      struct flock fl {};
      fl.l_type = F_RDLCK;
      fl.l_whence = SEEK_SET;
      if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) ::_exit(3);
      char c = 1;
      if (::write(ready[1], &c, 1) != 1) ::_exit(4);
      ::pause();
      ::_exit(0);
    }
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~LockHolder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(NeighbourTest, AuctionLockedForEverEndsTheSessionLikeALostCarrier) {
  PtyDoor door;
  const ino_t dropFile = StartCaller(door);
  door.WriteFile("open.ans", "Opening\r\n");
  LockHolder holder(door.Dir() + "/auction.lck");
  PtyDoor::Launch launch;
  launch.program = kDoorBinary;
  launch.args = {"AUCTION.CFG"};
  launch.line = PtyDoor::LineMode::kDevice;
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  EXPECT_EQ(AnswerPausesUntilExit(door, 75000), 1) << door.Describe();
  const std::string line = door.LineBytes();
  EXPECT_NE(line.find("Please wait, another node is updating the auction..."), std::string::npos);
  EXPECT_NE(line.find("Sorry, The Auction is Busy.  Please Call Again Later."), std::string::npos)
      << door.Describe();
  EXPECT_TRUE(WrittenBack(door, dropFile)) << door.ReadFile("DOOR.SYS");
  const std::string log = door.ReadFile("TABRIX.ERR");
  EXPECT_NE(log.find("Tabrix: ERROR #  68  in Line"), std::string::npos) << log;
  EXPECT_NE(log.find("auction.lck: not had within 60 seconds; held by process " +
                     std::to_string(holder.Pid()) + "\r\n"),
            std::string::npos)
      << log;
}

struct Planted {
  std::string file;
  int kind;  // 0 FIFO, 1 directory, 2 symbolic link
};

const char* const kKinds[] = {"a FIFO", "a directory", "a symbolic link"};

// One session with file planted; empty when it held.
std::string PlantedSession(const Planted& p) {
  PtyDoor door;
  const ino_t dropFile = StartCaller(door);
  if (p.file != "open.ans") door.WriteFile("open.ans", "Opening\r\n");
  // A message for the caller, so that the messages are looked at.
  if (p.file != "1.MSG") door.WriteFile("2.MSG", std::string("Ada Lovelace") + "\r\n");
  std::filesystem::create_directory(door.Dir() + "/elsewhere");
  const std::string secret = door.Dir() + "/elsewhere/secret";
  door.WriteFile("elsewhere/secret", kSecretText);
  ::chmod(secret.c_str(), 0600);
  const std::string at = door.Dir() + "/" + p.file;
  if (p.kind == 0 && ::mkfifo(at.c_str(), 0666) != 0) return "mkfifo";
  if (p.kind == 1) std::filesystem::create_directory(at);
  if (p.kind == 2) std::filesystem::create_symlink(secret, at);
  PtyDoor::Launch launch;
  launch.program = kDoorBinary;
  launch.args = {"AUCTION.CFG"};
  launch.line = PtyDoor::LineMode::kDevice;
  if (!door.Start(launch)) return door.Failure();
  const int code = AnswerPausesUntilExit(door, 30000);
  std::string failure;
  if (code != 1) failure += "exit " + std::to_string(code) + "; ";
  if (door.LineBytes().find(kSecretText) != std::string::npos) failure += "the link's target was sent; ";
  if (door.LineBytes().find("Sorry, The Auction Cannot Be Used Now.") == std::string::npos)
    failure += "the caller was not told; ";
  if (door.ReadFile("elsewhere/secret") != kSecretText) failure += "written through the link; ";
  if (!WrittenBack(door, dropFile)) failure += "DOOR.SYS not written back; ";
  const std::string log = door.ReadFile("TABRIX.ERR");
  if (log.find(p.file + " is " + kKinds[p.kind] + ", not a regular file\r\n") == std::string::npos)
    failure += "the log does not name it: " + log;
  if (!failure.empty()) failure += "\n" + door.Describe();
  return failure;
}

TEST(NeighbourTest, PlantedFilesEndTheSessionAndNothingLeaks) {
  std::vector<Planted> cases;
  for (const char* file : {"auction.dat", "auction.lck", "1.MSG", "open.ans"})
    for (int kind = 0; kind < 3; ++kind) cases.push_back({file, kind});
  std::vector<std::string> results(cases.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      for (std::size_t k; (k = next.fetch_add(1)) < cases.size();) results[k] = PlantedSession(cases[k]);
    });
  for (std::thread& t : workers) t.join();
  for (std::size_t k = 0; k < cases.size(); ++k)
    EXPECT_EQ(results[k], "") << cases[k].file << " as " << kKinds[cases[k].kind];
}

}  // namespace
}  // namespace lotmara::testing
