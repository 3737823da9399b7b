// The door as a sysop sets it up: --help and --version touch nothing, start-up
// errors say what to fix, the files it creates follow the umask from 0660,
// and a configuration path that merely holds "LOCAL" gives the caller an
// ordinary session in which no sysop key can be typed from the line.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/caller_session.h"
#include "support/door_files.h"
#include "support/door_walk.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBoard = "Test Board";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs the door without a terminal in dir, through the shell so a umask can
// be set first.
Result RunDoor(const std::string& dir, const std::string& shellLine, const std::vector<std::string>& env = {}) {
  const std::string out = dir + "/../out", err = dir + "/../err";
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl("/bin/sh", "sh", "-c", (shellLine).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadText(out);
  r.err = ReadText(err);
  return r;
}

std::set<std::string> Files(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

std::string Door() { return std::string("'") + kDoorBinary + "'"; }

TEST(SysopSetup, HelpAndVersionSayTheirsAndLeaveNoFile) {
  PtyDoor scratch;  // only for its directory
  const std::string dir = scratch.Dir();
  Result help = RunDoor(dir, Door() + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: lotmara [OPTION]... CONFIG-FILE [/FD] [/IRQ] [/QEMM]\n")) << help.out;
  EXPECT_NE(help.out.find("--directory=DIR"), std::string::npos);
  EXPECT_NE(help.out.find("\n  LOTMARA_LOCK_WAIT_SECONDS, lock-wait-seconds = 3 to 3600\n"), std::string::npos)
      << help.out;
  EXPECT_EQ(help.err, "");
  Result version = RunDoor(dir, Door() + " node1.cfg --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "lotmara 1.0.0\n");
  Result bad = RunDoor(dir, Door() + " --colour node1.cfg");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "lotmara: unknown option '--colour'\nTry 'lotmara --help'.\n");
  // A dash too many: -l takes "otmara.cfg" as the line, which names none.
  Result dash = RunDoor(dir, Door() + " -lotmara.cfg");
  EXPECT_EQ(dash.status, 2);
  EXPECT_NE(dash.err.find("--line takes stdio"), std::string::npos) << dash.err;
  Result away = RunDoor(dir, Door() + " --directory=/nonexistent/door node1.cfg");
  EXPECT_EQ(away.status, 1);
  EXPECT_EQ(away.err, "lotmara: cannot enter the door's directory /nonexistent/door: No such file or directory\n");
  EXPECT_EQ(Files(dir), std::set<std::string>{});
}

// A door directory that any user may write to, sticky or not, or the root
// directory, is refused before anything is read or written there; one the
// group may write to is the guide's shared setup and is used.
TEST(SysopSetup, ADirectoryOthersMayWriteIsRefused) {
  struct Case {
    mode_t mode;
    const char* directoryOption;  // "" for the directory it starts in
    std::string why;              // "" when the door goes on
  } cases[] = {
      {0777, "", "any user may write to it (mode 0777): let only the door's user and group write to it (chmod o-w)"},
      {01777, "", "any user may write to it (mode 1777): let only the door's user and group write to it (chmod o-w)"},
      {0703, "", "any user may write to it (mode 0703): let only the door's user and group write to it (chmod o-w)"},
      {0755, "--directory=/ ", "it is the root directory: give the door a directory of its own with --directory"},
      {02770, "", ""},
      {0700, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + c.directoryOption);
    PtyDoor scratch;
    const std::string dir = scratch.Dir();
    ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
    Result r = RunDoor(dir, Door() + " " + c.directoryOption + "node.cfg");
    const std::string shown = *c.directoryOption ? "/" : dir;
    if (c.why.empty()) {
      EXPECT_EQ(r.err.find("is not safe"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("Lotmara: File not found (node.cfg)"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "lotmara: the door's directory " + shown + " is not safe: " + c.why + "\n");
      EXPECT_EQ(Files(dir), std::set<std::string>{});
    }
    chmod(dir.c_str(), 0700);
  }
}

// Each start-up problem: what standard error says, and the error log's line
// (the fixed form, then the file and the reason).
TEST(SysopSetup, StartUpErrorsNameWhatToFix) {
  struct Case {
    const char* name;
    std::string prepare;  // shell commands run in the directory first
    std::string args;
    std::string env;
    std::string message;  // on standard error
    std::string logged;   // the log's detail (up to the line where it was raised, when it was)
  } cases[] = {
      {"short configuration", "printf 'DOOR.SYS\\r\\nBoard\\r\\n' > short.cfg", "short.cfg", "",
       "Lotmara: Input Past End (short.cfg): has 2 lines; it lacks line 3 (the sysop's first name) and "
       "line 4 (the sysop's last name)\n",
       " short.cfg: has 2 lines; it lacks line 3 (the sysop's first name) and line 4 (the sysop's last "
       "name) (raised at door/startup.cpp:"},
      {"a directory", "mkdir node.cfg", "node.cfg", "",
       "Lotmara: Path/File access error (node.cfg): is a directory, not a configuration file\n",
       " node.cfg: is a directory, not a configuration file (raised at door/startup.cpp:"},
      {"a missing file", "", "node%PCBNODE%.cfg --node=3", "",
       "Lotmara: File not found (node3.cfg): No such file or directory\n",
       " node3.cfg: No such file or directory (raised at door/startup.cpp:"},
      {"an unknown setting value", "", "LOCAL", "LOTMARA_CHARSET=latin1",
       "LOTMARA_CHARSET=latin1 is not a known value: use auto, cp437 or utf8\n",
       " LOTMARA_CHARSET=latin1 is not a known value: use auto, cp437 or utf8\r\n"},
      {"an unknown telnet value", "", "node.cfg", "LOTMARA_TELNET=maybe",
       "LOTMARA_TELNET=maybe is not a known value: use on or off\n",
       " LOTMARA_TELNET=maybe is not a known value: use on or off\r\n"},
      {"no configuration", "", "", "", "No Configuration file has been specified!\n",
       " no configuration file has been specified\r\n"},
      {"a drop file of no known format", "printf 'node1/CHAINX.TXT\\r\\nBoard\\r\\nA\\r\\nB\\r\\n' > x.cfg",
       "x.cfg", "", "Configuration error!  You must specify the path to one of the following:\n",
       " node1/CHAINX.TXT: not a drop file the door reads (by its name)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyDoor scratch;
    const std::string dir = scratch.Dir();
    if (!c.prepare.empty()) {
      ASSERT_EQ(RunDoor(dir, c.prepare).status, 0);
    }
    Result r = RunDoor(dir, Door() + " " + c.args, c.env.empty() ? std::vector<std::string>{} : std::vector{c.env});
    // Every start-up that cannot go on ends with status 1 and logs why.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    const std::string log = ReadText(dir + "/TABRIX.ERR");
    EXPECT_TRUE(log.starts_with("Tabrix: ERROR # ")) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    if (c.logged.find("(raised at") != std::string::npos) {
      EXPECT_TRUE(log.ends_with(")\r\n")) << log;
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
}

// Through the pauses to the main menu and Quit, the caller on the pty.
void SessionToQuit(PtyDoor& door) {
  ASSERT_NO_FATAL_FAILURE(WalkToMainMenu(door, true, kBoard));
  EXPECT_EQ(QuitFromMainMenu(door, true, kBoard), 0) << door.Describe();
}

// A directory the door may not write: the lock's refusal is "Permission
// denied" with its path, and the log that cannot be written is said on
// standard error.
TEST(SysopSetup, AnUnwritableDirectoryIsPermissionDeniedAndTheLogIsReported) {
  if (geteuid() != 0) GTEST_SKIP() << "running the door as another user needs root";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  if (getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user 'nobody'";
  PtyDoor door;
  WriteDoorSysFiles(door);
  const fs::path dir = door.Dir();
  for (const fs::path& p : {dir.parent_path(), dir}) chmod(p.c_str(), 0755);
  chmod((dir / "DOOR.SYS").c_str(), 0666);
  PtyDoor::Launch launch;
  launch.program = "/usr/bin/setpriv";
  launch.args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", kDoorBinary, "AUCTION.CFG"};
  launch.line = PtyDoor::LineMode::kStdio;
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  ASSERT_TRUE(door.WaitForLine("to Continue", kDoorWaitMs)) << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs));
  door.SendLine("\r");
  ASSERT_TRUE(door.WaitForLine("either expressed or implied.", kDoorWaitMs)) << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs));
  door.SendLine("\r");
  EXPECT_EQ(door.WaitExit(kDoorWaitMs), 1) << door.Describe();
  const std::string err = door.StandardError();
  EXPECT_NE(err.find("Lotmara: Permission denied (auction.lck): Permission denied\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Lotmara: cannot write the error log " + dir.string() + "/TABRIX.ERR: Permission denied\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" auction.lck: Permission denied (raised at auction/lock.cpp:"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir / "TABRIX.ERR"));
}

// The files a session creates, under three umasks: 0660 less the umask.
TEST(SysopSetup, CreatedFilesFollowTheUmaskFrom0660) {
  for (mode_t mask : {022, 027, 002}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    PtyDoor door;
    WriteDoorSysFiles(door);
    // One auction that ended yesterday: the start-up closes it, rewrites the
    // item file and leaves its seller a message.
    std::string expired = ItemRecordBytes("Bob Seller", "Old lamp");
    const int32_t yesterday = TodayJulianDay() - 1;
    for (int i = 0; i < 4; ++i) expired[4 + i] = static_cast<char>((static_cast<uint32_t>(yesterday) >> (8 * i)) & 0xFF);
    door.WriteFile("auction.dat", expired);
    chmod((fs::path(door.Dir()) / "auction.dat").c_str(), 0644);
    char umaskText[8];
    std::snprintf(umaskText, sizeof umaskText, "%03o", mask);
    PtyDoor::Launch launch;
    launch.program = "/bin/sh";
    launch.args = {"-c", std::string("umask ") + umaskText + "; exec '" + kDoorBinary + "' AUCTION.CFG"};
    launch.line = PtyDoor::LineMode::kStdio;
    ASSERT_TRUE(door.Start(launch)) << door.Failure();
    ASSERT_NO_FATAL_FAILURE(SessionToQuit(door));
    // And an error, for the log.
    ASSERT_EQ(RunDoor(door.Dir(), std::string("umask ") + umaskText + "; exec " + Door() + " nowhere.cfg").status, 1);
    const mode_t want = 0660 & ~mask;
    for (const char* name : {"auction.dat", "auction.lck", "1.MSG", "TABRIX.ERR"}) {
      struct stat st {};
      ASSERT_EQ(stat((fs::path(door.Dir()) / name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 07777, want) << name;
    }
  }
}

// The processes a process has started and that still run.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    std::string stat = ReadText(std::string("/proc/") + e->d_name + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state;
    pid_t ppid;
    if (fields >> state >> ppid && ppid == parent) children.push_back(std::atoi(e->d_name));
  }
  if (proc) closedir(proc);
  return children;
}

// Every sysop key as a terminal sends it, typed by the caller at the menu.
constexpr const char* kSysopKeys[] = {"\x1b[15~", "\x1bOP", "\x1b[19~", "\x1b[20~", "\x1b[21~", "\x1b[A",
                                      "\x1b[B",   "\x1b[C", "\x1b[D",   "\x1b[H",   "\x1bx",    "\x1bn",
                                      "\x1b[17~", "\x1b[18~", "\x1b[13~", "\x1b[14~"};

// A configuration named LOCAL-TEST.cfg, or one under a directory named
// local, is an ordinary configuration: the caller gets their session, with
// the drop file's name and board, and no key they type starts anything.
TEST(SysopSetup, LocalInAConfigurationPathGivesAnOrdinarySession) {
  for (const char* config : {"LOCAL-TEST.cfg", "local/node1.cfg"}) {
    SCOPED_TRACE(config);
    PtyDoor door;
    fs::create_directories(fs::path(door.Dir()) / "local");
    door.WriteFile(config, "DOOR.SYS\r\nTest Board\r\nSam\r\nSysop\r\n");
    if (std::string(config).starts_with("local/"))
      door.WriteFile(config, door.Dir() + "/DOOR.SYS\r\nTest Board\r\nSam\r\nSysop\r\n");
    door.WriteFile("DOOR.SYS", AdaDoorSys());
    PtyDoor::Launch launch;
    launch.program = kDoorBinary;
    launch.args = {config};
    launch.line = PtyDoor::LineMode::kStdio;
    ASSERT_TRUE(door.Start(launch)) << door.Failure();
    ASSERT_NO_FATAL_FAILURE(WalkToMainMenu(door, true, kBoard));
    for (const char* key : kSysopKeys) door.SendLine(key);
    door.Pump(1500);
    EXPECT_EQ(ChildrenOf(door.Pid()), std::vector<pid_t>{}) << door.Describe();
    EXPECT_TRUE(door.Running());
    EXPECT_EQ(door.LineScreen().Text(24, 1, 10).find("(LOCAL)"), std::string::npos);
    // (Whatever the keys chose on the caller's screens.) A hang-up ends the
    // session with the drop file written back, as only a caller's session does.
    const auto before = fs::last_write_time(fs::path(door.Dir()) / "DOOR.SYS");
    door.HangUpLine();
    EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << door.Describe();
    EXPECT_NE(fs::last_write_time(fs::path(door.Dir()) / "DOOR.SYS"), before);
  }
}

// The same with the line unset: the caller's socket from DOOR32.SYS.
TEST(SysopSetup, LocalTestConfigurationWithTheLineUnset) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  PtyDoor door;
  door.WriteFile("LOCAL-TEST.cfg", Door32Config(kBoard));
  door.WriteFile("DOOR32.SYS", Door32Sys(2, 5, 45));
  PtyDoor::Launch launch;
  launch.program = kDoorBinary;
  launch.args = {"--view", "LOCAL-TEST.cfg"};  // the sysop watches beside the socket
  launch.inherit = {{pair[1], 5}};
  bool started = door.Start(launch);
  close(pair[1]);
  ASSERT_TRUE(started) << door.Failure();
  VtermScreen screen{25, 80, VtermScreen::Charset::kCp437};
  auto drain = [&] {
    char buf[4096];
    for (;;) {
      ssize_t n = recv(pair[0], buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      screen.Feed(std::string_view(buf, static_cast<size_t>(n)));
    }
    std::string replies = screen.TakeReplies();
    if (!replies.empty()) {
      EXPECT_GT(write(pair[0], replies.data(), replies.size()), 0);
    }
  };
  auto wait = [&](const std::function<bool()>& done) {
    return door.WaitFor([&] {
      drain();
      return done();
    }, kDoorWaitMs);
  };
  auto send = [&](std::string_view b) { EXPECT_GT(write(pair[0], b.data(), b.size()), 0); };
  ASSERT_TRUE(wait([&] { return screen.Contains("to Continue"); })) << door.Describe() << screen.Dump();
  ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs));
  drain();
  send("\r");
  ASSERT_TRUE(wait([&] { return screen.Contains("   either expressed or implied."); })) << screen.Dump();
  ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs));
  drain();
  send("\r");
  ASSERT_TRUE(wait([&] { return MenuShown(screen, kBoard); })) << door.Describe() << screen.Dump();
  // The sysop's status rows name the caller, not a LOCAL session.
  EXPECT_TRUE(door.Console().RowText(24).starts_with("1 (38400) Ada Lovelace")) << door.Describe();
  for (const char* key : kSysopKeys) send(key);
  door.Pump(1500);
  EXPECT_EQ(ChildrenOf(door.Pid()), std::vector<pid_t>{}) << door.Describe();
  EXPECT_TRUE(door.Running());
  close(pair[0]);  // the caller hangs up
  EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << door.Describe();
}

}  // namespace
}  // namespace lotmara::testing
