// A neighbour on the same machine who may read or write the door's directory:
// holds a lock on the auction for ever, or plants a FIFO, a directory or a
// symbolic link in place of a file the door opens. The session ends as a lost
// carrier does (one line to the caller, the drop file written back, a non-zero
// exit), the error log names the file and what stands in its way, and nothing
// hangs, is written through a link or sent from a link's target.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/caller_session.h"
#include "support/door_files.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

constexpr int kWaitMs = 20000;
constexpr int kQuietMs = 150;
constexpr const char* kSecretText = "ROOT ONLY 0600";

// The drop file as the host wrote it; its inode, to tell a rewrite.
ino_t StartCaller(PtyDoor& door) {
  WriteDoorSysFiles(door);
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
  PtyDoor::Launch launch = DoorOnLine();
  // The sysop's wait, short: the 60 s default is held on the test clock.
  launch.env = {"LOTMARA_LOCK_WAIT_SECONDS=4"};
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  EXPECT_EQ(AnswerPausesUntilExit(door, 30000), 1) << door.Describe();
  const std::string line = door.LineBytes();
  EXPECT_NE(line.find("Please wait, another node is updating the auction..."), std::string::npos);
  EXPECT_NE(line.find("Sorry, The Auction is Busy.  Please Call Again Later."), std::string::npos)
      << door.Describe();
  EXPECT_TRUE(WrittenBack(door, dropFile)) << door.ReadFile("DOOR.SYS");
  const std::string log = door.ReadFile("TABRIX.ERR");
  EXPECT_NE(log.find("Tabrix: ERROR #  68  in Line"), std::string::npos) << log;
  EXPECT_NE(log.find("auction.lck: not had within 4 seconds; held by process " +
                     std::to_string(holder.Pid()) + "\r\n"),
            std::string::npos)
      << log;
}

// A signal that ends the session (the host's SIGTERM, the hang-up's SIGHUP)
// while the door waits for a neighbour's lock ends it at once, as at any
// other wait, rather than when the sysop's lock wait runs out and as a busy
// auction.
TEST(NeighbourTest, ASignalWhileWaitingForTheLockEndsTheSessionAtOnce) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    PtyDoor door;
    const ino_t dropFile = StartCaller(door);
    door.WriteFile("open.ans", "Opening\r\n");
    LockHolder holder(door.Dir() + "/auction.lck");
    PtyDoor::Launch launch = DoorOnLine();
    launch.env = {"LOTMARA_LOCK_WAIT_SECONDS=120"};
    ASSERT_TRUE(door.Start(launch)) << door.Failure();
    std::size_t mark = 0;
    const auto waiting = [&] {
      if (door.LineBytes().find("another node is updating") != std::string::npos) return true;
      const std::size_t pause = door.LineBytes().find("to Continue", mark);
      if (pause != std::string::npos) {
        mark = pause + 1;
        door.SendLine("\r");
      }
      return false;
    };
    ASSERT_TRUE(door.WaitFor(waiting, kWaitMs)) << door.Describe();
    ::kill(door.Pid(), sig);
    const std::optional<int> code = door.WaitExit(10000);
    ASSERT_TRUE(code.has_value()) << "still waiting for the lock\n" << door.Describe();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(door.LineBytes().find("The Auction is Busy"), std::string::npos);
    EXPECT_TRUE(WrittenBack(door, dropFile)) << door.ReadFile("DOOR.SYS");
    const std::string log = door.ReadFile("TABRIX.ERR");
    EXPECT_NE(log.find(std::string("Tabrix: ") + (sig == SIGTERM ? "SIGTERM" : "SIGHUP") + " received"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("ERROR #  68"), std::string::npos) << log;
  }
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
  if (!door.Start(DoorOnLine())) return door.Failure();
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

