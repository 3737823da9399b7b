// Every launch line of the README, the sysop's guide and the man page, taken
// from the documents themselves and run as written (a scratch directory
// standing for /srv/bbs), to the main menu and back: a caller on a pty, on
// Debian's telnet through inetd, systemd and socat, on a DOOR32.SYS socket
// and a port the door connects back to (both relayed raw by a host that has
// done the telnet), and on a serial line through a pty pair. Every line fits
// a host's 100-character command field.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/screen_checks.h"
#include "support/door_files.h"
#include "support/door_walk.h"
#include "support/loopback.h"
#include "support/pty_door.h"

extern char** environ;

namespace lotmara::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBoard = "Test Board";
constexpr const char* kTelnet = "/usr/bin/telnet";
constexpr const char* kSocat = "/usr/bin/socat";
constexpr const char* kDocBase = "/srv/bbs";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One marked example of a document: its kind of marker and its text.
struct Example {
  std::string marker;  // "launch", "launch-script" or "launch-unit"
  std::string text;    // a launch line, or the whole script or unit
  std::string source;  // the document
};

// The marked examples of a Markdown document: the indented block after a
// line <!-- launch: NAME -->.
void MarkdownExamples(const std::string& doc, std::map<std::string, Example>& out) {
  std::vector<std::string> lines = Lines(ReadText(fs::path(LOTMARA_SOURCE_DIR) / doc));
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (!l.starts_with("<!-- launch") || !l.ends_with(" -->")) continue;
    auto colon = l.find(": ");
    Example e{l.substr(5, colon - 5), "", doc};
    std::string name = l.substr(colon + 2, l.size() - 4 - colon - 2);
    for (size_t j = i + 1; j < lines.size() && lines[j].starts_with("    "); ++j)
      e.text += lines[j].substr(4) + (e.marker == "launch" ? "" : "\n");
    out[name] = e;
  }
}

// The marked examples of the man page: the .EX block after .\" launch: NAME.
void ManExamples(const std::string& doc, std::map<std::string, Example>& out) {
  std::vector<std::string> lines = Lines(ReadText(fs::path(LOTMARA_SOURCE_DIR) / doc));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with(".\\\" launch: ")) continue;
    Example e{"launch", "", doc};
    size_t j = i + 1;
    while (j < lines.size() && lines[j] != ".EX") ++j;
    for (++j; j < lines.size() && lines[j] != ".EE"; ++j) e.text += lines[j];
    for (size_t at; (at = e.text.find("\\-")) != std::string::npos;) e.text.erase(at, 1);
    out[lines[i].substr(12)] = e;
  }
}

const std::map<std::string, Example>& Examples() {
  static const std::map<std::string, Example> examples = [] {
    std::map<std::string, Example> m;
    MarkdownExamples("README.md", m);
    MarkdownExamples("docs/SYSOP-GUIDE.md", m);
    ManExamples("docs/lotmara.1", m);
    return m;
  }();
  return examples;
}

// Every example line that starts the door is marked, so none goes untested.
TEST(LaunchLines, EveryLaunchLineOfTheDocumentsIsRunHere) {
  size_t marked = 0;
  for (const char* doc : {"README.md", "docs/SYSOP-GUIDE.md"}) {
    std::vector<std::string> lines = Lines(ReadText(fs::path(LOTMARA_SOURCE_DIR) / doc));
    bool inMarked = false;
    for (const std::string& l : lines) {
      if (l.starts_with("<!-- launch")) inMarked = true;
      else if (!l.starts_with("    ")) inMarked = inMarked && l.starts_with("<!--");
      if (!l.starts_with("    ")) continue;
      const std::string code = l.substr(4);
      // A word that names the door: "lotmara" itself, or a path to it in a bin directory.
      bool launches = false;
      std::string word;
      for (char c : code + " ") {
        if (c == ' ' || c == '\'' || c == '"') {
          launches = launches || word == "lotmara" || word.ends_with("bin/lotmara");
          word.clear();
        } else {
          word += c;
        }
      }
      if (launches) {
        EXPECT_TRUE(inMarked) << doc << ": an unmarked launch line: " << code;
        ++marked;
      }
    }
  }
  EXPECT_GE(marked, 9U);
  for (const char* name : {"stdio", "stdio-door32", "exec-node", "door32", "connect", "inetd", "systemd",
                           "socat", "serial", "readme-stdio", "man-stdio", "man-door32", "host-stdio",
                           "host-dorinfo"})
    EXPECT_EQ(Examples().count(name), 1U) << name;
}

