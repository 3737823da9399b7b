// The closing of expired auctions as the built programs run it: the item
// tool's `close` and a door's start-up, each killed at random moments and
// then run again, leave every seller each message exactly once; and with
// every message number taken the door still reaches its menu.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/door_files.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 20000;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A number as the door writes it in a message: a blank or minus, the digits.
std::string NumberText(int n) { return (n < 0 ? "-" : " ") + std::to_string(n < 0 ? -n : n); }

int16_t Int16At(const std::string& r, int at) {
  return static_cast<int16_t>(static_cast<uint8_t>(r[at]) | static_cast<uint8_t>(r[at + 1]) << 8);
}

// The message a closing owes the seller of record r: its thirteen lines, each
// field as stored, blank fill and all, each line ended by CR LF.
std::string MessageFor(const std::string& r) {
  auto field = [&](int at, int width) { return r.substr(at, width) + "\r\n"; };
  return field(8, 50) + field(347, 50) + field(58, 60) + NumberText(Int16At(r, 345)) + "\r\n" +
         field(347, 50) + field(397, 60) + field(457, 60) + field(517, 20) +
         NumberText(Int16At(r, 537)) + "\r\n" + field(539, 50) + field(589, 60) + field(649, 60) +
         field(709, 20);
}

// 120 items that close today and 20 that stay open, each its own.
struct Auction {
  std::string items, after;
  std::multiset<std::string> owed;  // the messages, one per closed item
  Auction() {
    const int32_t today = TodayJulianDay();
    for (int i = 0; i < 140; ++i) {
      std::string r = ItemRecordBytes("Seller " + std::to_string(i % 7), "Lot " + std::to_string(i));
      const bool closes = i % 7 != 3;  // 120 of them
      const int32_t end = closes ? today - i % 2 : today + 5;
      for (int b = 0; b < 4; ++b) r[4 + b] = static_cast<char>((static_cast<uint32_t>(end) >> (8 * b)) & 0xFF);
      if (i % 3 == 0) {
        r[345] = static_cast<char>(10 + i);
        r.replace(347, 50, ("Bidder " + std::to_string(i) + std::string(50, ' ')).substr(0, 50));
      }
      items += r;
      if (closes) owed.insert(MessageFor(r));
      else after += r;
    }
  }
};

// The contents of the messages in dir.
std::multiset<std::string> Messages(const fs::path& dir) {
  std::multiset<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".MSG") out.insert(ReadAll(e.path()));
  return out;
}