namespace lotmara::testing {
namespace {

// What a neighbour who may write the node's directory puts in place of the
// drop file while the caller is at the main menu.
enum class DropSwap { kNone, kLinkToItems, kLinkOutside, kHardLinkToItems, kFifo, kLinkFromTheStart };

struct DropSwapCase {
  DropSwap swap;
  bool doorMayWriteNodeDirectory;
};

const char* SwapName(DropSwap s) {
  switch (s) {
    case DropSwap::kNone: return "nothing";
    case DropSwap::kLinkToItems: return "a link to auction.dat";
    case DropSwap::kLinkOutside: return "a link out of the directory";
    case DropSwap::kHardLinkToItems: return "a hard link to auction.dat";
    case DropSwap::kFifo: return "a FIFO";
    case DropSwap::kLinkFromTheStart: return "a link there from the start";
  }
  return "";
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

// One session whose drop file node1/DOOR.SYS is swapped at the main menu;
// empty when nothing was written through the swap, the door ended without
// hanging, and the log names the file (or, for a link there from the start,
// the drop file was written back through it).
std::string DropSwapSession(const DropSwapCase& c) {
  namespace fs = std::filesystem;
  PtyDoor door;
  const std::string dir = fs::canonical(door.Dir());
  const std::string node = dir + "/node1", elsewhere = dir + "/elsewhere";
  fs::create_directory(node);
  fs::create_directory(elsewhere);
  const std::string items = ItemRecordBytes("Sam Seller", "A brass lamp");
  door.WriteFile("auction.dat", items);
  door.WriteFile("elsewhere/keys", kSecretText);
  door.WriteFile("open.ans", "Opening\r\n");
  door.WriteFile("AUCTION.CFG", "node1/DOOR.SYS\r\nTest Board\r\nSam\r\nSysop\r\n");
  const std::string dropFile = node + "/DOOR.SYS";
  const std::string readFile = c.swap == DropSwap::kLinkFromTheStart ? elsewhere + "/DOOR.SYS" : dropFile;
  door.WriteFile(readFile.substr(dir.size() + 1), AdaDoorSys());
  if (c.swap == DropSwap::kLinkFromTheStart) fs::create_symlink("../elsewhere/DOOR.SYS", dropFile);
  PtyDoor::Launch launch = DoorOnLine();
  if (!c.doorMayWriteNodeDirectory) {
    // The node's directories belong to another user; the door, root without
    // the right to override permissions, may write only the drop file.
    for (const std::string& d : {node, elsewhere}) ::chown(d.c_str(), 65534, 65534), ::chmod(d.c_str(), 0755);
    launch.program = "/usr/bin/setpriv";
    launch.args = {"--bounding-set=-dac_override,-dac_read_search", kDoorBinary, "AUCTION.CFG"};
  }
  const struct stat before = StatOf(readFile);
  if (!door.Start(launch)) return door.Failure();
  auto at = [&](const char* text) {
    return door.WaitFor([&] { return door.LineScreen().Contains(text); }, kWaitMs) &&
           door.WaitQuiet(kQuietMs, kWaitMs);
  };
  if (!at("to Continue")) return "no opening pause\n" + door.Describe();
  door.SendLine("\r");
  if (!door.WaitFor([&] { return door.LineScreen().Contains("either expressed or implied."); }, kWaitMs) ||
      !door.WaitQuiet(kQuietMs, kWaitMs))
    return "no disclaimer\n" + door.Describe();
  door.SendLine("\r");
  if (!at("Please Enter Selection")) return "no menu\n" + door.Describe();
  std::error_code ignored;
  auto replace = [&](const std::function<void()>& make) {
    fs::remove(dropFile, ignored);
    make();
  };
  switch (c.swap) {
    case DropSwap::kNone:
    case DropSwap::kLinkFromTheStart: break;
    case DropSwap::kLinkToItems: replace([&] { fs::create_symlink(dir + "/auction.dat", dropFile); }); break;
    case DropSwap::kLinkOutside: replace([&] { fs::create_symlink(elsewhere + "/keys", dropFile); }); break;
    case DropSwap::kHardLinkToItems: replace([&] { fs::create_hard_link(dir + "/auction.dat", dropFile); }); break;
    case DropSwap::kFifo: replace([&] { ::mkfifo(dropFile.c_str(), 0666); }); break;
  }
  door.SendLine("6");
  const std::optional<int> code = door.WaitExit(10000);
  std::string failure;
  if (!code) return "the door did not end\n" + door.Describe();
  if (door.ReadFile("auction.dat") != items) failure += "auction.dat was written; ";
  if (door.ReadFile("elsewhere/keys") != kSecretText) failure += "the file outside was written; ";
  const std::string log = door.ReadFile("TABRIX.ERR");
  const bool swapped = c.swap != DropSwap::kNone && c.swap != DropSwap::kLinkFromTheStart;
  if (swapped) {
    if (*code != 0 && *code != 1) failure += "exit " + std::to_string(*code) + "; ";
    const std::map<DropSwap, std::string> kChange = {
        {DropSwap::kLinkToItems, "now leads to " + dir + "/auction.dat, not to the file the door read"},
        {DropSwap::kLinkOutside, "now leads to " + elsewhere + "/keys, not to the file the door read"},
        {DropSwap::kHardLinkToItems, "is now another file than the one the door read"},
        {DropSwap::kFifo, "is now a FIFO, not the file the door read"},
    };
    const std::string want = "node1/DOOR.SYS: " + kChange.at(c.swap) + "; nothing was written back";
    if (log.find(want) == std::string::npos) failure += "the log does not say '" + want + "': " + log;
  } else {
    if (*code != 0) failure += "exit " + std::to_string(*code) + "; ";
    if (!log.empty()) failure += "logged: " + log;
    const struct stat after = StatOf(readFile);
    const bool rewritten = after.st_ino != before.st_ino || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
                           after.st_mtim.tv_sec != before.st_mtim.tv_sec;
    if (!rewritten || door.ReadFile(readFile.substr(dir.size() + 1)).find("Ada Lovelace") == std::string::npos)
      failure += "the drop file was not written back; ";
    if (c.swap == DropSwap::kLinkFromTheStart && !fs::is_symlink(dropFile)) failure += "the link was replaced; ";
  }
  for (const std::string& d : {node, elsewhere})
    for (const auto& entry : fs::directory_iterator(d))
      if (entry.path().filename().string().starts_with(".")) failure += "left " + entry.path().string() + "; ";
  if (!failure.empty()) failure += "\n" + door.Describe();
  return failure;
}

TEST(NeighbourTest, DropFileSwappedDuringTheSessionIsNotWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "a door that may not write the node's directory needs root";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  std::vector<DropSwapCase> cases;
  for (bool mayWrite : {true, false})
    for (DropSwap swap : {DropSwap::kNone, DropSwap::kLinkToItems, DropSwap::kLinkOutside,
                          DropSwap::kHardLinkToItems, DropSwap::kFifo, DropSwap::kLinkFromTheStart})
      cases.push_back({swap, mayWrite});
  std::vector<std::string> results(cases.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      for (std::size_t k; (k = next.fetch_add(1)) < cases.size();) results[k] = DropSwapSession(cases[k]);
    });
  for (std::thread& t : workers) t.join();
  for (std::size_t k = 0; k < cases.size(); ++k)
    EXPECT_EQ(results[k], "") << SwapName(cases[k].swap)
                              << (cases[k].doorMayWriteNodeDirectory ? "" : ", the node's directory not the door's");
}

}  // namespace
}  // namespace lotmara::testing