// The most used host cuts its command field at 100 characters without a word.
TEST(LaunchLines, EveryLineFitsAHundredCharacterCommandField) {
  for (const auto& [name, example] : Examples())
    for (const std::string& line : Lines(example.text))
      EXPECT_LE(line.size(), 100U) << name << " (" << example.source << "): " << line;
}

// The door's directory, the nodes' drop files and a bin directory with the
// built door as "lotmara", standing for /srv/bbs.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/lotmara-launch-XXXXXX";
    root_ = mkdtemp(pattern) ? pattern : "";
    for (const char* d : {"bin", "lotmara/test", "node1", "node2", "node10"})
      fs::create_directories(fs::path(root_) / d);
    fs::create_symlink(kDoorBinary, fs::path(root_) / "bin/lotmara");
    Write("lotmara/lotmara.cfg", root_ + "/node%PCBNODE%/DOOR.SYS\r\n" + kBoard + "\r\nSam\r\nSysop\r\n");
    const fs::path demo = fs::path(LOTMARA_SOURCE_DIR) / "demo";
    Write("lotmara/open.ans", ReadText(demo / "open.ans"));
    Write("lotmara/open.asc", ReadText(demo / "open.asc"));
    Write("lotmara/test/DOOR.SYS", ReadText(demo / "DOOR.SYS"));
    // As the guide says to write it for inetd, systemd and socat.
    Write("lotmara/test.cfg", std::string("test/DOOR.SYS\r\n") + kBoard + "\r\nSam\r\nSysop\r\n");
    Write("node1/DOOR.SYS", AdaDoorSys());
    Write("node2/DOOR.SYS", AdaDoorSys());
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(fs::path(root_) / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string Read(const std::string& name) const { return ReadText(fs::path(root_) / name); }
  std::string Path(const std::string& name) const { return (fs::path(root_) / name).string(); }

  // The documents' text with the scratch places and ports put in.
  std::string Place(std::string text, const std::map<std::string, std::string>& more = {}) const {
    std::map<std::string, std::string> with = more;
    with[kDocBase] = root_;
    with["/usr/bin/lotmara"] = kDoorBinary;
    for (const auto& [from, to] : with)
      for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
  }
  std::string PathSetting() const {
    const char* path = std::getenv("PATH");
    return "PATH=" + root_ + "/bin:" + (path ? path : "/usr/bin:/bin");
  }

 private:
  std::string root_;
};

std::string LaunchLine(const std::string& name) {
  auto it = Examples().find(name);
  return it == Examples().end() ? "" : it->second.text;
}

// A caller's side, whatever carries it: pumped, read on a screen, typed into.
struct Caller {
  std::function<void()> pump;  // one short round of reading every side
  VtermScreen* screen = nullptr;
  std::function<void(std::string_view)> send;
  std::function<size_t()> received;
  std::function<std::string()> describe;

  bool Wait(const std::function<bool()>& done, int ms = kDoorWaitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      pump();
      if (done()) return true;
    }
    return false;
  }
  bool Settle() {
    size_t seen = received();
    auto since = std::chrono::steady_clock::now();
    return Wait([&] {
      auto now = std::chrono::steady_clock::now();
      if (received() != seen) {
        seen = received();
        since = now;
      }
      return now - since >= std::chrono::milliseconds(kDoorQuietMs);
    });
  }
  // Enter through the opening screen and the disclaimer to the main menu,
  // then Quit: the farewell naming the board.
  void WalkToMenuAndQuit() {
    VtermScreen& s = *screen;
    ASSERT_TRUE(Wait([&] { return s.Contains("to Continue"); })) << describe();
    ASSERT_TRUE(Settle()) << describe();
    send("\r");
    ASSERT_TRUE(Wait([&] { return s.Contains("   either expressed or implied.") && s.Contains("to Continue"); }))
        << describe();
    ASSERT_TRUE(Settle()) << describe();
    send("\r");
    ASSERT_TRUE(Wait([&] { return MenuShown(s, kBoard); })) << describe();
    ASSERT_TRUE(Settle()) << describe();
    ExpectMainMenu(s, kBoard);
    if (::testing::Test::HasFailure()) ADD_FAILURE() << describe();
    send("6");
    ASSERT_TRUE(Wait([&] { return s.Contains(std::string("Please wait while ") + kBoard + " reloads."); }))
        << describe();
  }
};

