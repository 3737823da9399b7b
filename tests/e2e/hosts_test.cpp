// The door under real hosts as they run it: a drop file that says "local"
// on the caller's pty is a caller, not the sysop; a socket the host hands
// over or relays gets neither telnet nor a sysop's view unasked, and its
// first screen at once; a start-up that cannot go on tells the caller one
// sentence and the error log the rest; a COM port named on a pty ends at
// once; a host closing the socket ends the session with one log line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_files.h"
#include "support/door_walk.h"
#include "support/loopback.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kBoard = "Test Board";
constexpr const char* kDoorSysConfig = "DOOR.SYS\r\nTest Board\r\nSam\r\nSysop\r\n";

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A CR LF text file with its line n (from 1) replaced.
std::string WithLine(const std::string& text, size_t n, const std::string& value) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, l.size() - 1));
  lines.at(n - 1) = value;
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Every sysop key as a terminal sends it: F5, F1, F8, F9, F10, the arrows,
// Home (two ways), Alt-X, Alt-N, F6, F7, F3, F4.
constexpr const char* kSysopKeys[] = {"\x1b[15~", "\x1bOP", "\x1b[19~", "\x1b[20~", "\x1b[21~", "\x1b[A",
                                      "\x1b[B",   "\x1b[C", "\x1b[D",   "\x1b[H",   "\x1b[1~",  "\x1bx",
                                      "\x1bn",    "\x1b[17~", "\x1b[18~", "\x1b[13~", "\x1b[14~"};