namespace lotmara::testing {
namespace {

// Another user listens first on the port the host offers for the door to
// connect back to: the door refuses it before connecting, says so with the
// port and the owner, and the listener never gets a connection, let alone
// the caller's session.
TEST(NeighbourTest, AnotherUserListeningOnTheConnectBackPortGetsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root to make";
  int ready[2], report[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t squatter = ::fork();
  if (squatter == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0) ::_exit(4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    if (::write(ready[1], &port, sizeof port) != sizeof port) ::_exit(5);
    // Until the door has ended (the parent closes done): anything that arrives.
    ::close(done[1]);
    pollfd p[2] = {{fd, POLLIN, 0}, {done[0], POLLIN, 0}};
    ::poll(p, 2, 30000);
    pollfd last{fd, POLLIN, 0};
    char seen = (p[0].revents & POLLIN) || ::poll(&last, 1, 0) == 1 ? 'C' : 'N';
    if (::write(report[1], &seen, 1) != 1) ::_exit(6);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(report[1]);
  ::close(done[0]);
  int port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  PtyDoor door;
  StartCaller(door);
  PtyDoor::Launch launch;
  launch.program = kDoorBinary;
  // With the sysop's view asked for, so the refusal shows on the sysop's screen too.
  launch.args = {"--line=tcp:" + std::to_string(port), "--view", "AUCTION.CFG"};
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  const std::optional<int> code = door.WaitExit(kWaitMs);
  ::close(done[1]);  // ends its wait: the door is gone
  char seen = '?';
  EXPECT_EQ(::read(report[0], &seen, 1), 1);
  ::waitpid(squatter, nullptr, 0);
  ::close(ready[0]);
  ::close(report[0]);
  ASSERT_TRUE(code.has_value()) << door.Describe();
  EXPECT_TRUE(*code == 0 || *code == 1) << *code;
  EXPECT_EQ(seen, 'N') << "the other user's listener got a connection";
  const std::string refusal = "the door does not connect to tcp:" + std::to_string(port) + ": port " +
                              std::to_string(port) + " is listened on by " +
                              (::getpwuid(65534) ? "user " + std::string(::getpwuid(65534)->pw_name) + " (uid 65534)"
                                                 : std::string("uid 65534")) +
                              ", not by the host's user (root)";
  EXPECT_NE(door.ReadFile("TABRIX.ERR").find(refusal), std::string::npos) << door.ReadFile("TABRIX.ERR");
  EXPECT_NE(door.ConsoleBytes().find(refusal), std::string::npos) << door.Describe();
}

}  // namespace
}  // namespace lotmara::testing