Caller OnLine(PtyDoor& door) {
  return {[&] { door.Pump(20); }, &door.LineScreen(), [&](std::string_view b) { door.SendLine(b); },
          [&] { return door.LineBytes().size(); }, [&] { return door.Describe(); }};
}

// Debian's telnet, on a pty whose screen shows the door's bytes as they come.
bool StartTelnet(PtyDoor& client, int port) {
  PtyDoor::Launch telnet;
  telnet.program = kTelnet;
  telnet.args = {"127.0.0.1", std::to_string(port)};
  telnet.consoleCp437 = true;
  return client.Start(telnet);
}

Caller OnTelnet(PtyDoor& client, const std::function<void()>& alsoPump, const std::function<std::string()>& more) {
  return {[&client, alsoPump] {
            client.Pump(20);
            alsoPump();
          },
          &client.Console(), [&client](std::string_view b) { client.SendConsole(b); },
          [&client] { return client.ConsoleBytes().size(); },
          [&client, more] { return client.Describe() + more(); }};
}

// A pty caller's session for a launch line run through the shell.
void RunOnPty(const Scratch& scratch, const std::string& line, PtyDoor::LineMode mode,
              const std::string& lineToken = "") {
  PtyDoor door;
  PtyDoor::Launch launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", scratch.Place(line)};
  launch.env = {scratch.PathSetting()};
  launch.line = mode;
  launch.lineToken = lineToken;
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  Caller caller = OnLine(door);
  ASSERT_NO_FATAL_FAILURE(caller.WalkToMenuAndQuit());
  EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << door.Describe();
}

TEST(LaunchLines, APtyHostThroughAShell) {
  for (const char* name : {"stdio", "readme-stdio", "man-stdio"}) {
    SCOPED_TRACE(name);
    Scratch scratch;
    ASSERT_NE(LaunchLine(name), "");
    ASSERT_NO_FATAL_FAILURE(RunOnPty(scratch, LaunchLine(name), PtyDoor::LineMode::kStdio));
    // The node's drop file, found through --node, was written back.
    EXPECT_NE(scratch.Read("node1/DOOR.SYS").find("Ada Lovelace"), std::string::npos);
  }
}

// A host that writes DOOR32.SYS with comm type 2 and no socket handle.
TEST(LaunchLines, APtyHostWritingDoor32WithoutASocket) {
  Scratch scratch;
  scratch.Write("node1/DOOR32.SYS", Door32Sys(2, -1, 45));
  ASSERT_NO_FATAL_FAILURE(RunOnPty(scratch, LaunchLine("stdio-door32"), PtyDoor::LineMode::kStdio));
}

// A host that execs one path with the node number as its only argument.
TEST(LaunchLines, AHostWithoutAShellRunsTheScript) {
  Scratch scratch;
  const std::string script = LaunchLine("exec-node");
  ASSERT_TRUE(script.starts_with("#!/bin/sh\n")) << script;
  const std::string path = scratch.Place("/srv/bbs/lotmara/lotmara-node");
  std::ofstream(path) << scratch.Place(script);
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  PtyDoor door;
  PtyDoor::Launch launch;
  launch.program = path;
  launch.args = {"1"};
  launch.env = {scratch.PathSetting()};
  launch.line = PtyDoor::LineMode::kStdio;
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  Caller caller = OnLine(door);
  ASSERT_NO_FATAL_FAILURE(caller.WalkToMenuAndQuit());
  EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << door.Describe();
}

TEST(LaunchLines, ASerialLineThroughAPtyPair) {
  Scratch scratch;
  ASSERT_NO_FATAL_FAILURE(RunOnPty(scratch, LaunchLine("serial"), PtyDoor::LineMode::kDevice, "/dev/ttyS1"));
  EXPECT_NE(scratch.Read("node2/DOOR.SYS").find("Ada Lovelace"), std::string::npos);
}

Caller OnRaw(RawCaller& side, PtyDoor& door) {
  return {[&] {
            door.Pump(20);
            side.Drain();
          },
          &side.screen, [&side](std::string_view b) { side.Send(b); }, [&side] { return side.bytes.size(); },
          [&] { return door.Describe() + "--- caller ---\n" + side.screen.Dump(); }};
}