// Drop files that say the caller is local, as hosts write them for telnet
// callers they run on a pty, with the door started without --line: the
// caller gets an ordinary session on standard I/O, with no status rows and
// no sysop key, and a hang-up writes the drop file back.
TEST(HostsTest, ALocalDropFileOnThePtyIsACallerOnStandardIo) {
  struct Case {
    const char* name;
    std::string config, dropName, drop;
  } cases[] = {
      {"DOOR32.SYS comm type 0 with a socket number", Door32Config(kBoard), "DOOR32.SYS", Door32Sys(0, 7, 45)},
      {"DOOR.SYS on COM0", kDoorSysConfig, "DOOR.SYS", WithLine(AdaDoorSys(), 1, "COM0:")},
      {"DOOR.SYS with a LOCAL speed", kDoorSysConfig, "DOOR.SYS", WithLine(AdaDoorSys(), 2, "LOCAL")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyDoor door;
    door.WriteFile("AUCTION.CFG", c.config);
    door.WriteFile(c.dropName, c.drop);
    PtyDoor::Launch launch;
    launch.program = kDoorBinary;
    launch.args = {"AUCTION.CFG"};
    launch.line = PtyDoor::LineMode::kStdio;
    launch.env = {"LOTMARA_LINE=", "LOTMARA_SYSOP_SHELL=on"};  // no line given; a shell F5 could open
    ASSERT_TRUE(door.Start(launch)) << door.Failure();
    ASSERT_NO_FATAL_FAILURE(WalkToMainMenu(door, true, kBoard));
    VtermScreen& screen = door.LineScreen();
    auto noStatusRows = [&] { return screen.RowText(24, true).empty() && screen.RowText(25, true).empty(); };
    EXPECT_TRUE(noStatusRows()) << door.Describe();
    for (const char* key : kSysopKeys) door.SendLine(key);
    door.Pump(1500);
    EXPECT_TRUE(door.Running()) << door.Describe();
    EXPECT_FALSE(screen.Contains("Sysop CHAT")) << door.Describe();
    EXPECT_FALSE(screen.Contains("exited to DOS")) << door.Describe();
    EXPECT_TRUE(noStatusRows()) << door.Describe();
    const auto before = fs::last_write_time(fs::path(door.Dir()) / c.dropName);
    door.HangUpLine();
    EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << door.Describe();
    if (c.dropName == "DOOR.SYS") {
      EXPECT_NE(fs::last_write_time(fs::path(door.Dir()) / c.dropName), before);
    }
    EXPECT_EQ(Lines(door.ReadFile("TABRIX.ERR")), 1U) << door.ReadFile("TABRIX.ERR");
  }
}

// LOCAL on the command line is the sysop at the keyboard, keys and all.
TEST(HostsTest, LocalOnTheCommandLineKeepsTheSysopsKeys) {
  PtyDoor door;
  PtyDoor::Launch launch;
  launch.program = kDoorBinary;
  launch.args = {"LOCAL"};
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  ASSERT_NO_FATAL_FAILURE(WalkToMainMenu(door, false, "Local"));
  EXPECT_FALSE(door.Console().RowText(24, true).empty()) << door.Describe();
  door.SendConsole("\x1b[21~");  // F10
  EXPECT_TRUE(door.WaitForConsole("Sysop CHAT active at", kDoorWaitMs)) << door.Describe();
}

enum class Handed { kConnectBack, kInheritedFd, kDoor32Socket };

// A socket line the host hands over, past its own telnet layer: the first
// screen at once (no view nobody watches, no pause for it), no telnet byte,
// an item's 0xFF once; the host closing the socket ends the session with the
// drop file written back and one log line.
TEST(HostsTest, ASocketTheHostHandsOverGetsNoTelnetNoViewAndItsFirstScreenAtOnce) {
  constexpr int kFd = 5;
  for (Handed kind : {Handed::kConnectBack, Handed::kInheritedFd, Handed::kDoor32Socket}) {
    const char* name = kind == Handed::kConnectBack ? "connect-back" : kind == Handed::kInheritedFd ? "fd:5" : "DOOR32.SYS";
    SCOPED_TRACE(name);
    PtyDoor door;
    door.WriteFile("auction.dat", ItemRecordBytes("Bob Seller", "Oak chair \xff with cushion"));
    const bool door32 = kind == Handed::kDoor32Socket;
    door.WriteFile("AUCTION.CFG", door32 ? Door32Config(kBoard) : kDoorSysConfig);
    door.WriteFile(door32 ? "DOOR32.SYS" : "DOOR.SYS", door32 ? Door32Sys(2, kFd, 45) : AdaDoorSys());
    Listener doorPort;
    PtyDoor::Launch launch;
    launch.program = kDoorBinary;
    launch.args = {"AUCTION.CFG"};
    int hostEnd = -1;
    if (kind == Handed::kConnectBack) {
      launch.args.insert(launch.args.begin(), "--line=tcp:127.0.0.1:" + std::to_string(doorPort.port));
    } else {
      auto [host, doors] = LoopbackPair();
      ASSERT_GE(host, 0);
      hostEnd = host;
      launch.inherit = {{doors, kFd}};
      if (kind == Handed::kInheritedFd) launch.args.insert(launch.args.begin(), "--line=fd:5");
    }
    auto started = Clock::now();
    ASSERT_TRUE(door.Start(launch)) << door.Failure();
    for (const auto& [ours, theirs] : launch.inherit) close(ours);
    if (kind == Handed::kConnectBack) {
      ASSERT_TRUE(door.WaitFor([&] { return doorPort.Pending(); }, kDoorWaitMs)) << door.Describe();
      hostEnd = doorPort.Accept();
      started = Clock::now();
    }
    RawCaller caller(hostEnd);
    auto wait = [&](const std::function<bool()>& done) {
      return door.WaitFor([&] {
        caller.Drain();
        return done();
      }, kDoorWaitMs);
    };
    auto settle = [&] {
      size_t seen = caller.bytes.size();
      auto since = Clock::now();
      return wait([&] {
        if (caller.bytes.size() != seen) seen = caller.bytes.size(), since = Clock::now();
        return MsSince(since) >= kDoorQuietMs;
      });
    };
    auto describe = [&] { return door.Describe() + "--- caller ---\n" + caller.screen.Dump(); };
    ASSERT_TRUE(wait([&] { return caller.screen.Contains("Lotmara Version 1.0 Online Auction Door"); })) << describe();
    const int64_t firstScreenMs = MsSince(started);
    EXPECT_LT(firstScreenMs, 200) << describe();
    std::printf("[ figures  ] %s: first screen %lld ms after the connection\n", name,
                static_cast<long long>(firstScreenMs));
    EXPECT_EQ(door.ConsoleBytes().find("Debug"), std::string::npos) << "a view nobody watches\n" << describe();

    ASSERT_TRUE(wait([&] { return caller.screen.Contains("to Continue"); })) << describe();
    ASSERT_TRUE(settle()) << describe();
    caller.Send("\r");
    ASSERT_TRUE(wait([&] { return caller.screen.Contains("   either expressed or implied."); })) << describe();
    ASSERT_TRUE(settle()) << describe();
    caller.Send("\r");
    ASSERT_TRUE(wait([&] { return MenuShown(caller.screen, kBoard); })) << describe();
    ASSERT_TRUE(settle()) << describe();
    EXPECT_EQ(caller.bytes.find('\xff'), std::string::npos) << "telnet reached the caller\n" << describe();

    // The item found by a search word: its 0xFF arrives as one byte.
    caller.Send("1");
    ASSERT_TRUE(wait([&] { return caller.screen.Contains("Selection >"); })) << describe();
    ASSERT_TRUE(settle()) << describe();
    caller.Send("4");
    ASSERT_TRUE(wait([&] { return caller.screen.Contains("Enter Global SearchWord"); })) << describe();
    ASSERT_TRUE(settle()) << describe();
    caller.Send("chair\r");
    ASSERT_TRUE(wait([&] { return caller.bytes.find("with cushion") != std::string::npos; })) << describe();
    ASSERT_TRUE(settle()) << describe();
    EXPECT_NE(caller.bytes.find("Oak chair \xff with cushion"), std::string::npos) << describe();
    EXPECT_EQ(std::count(caller.bytes.begin(), caller.bytes.end(), '\xff'), 1) << describe();

    // The host closes the socket: no signal comes, the session ends all the same.
    const fs::path drop = fs::path(door.Dir()) / (door32 ? "DOOR32.SYS" : "DOOR.SYS");
    const auto before = fs::last_write_time(drop);
    caller.Close();
    EXPECT_EQ(door.WaitExit(kDoorWaitMs), 0) << describe();
    if (!door32) {
      EXPECT_NE(fs::last_write_time(drop), before) << "not written back";
    }
    const std::string log = door.ReadFile("TABRIX.ERR");
    EXPECT_EQ(Lines(log), 1U) << log;
    EXPECT_TRUE(log.starts_with("Tabrix: carrier lost")) << log;
  }
}

// The same socket with --view: the sysop who asks watches beside it.
TEST(HostsTest, ViewBesideASocketOnlyWhenAsked) {
  auto [host, doors] = LoopbackPair();
  ASSERT_GE(host, 0);
  PtyDoor door;
  door.WriteFile("AUCTION.CFG", kDoorSysConfig);
  door.WriteFile("DOOR.SYS", AdaDoorSys());
  PtyDoor::Launch launch;
  launch.program = kDoorBinary;
  launch.args = {"--view", "--line=fd:5", "AUCTION.CFG"};
  launch.inherit = {{doors, 5}};
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  close(doors);
  RawCaller caller(host);
  EXPECT_TRUE(door.WaitFor([&] {
    caller.Drain();
    return door.Console().Contains("to Continue") && door.Console().RowText(24).starts_with("1 (38400");
  }, kDoorWaitMs)) << door.Describe();
}

// Start-up failures on a stdio line, standard error on the caller's pty as
// hosts run doors: the caller reads one sentence, without a path, a reason
// or a place in the code; the status is 1; the error log names the file
// and the reason.
TEST(HostsTest, AStartUpThatCannotGoOnTellsTheCallerOneSentence) {
  struct Case {
    const char* name;
    std::string args;  // after the door's path
    std::vector<std::string> files;  // name, content, ...
    std::string logged;
  } cases[] = {
      {"no configuration file", "--line=stdio nowhere.cfg", {}, "nowhere.cfg: No such file or directory"},
      {"a missing drop file, the line unset", "AUCTION.CFG", {"AUCTION.CFG", "node7/DOOR.SYS\r\nB\r\nS\r\nS\r\n"},
       "node7/DOOR.SYS"},
      {"a drop file of no known format", "--line=stdio AUCTION.CFG",
       {"AUCTION.CFG", "node7/README.TXT\r\nB\r\nS\r\nS\r\n"}, "node7/README.TXT: not a drop file the door reads"},
      {"an unknown setting", "--line=stdio AUCTION.CFG",
       {"AUCTION.CFG", kDoorSysConfig, "DOOR.SYS", AdaDoorSys(), "lotmara.conf", "max-dayz = 3\n"},
       "lotmara.conf line 1: unknown setting 'max-dayz'"},
      // (COM2: a port with no caller on any machine the suite runs on.)
      {"a COM port named, the line unset", "AUCTION.CFG",
       {"AUCTION.CFG", kDoorSysConfig, "DOOR.SYS", WithLine(AdaDoorSys(), 1, "COM2:")},
       "DOOR.SYS: names COM2 but no line was given, standard input is a terminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyDoor door;
    for (size_t i = 0; i + 1 < c.files.size(); i += 2) door.WriteFile(c.files[i], c.files[i + 1]);
    PtyDoor::Launch launch;
    launch.program = "/bin/sh";
    launch.args = {"-c", std::string("exec '") + kDoorBinary + "' " + c.args};
    launch.line = PtyDoor::LineMode::kStdio;
    launch.env = {"LOTMARA_LINE="};
    launch.errorsOnLine = true;
    const auto started = Clock::now();
    ASSERT_TRUE(door.Start(launch)) << door.Failure();
    EXPECT_EQ(door.WaitExit(kDoorWaitMs), 1) << door.Describe();
    door.Pump(100);
    const std::string& seen = door.LineBytes();
    EXPECT_NE(seen.find("Please Tell the Sysop"), std::string::npos) << door.Describe();
    for (const std::string& secret : {door.Dir(), std::string("raised at"), std::string(".cpp"),
                                      std::string("TABRIX"), std::string("No such file"), std::string("max-dayz")})
      EXPECT_EQ(seen.find(secret), std::string::npos) << secret << "\n" << door.Describe();
    const std::string log = door.ReadFile("TABRIX.ERR");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    if (std::string(c.name).starts_with("a COM port")) {
      // At once, and saying what to give.
      EXPECT_LT(MsSince(started), 4000);
      EXPECT_NE(seen.find("--line=stdio"), std::string::npos) << door.Describe();
      EXPECT_NE(log.find("give --line=stdio"), std::string::npos) << log;
    }
  }
}

}  // namespace
}  // namespace lotmara::testing