// The history's distinct keys.
std::set<std::string> HistoryKeys(const fs::path& dir) {
  std::set<std::string> keys;
  const std::string text = ReadAll(dir / "auction.hst");
  static const std::regex key("\"key\":\"([0-9a-f]{16})\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), key); it != std::sregex_iterator(); ++it)
    keys.insert((*it)[1]);
  return keys;
}

// Microseconds from start until the item file in dir is replaced (the end
// of a closing's work), watched closely; kills are spread over that time.
long MicrosUntilReplaced(const fs::path& dir, Clock::time_point start) {
  struct stat was {};
  ::stat((dir / "auction.dat").c_str(), &was);
  for (;;) {
    struct stat now {};
    if (::stat((dir / "auction.dat").c_str(), &now) == 0 && now.st_ino != was.st_ino) break;
    if (Clock::now() - start > std::chrono::seconds(20)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

// The item tool in dir, started: its process.
pid_t StartTool(const fs::path& dir, const char* command) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0 || !std::freopen("/dev/null", "w", stdout)) ::_exit(126);
    ::execl(LOTMARA_ITEMS_BINARY, LOTMARA_ITEMS_BINARY, command, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Where the kills fell, judged from what each left.
struct Figures {
  int runs = 0, before = 0, during = 0, after = 0;
  std::string Text() const {
    return std::to_string(runs) + " kills: " + std::to_string(before) + " before the closing wrote anything, " +
           std::to_string(during) + " in the middle of it, " + std::to_string(after) + " after it";
  }
};

// Fifty kills, and more (up to 200) while fewer than five fell in the middle
// of the closing: on a loaded machine the moments drawn from one measured run
// can miss the closing, and a campaign that never hit it proves nothing.
bool KeepKilling(int run, const Figures& f) { return run < 50 || (f.during < 5 && run < 200); }

// What a kill left in dir, then the next closing's work checked: the item
// file whole, each message exactly once, each sale one history entry, no
// journal.
void Judge(const fs::path& dir, const Auction& a, Figures& f) {
  const std::string now = ReadAll(dir / "auction.dat");
  const std::size_t messages = Messages(dir).size();
  const bool journal = fs::exists(dir / "auction.jnl");
  ++f.runs;
  if (now == a.items && messages == 0 && !journal) ++f.before;
  else if (now == a.after && !journal) ++f.after;
  else ++f.during;
  EXPECT_TRUE(now == a.items || now == a.after) << "the item file is neither the old nor the new one";
}

void ExpectClosedOnce(const fs::path& dir, const Auction& a) {
  EXPECT_EQ(ReadAll(dir / "auction.dat"), a.after) << "the closing did not finish";
  const std::multiset<std::string> messages = Messages(dir);
  EXPECT_EQ(messages.size(), a.owed.size());
  EXPECT_TRUE(messages == a.owed) << "a message is missing or written twice";
  EXPECT_EQ(HistoryKeys(dir).size(), a.owed.size());
  EXPECT_FALSE(fs::exists(dir / "auction.jnl"));
}

// Regression: `close` killed after writing its messages and before replacing
// the item file left the next closing to write every message again.
TEST(ClosingKilled, TheToolsCloseKilledAtRandomThenRunAgainMailsEachSellerOnce) {
  const Auction a;
  char pattern[] = "/tmp/lotmara-close-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  auto fresh = [&] {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    std::ofstream(dir / "auction.dat", std::ios::binary) << a.items;
  };
  long took = 0;  // the quickest of three undisturbed runs (the first is cold)
  for (int i = 0; i < 3; ++i) {
    fresh();
    const auto start = Clock::now();
    const pid_t tool = StartTool(dir, "close");
    const long run = MicrosUntilReplaced(dir, start);
    took = i == 0 ? run : std::min(took, run);
    ASSERT_EQ(Wait(tool), 0);
    ExpectClosedOnce(dir, a);
  }

  std::mt19937 random(22003);
  std::uniform_int_distribution<long> moment(0, took + took / 5);
  Figures f;
  for (int run = 0; KeepKilling(run, f) && !::testing::Test::HasFailure(); ++run) {
    SCOPED_TRACE("kill " + std::to_string(run));
    fresh();
    const pid_t tool = StartTool(dir, "close");
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(tool, SIGKILL);
    Wait(tool);
    Judge(dir, a, f);
    ASSERT_EQ(Wait(StartTool(dir, "close")), 0);
    ExpectClosedOnce(dir, a);
  }
  std::printf("lotmara-items close (%ld us from its start to the item file replaced): %s\n", took,
              f.Text().c_str());
  EXPECT_GE(f.during, 5) << f.Text();
  fs::remove_all(dir);
}

// A door started LOCAL, walked to its closing: the second Enter ends the
// disclaimer and the closing follows at once. (The console is drawn when the
// door waits, so the progress lines between are never seen there.)
void StartToClosing(PtyDoor& door, const std::string& workDir = "") {
  PtyDoor::Launch launch;
  launch.program = kDoorBinary;
  launch.args = {"LOCAL", "/QEMM"};
  launch.workDir = workDir;
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  for (const char* pause : {"Opening", "either expressed or implied."}) {
    ASSERT_TRUE(door.WaitFor([&] {
      return door.Console().Contains(pause) && door.Console().Contains("to Continue");
    }, kWaitMs)) << door.Describe();
    door.SendConsole("\r");
  }
}

// The same for a door's start-up, with the next closing run by a door on
// every other run and by the tool on the rest.
TEST(ClosingKilled, ADoorsStartUpKilledAtRandomThenRunAgainMailsEachSellerOnce) {
  const Auction a;
  auto prepare = [&](PtyDoor& door) {
    door.WriteFile("auction.dat", a.items);
    door.WriteFile("open.ans", "Opening\r\n");
  };
  long took = 0;
  {
    PtyDoor door;
    prepare(door);
    ASSERT_NO_FATAL_FAILURE(StartToClosing(door));
    took = MicrosUntilReplaced(door.Dir(), Clock::now());
    ASSERT_TRUE(door.WaitFor([&] { return door.Console().Contains("Lotmara Main Menu"); }, kWaitMs))
        << door.Describe();
    door.Kill();
    ExpectClosedOnce(door.Dir(), a);
  }
  std::mt19937 random(22004);
  std::uniform_int_distribution<long> moment(0, took + took / 5);
  Figures f;
  for (int run = 0; KeepKilling(run, f) && !::testing::Test::HasFailure(); ++run) {
    SCOPED_TRACE("kill " + std::to_string(run));
    PtyDoor door;
    prepare(door);
    ASSERT_NO_FATAL_FAILURE(StartToClosing(door));
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    door.Kill();
    Judge(door.Dir(), a, f);
    if (run % 2 == 0) {
      PtyDoor next;
      ASSERT_NO_FATAL_FAILURE(StartToClosing(next, door.Dir()));
      ASSERT_TRUE(next.WaitFor([&] { return next.Console().Contains("Lotmara Main Menu"); }, kWaitMs))
          << next.Describe();
      next.Kill();
    } else {
      ASSERT_EQ(Wait(StartTool(door.Dir(), "close")), 0);
    }
    ExpectClosedOnce(door.Dir(), a);
  }
  std::printf("door start-up (%ld us from the Enter to the item file replaced): %s\n", took,
              f.Text().c_str());
  EXPECT_GE(f.during, 5) << f.Text();
}

// Regression: with message numbers 1 to 32767 all taken, every session ended
// after "Deleting Items Past Bid Dates..." with ERROR # 6 and no reason given.
TEST(ClosingWithoutNumbers, TheSessionReachesTheMenuAndTheItemsStayOpen) {
  PtyDoor door;
  const int32_t today = TodayJulianDay();
  std::string items;
  for (const char* what : {"Lamp", "Vase"}) {
    std::string r = ItemRecordBytes("Bob Seller", what);
    for (int b = 0; b < 4; ++b) r[4 + b] = static_cast<char>((static_cast<uint32_t>(today) >> (8 * b)) & 0xFF);
    items += r;
  }
  door.WriteFile("auction.dat", items);
  door.WriteFile("open.ans", "Opening\r\n");
  for (int k = 1; k <= 32767; ++k)
    std::ofstream(fs::path(door.Dir()) / (std::to_string(k) + ".MSG")) << "Someone Else\r\n";
  ASSERT_NO_FATAL_FAILURE(StartToClosing(door));
  ASSERT_TRUE(door.WaitFor([&] { return door.Console().Contains("Lotmara Main Menu"); }, 60000))
      << door.Describe();
  ASSERT_TRUE(door.WaitQuiet(300, kWaitMs));
  door.SendConsole("6");
  EXPECT_EQ(door.WaitExit(kWaitMs), 0) << door.Describe();
  EXPECT_EQ(door.ReadFile("auction.dat"), items) << "the items stay open";
  const std::string log = door.ReadFile("TABRIX.ERR");
  EXPECT_NE(log.find("Tabrix: ERROR #  6  in Line"), std::string::npos) << log;
  EXPECT_NE(log.find("\r\n  2 expired auctions stay open: no message number is free (1.MSG to "
                     "32767.MSG all exist)\r\n"),
            std::string::npos)
      << log;

  // The item tool says so too.
  const std::string err = (fs::path(door.Dir()).parent_path() / "tool.err").string();
  for (const char* command : {"close", "messages"}) {
    const std::string line = "cd '" + door.Dir() + "' && '" LOTMARA_ITEMS_BINARY "' " + command +
                             " >/dev/null 2>'" + err + "'";
    const int status = std::system(line.c_str());
    const std::string said = ReadAll(err);
    if (std::string(command) == "close") {
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_EQ(said, "lotmara-items: 2 expired auctions stay open: no message number is free "
                      "(1.MSG to 32767.MSG all wait to be read)\n");
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_NE(said.find("every message number is taken"), std::string::npos) << said;
    }
  }
  EXPECT_EQ(door.ReadFile("auction.dat"), items);
}

}  // namespace
}  // namespace lotmara::testing