// The caller's socket handed to the door through DOOR32.SYS.
TEST(LaunchLines, ADoor32SocketHost) {
  for (const char* name : {"door32", "man-door32"}) {
    SCOPED_TRACE(name);
    Scratch scratch;
    constexpr int kHandle = 7;
    scratch.Write("node1/DOOR32.SYS", Door32Sys(2, kHandle, 45));
    auto [host, doors] = LoopbackPair();
    ASSERT_GE(host, 0);
    RawCaller side(host);
    PtyDoor door;
    PtyDoor::Launch launch;
    launch.program = "/bin/sh";
    launch.args = {"-c", scratch.Place(LaunchLine(name))};
    launch.env = {scratch.PathSetting()};
    launch.inherit = {{doors, kHandle}};
    bool started = door.Start(launch);
    close(doors);
    ASSERT_TRUE(started) << door.Failure();
    Caller caller = OnRaw(side, door);
    ASSERT_NO_FATAL_FAILURE(caller.WalkToMenuAndQuit());
    EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << door.Describe();
  }
}

// The host offers a port on loopback and relays its caller through it; the
// door connects to the port.
TEST(LaunchLines, AConnectBackHost) {
  Scratch scratch;
  Listener doorPort;
  const std::string line = scratch.Place(LaunchLine("connect"), {{"2300", std::to_string(doorPort.port)}});
  PtyDoor door;
  PtyDoor::Launch launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", line};
  launch.env = {scratch.PathSetting()};
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  ASSERT_TRUE(door.WaitFor([&] { return doorPort.Pending(); }, kDoorWaitMs)) << door.Describe();
  const int doorSide = accept4(doorPort.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(doorSide, 0);
  RawCaller side(doorSide);
  Caller caller = OnRaw(side, door);
  ASSERT_NO_FATAL_FAILURE(caller.WalkToMenuAndQuit());
  EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << door.Describe();
}

// The most used host in standard-I/O mode: DOOR32.SYS with comm type 0 and
// no handle, and a DORINFO#.DEF named in hex for node 10.
TEST(LaunchLines, TheManyFormatHostInStandardIoMode) {
  Scratch scratch;
  scratch.Write("node1/DOOR32.SYS", Door32Sys(0, -1, 45));
  ASSERT_NO_FATAL_FAILURE(RunOnPty(scratch, LaunchLine("host-stdio"), PtyDoor::LineMode::kStdio));
  const std::string dorinfo =
      "Test Board\r\nSam\r\nSysop\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nADA\r\nLOVELACE\r\n"
      "LONDON\r\n1\r\n 100\r\n 45\r\n-1\r\n";
  scratch.Write("node10/DORINFOA.DEF", dorinfo);
  ASSERT_NO_FATAL_FAILURE(RunOnPty(scratch, LaunchLine("host-dorinfo"), PtyDoor::LineMode::kStdio));
  EXPECT_NE(scratch.Read("node10/DORINFOA.DEF"), "");
}

// Runs argv (argv[0] the program's path) the way inetd and systemd run a
// service: the connection on standard input, output and error, no terminal,
// in the working directory given. Returns the child.
pid_t RunLikeInetd(int socket, const std::vector<std::string>& argv, const std::string& program,
                   const std::vector<std::string>& extraEnv, const std::string& workDir) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!std::string(*e).starts_with("LOTMARA_") && !std::string(*e).starts_with("PATH=")) env.push_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<std::string> args = argv;
  std::vector<char*> argp, envp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(socket, 0);
    dup2(socket, 1);
    dup2(socket, 2);
    if (socket > 2) close(socket);
    if (chdir(workDir.c_str()) != 0) _exit(126);
    execve(program.c_str(), argp.data(), envp.data());
    _exit(127);
  }
  return pid;
}

std::optional<int> WaitChild(pid_t pid, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    usleep(20000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return std::nullopt;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A telnet caller, accepted on loopback and handed to the service as inetd
// and systemd do; the session must reach the menu and end with status 0.
void CallService(const std::string& program, const std::vector<std::string>& argv,
                 const std::vector<std::string>& env, const std::string& workDir) {
  Listener listener;
  PtyDoor client;
  ASSERT_TRUE(StartTelnet(client, listener.port)) << client.Failure();
  ASSERT_TRUE(client.WaitFor([&] { return listener.Pending(); }, kDoorWaitMs)) << client.Describe();
  int accepted = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  pid_t pid = RunLikeInetd(accepted, argv, program, env, workDir);
  close(accepted);
  ASSERT_GT(pid, 0);
  Caller caller = OnTelnet(client, [] {}, [] { return std::string(); });
  caller.WalkToMenuAndQuit();
  EXPECT_EQ(WaitChild(pid, kDoorWaitMs), 0);
}

TEST(LaunchLines, InetdWithTheSocketOnStandardInputInTheRootDirectory) {
  if (access(kTelnet, X_OK) != 0) GTEST_SKIP() << kTelnet << " is not installed";
  Scratch scratch;
  // service, socket type, protocol, wait, user, server program, its argv.
  std::vector<std::string> fields = Words(scratch.Place(LaunchLine("inetd")));
  ASSERT_GE(fields.size(), 7U);
  EXPECT_EQ(fields[1], "stream");
  EXPECT_EQ(fields[3], "nowait");
  std::vector<std::string> argv(fields.begin() + 6, fields.end());
  ASSERT_NO_FATAL_FAILURE(CallService(fields[5], argv, {scratch.PathSetting()}, "/"));
  EXPECT_NE(scratch.Read("lotmara/test/DOOR.SYS").find("Test Caller"), std::string::npos);
}

TEST(LaunchLines, SystemdSocketActivation) {
  if (access(kTelnet, X_OK) != 0) GTEST_SKIP() << kTelnet << " is not installed";
  Scratch scratch;
  std::vector<std::string> argv, env{scratch.PathSetting()};
  std::string workDir = "/";
  for (const std::string& l : Lines(scratch.Place(LaunchLine("systemd")))) {
    if (l.starts_with("ExecStart=")) argv = Words(l.substr(10));
    else if (l.starts_with("Environment=")) env.push_back(l.substr(12));
    else if (l.starts_with("WorkingDirectory=")) workDir = l.substr(17);
    else if (l.starts_with("StandardInput=")) {
      EXPECT_EQ(l, "StandardInput=socket");
    }
  }
  ASSERT_FALSE(argv.empty());
  ASSERT_NO_FATAL_FAILURE(CallService(argv[0], argv, env, workDir));
}

// Whether something listens on the loopback port (from /proc/net/tcp).
bool Listening(int port) {
  char want[8];
  std::snprintf(want, sizeof want, ":%04X", port);
  for (const std::string& l : Lines(ReadText("/proc/net/tcp"))) {
    std::vector<std::string> w = Words(l);
    if (w.size() > 3 && w[1].ends_with(want) && w[3] == "0A") return true;
  }
  return false;
}

TEST(LaunchLines, ASocatListenerOnLoopback) {
  if (access(kTelnet, X_OK) != 0) GTEST_SKIP() << kTelnet << " is not installed";
  if (access(kSocat, X_OK) != 0) GTEST_SKIP() << kSocat << " is not installed";
  Scratch scratch;
  int port;
  {
    Listener probe;  // a port free a moment ago
    port = probe.port;
  }
  const std::string line = scratch.Place(LaunchLine("socat"), {{"2323", std::to_string(port)}});
  EXPECT_NE(line.find("bind=127.0.0.1"), std::string::npos) << "listens on every interface";
  PtyDoor socat;
  PtyDoor::Launch launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", line};
  launch.env = {scratch.PathSetting()};
  launch.workDir = scratch.Path("lotmara");  // run in the door's directory, as the guide says
  ASSERT_TRUE(socat.Start(launch)) << socat.Failure();
  ASSERT_TRUE(socat.WaitFor([&] { return Listening(port); }, kDoorWaitMs)) << socat.Describe();
  PtyDoor client;
  ASSERT_TRUE(StartTelnet(client, port)) << client.Failure();
  Caller caller = OnTelnet(client, [&] { socat.Pump(0); }, [&] { return socat.Describe(); });
  ASSERT_NO_FATAL_FAILURE(caller.WalkToMenuAndQuit());
  // The door closing its side ends the call.
  EXPECT_TRUE(client.WaitExit(kDoorWaitMs).has_value()) << client.Describe();
}

}  // namespace
}  // namespace lotmara::testing
