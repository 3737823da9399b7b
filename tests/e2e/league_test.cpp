// Three boards of a league on loopback, each a door directory with its own
// binkd (Debian's), configured from the sysop's guide as written: items
// listed on each, a caller on one board bidding on another's item through the
// real door, a board's mailer stopped while the others go on, a packet
// delivered twice; after delivery every copy equals its home's.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/caller_session.h"
#include "support/door_files.h"
#include "support/door_walk.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBinkd = "/usr/sbin/binkd";
constexpr int kBoards = 3;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// The indented block that follows the first line of the guide holding marker.
std::string GuideBlock(const std::string& marker) {
  std::istringstream guide(ReadText(fs::path(LOTMARA_SOURCE_DIR) / "docs/SYSOP-GUIDE.md"));
  std::string line, block;
  bool found = false, in = false;
  while (std::getline(guide, line)) {
    if (!found) {
      found = line.find(marker) != std::string::npos;
      continue;
    }
    if (line.rfind("    ", 0) == 0) {
      in = true;
      block += line.substr(4) + "\n";
    } else if (in && !line.empty()) {
      break;
    }
  }
  return block;
}

// Runs a shell command line; its standard output and exit status.
std::pair<int, std::string> Shell(const std::string& line) {
  std::string out;
  FILE* p = ::popen((line + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, ""};
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

bool Accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

class LeagueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kBinkd, X_OK) != 0) GTEST_SKIP() << "binkd is not installed (apt-get install binkd)";
    char pattern[] = "/tmp/lotmara-league-XXXXXX";
    root_ = ::mkdtemp(pattern);
    for (int k = 0; k < kBoards; ++k) {
      port_[k] = FreePort();
      for (const char* d : {"door", "spool/outbound", "spool/inbound", "spool/insecure", "spool/partial"})
        fs::create_directories(Board(k) / d);
    }
    // The keys, made as the guide says.
    const std::string keygen = GuideBlock("Each board makes its key pair once");
    ASSERT_NE(keygen.find("league keygen"), std::string::npos);
    for (int k = 0; k < kBoards; ++k) {
      const std::string line = Replace(Replace(keygen, "lotmara-items", LOTMARA_ITEMS_BINARY), "/srv/bbs/lotmara", Door(k));
      auto [status, out] = Shell(line.substr(0, line.find('\n')));
      ASSERT_EQ(status, 0) << out;
      ASSERT_EQ(out.rfind("public key: ", 0), 0u) << out;
      key_[k] = out.substr(12, 64);
      EXPECT_EQ(fs::status(Door(k) + "/league.key").permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    }
    const std::string binkd = GuideBlock("`/etc/binkd/binkd.cfg`:"), league = GuideBlock("Then `/srv/bbs/lotmara/league.conf`:");
    ASSERT_NE(binkd.find("node 1:100/2@fidonet"), std::string::npos) << binkd;
    ASSERT_NE(league.find("member 1:100/2"), std::string::npos) << league;
    for (int k = 0; k < kBoards; ++k) {
      std::ofstream(Board(k) / "binkd.cfg") << ForBoard(binkd, k);
      std::ofstream(Door(k) + "/league.conf") << ForBoard(league, k);
      std::ofstream(Door(k) + "/AUCTION.CFG") << DoorSysConfig(Name(k));
    }
    for (int k = 0; k < kBoards; ++k) StartMailer(k);
  }
  void TearDown() override {
    for (int k = 0; k < kBoards; ++k) StopMailer(k);
    if (!root_.empty()) fs::remove_all(root_);
  }

  fs::path Board(int k) const { return fs::path(root_) / ("board" + std::to_string(k + 1)); }
  std::string Door(int k) const { return (Board(k) / "door").string(); }
  std::string Address(int k) const { return "1:100/" + std::to_string(k + 1); }
  std::string Name(int k) const { return std::array{"Harbour BBS", "Lighthouse BBS", "Dockside BBS"}[k]; }

  // A guide's block made board k's: its own paths, address, name and port,
  // and the line of the one member the guide shows once for every member.
  std::string ForBoard(const std::string& block, int k) {
    std::istringstream lines(block);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("node 1:100/2", 0) == 0 || line.rfind("member 1:100/2", 0) == 0) {
        for (int j = 0; j < kBoards; ++j) {
          if (j == k) continue;
          std::string l = Replace(line, "1:100/2", Address(j));
          l = Replace(l, "lighthouse.example.org:24554", "127.0.0.1:" + std::to_string(port_[j]));
          l = Replace(l, "quay-lantern-41", "pw-" + std::to_string(std::min(j, k)) + std::to_string(std::max(j, k)));
          l = Replace(l, "Lighthouse BBS", Name(j));
          l = Replace(l, "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", key_[j]);
          out += l + "\n";
        }
        continue;
      }
      line = Replace(line, "/var/spool/binkd", (Board(k) / "spool").string());
      line = Replace(line, "/srv/bbs/lotmara", Door(k));
      line = Replace(line, "1:100/1", Address(k));
      line = Replace(line, "Harbour BBS", Name(k));
      line = Replace(line, "iport 24554", "iport " + std::to_string(port_[k]));
      out += line + "\n";
    }
    return out;
  }

  void StartMailer(int k) {
    const std::string cfg = (Board(k) / "binkd.cfg").string();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::execl(kBinkd, kBinkd, "-s", cfg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    mailer_[k] = pid;
    for (int i = 0; i < 200 && !Accepts(port_[k]); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(Accepts(port_[k])) << "binkd of board " << k + 1 << " does not listen";
  }
  void StopMailer(int k) {
    if (mailer_[k] <= 0) return;
    ::kill(-mailer_[k], SIGKILL);
    ::kill(mailer_[k], SIGKILL);
    ::waitpid(mailer_[k], nullptr, 0);
    mailer_[k] = 0;
    fs::remove(Board(k) / "spool/binkd.pid");
  }

  std::string Items(int k, const std::string& words) {
    auto [status, out] = Shell(std::string(LOTMARA_ITEMS_BINARY) + " -C " + Door(k) + " " + words);
    EXPECT_EQ(status, 0) << words << ": " << out;
    return out;
  }
  // Board k's mailer calls board j once and sends what it has for it.
  void Deliver(int k, int j) {
    Shell(std::string(kBinkd) + " -p -P " + Address(j) + " " + (Board(k) / "binkd.cfg").string());
  }
  // count rounds: in each every board polls, then the mailer of every board
  // that is up calls every other one that is (one member at a time).
  void Rounds(int count, const std::vector<int>& up = {0, 1, 2}) {
    for (int r = 0; r < count; ++r) {
      for (int k = 0; k < kBoards; ++k) Items(k, "league poll");
      for (int k : up)
        for (int j : up)
          if (j != k) Deliver(k, j);
    }
  }
  // Starts board k's door for a caller on a pty line.
  void StartDoor(PtyDoor& door, int k) {
    PtyDoor::Launch launch = DoorOnLine();
    launch.workDir = Door(k);
    ASSERT_TRUE(door.Start(launch)) << door.Failure();
  }
  // The copies every board holds, as "home<TAB>seller<TAB>description<TAB>bid<TAB>bidder" lines.
  std::string Copies(int k) { return Items(k, "league copies"); }

  // A caller on board k finds the item by a word of its description (the
  // keyword search, which reaches the copies on a board with no items of its
  // own) and bids amount on it, or on a later match, passing over skip; with
  // more matches after it, the search is then left.
  void BidThroughDoor(int k, const std::string& caller, const std::string& word, int amount, int skip = 0,
                      bool moreAfter = false) {
    PtyDoor door;
    std::ofstream(Door(k) + "/DOOR.SYS") << Replace(AdaDoorSys(), "Ada Lovelace", caller);
    ASSERT_NO_FATAL_FAILURE(StartDoor(door, k));
    ASSERT_NO_FATAL_FAILURE(WalkToMainMenu(door, true, Name(k)));
    std::size_t mark = 0;
    auto step = [&](const std::string& keys, const std::string& prompt) { TypeOnLine(door, mark, keys, prompt); };
    ASSERT_NO_FATAL_FAILURE(step("1", "Selection >"));
    ASSERT_NO_FATAL_FAILURE(step("4", "SearchWord"));
    ASSERT_NO_FATAL_FAILURE(step(word + "\r", "uit : "));
    for (int i = 0; i < skip; ++i) ASSERT_NO_FATAL_FAILURE(step("N\r", "uit : "));
    ASSERT_TRUE(door.LineScreen().Contains("Home Board :")) << door.Describe();
    ASSERT_NO_FATAL_FAILURE(step("B\r", "Enter Your Bid ["));
    ASSERT_NO_FATAL_FAILURE(step(std::to_string(amount) + "\r", "Street Address"));
    ASSERT_NO_FATAL_FAILURE(step("1 Pier\r", "CITY/STATE"));
    ASSERT_NO_FATAL_FAILURE(step("Bay\r", "Voice Phone"));
    ASSERT_NO_FATAL_FAILURE(step("555-0111\r", "to Continue"));
    EXPECT_TRUE(door.LineScreen().Contains("Your Bid Has Been Sent to")) << door.Describe();
    if (moreAfter) {
      ASSERT_NO_FATAL_FAILURE(step("\r", "uit : "));
      ASSERT_NO_FATAL_FAILURE(step("Q\r", "to Continue"));
    } else {
      ASSERT_NO_FATAL_FAILURE(step("\r", "to Continue"));
    }
    ASSERT_NO_FATAL_FAILURE(step("\r", "Selection >"));
    ASSERT_NO_FATAL_FAILURE(step("5", "Please Enter Selection"));
    EXPECT_EQ(QuitFromMainMenu(door, true, Name(k)), std::optional<int>(0)) << door.Describe();
  }

  std::string root_;
  int port_[kBoards] = {};
  pid_t mailer_[kBoards] = {};
  std::string key_[kBoards];
};

TEST_F(LeagueTest, ItemsAndABidTravelBetweenThreeBoardsThroughTheirMailers) {
  std::ofstream(Door(0) + "/auction.dat", std::ios::binary) << ItemRecordBytes("Nell Seller", "Brass Telescope", 20);
  std::ofstream(Door(1) + "/auction.dat", std::ios::binary) << ItemRecordBytes("Otto Seller", "Copper Kettle", 5);
  Rounds(3);
  EXPECT_EQ(Copies(1), "Harbour BBS\tNell Seller\tBrass Telescope\t0\tNONE\n");
  EXPECT_EQ(Copies(2), "Harbour BBS\tNell Seller\tBrass Telescope\t0\tNONE\n"
                       "Lighthouse BBS\tOtto Seller\tCopper Kettle\t0\tNONE\n");

  // A caller on Lighthouse BBS reads its own item, then Harbour's, and bids on it.
  {
    PtyDoor door;
    std::ofstream(Door(1) + "/DOOR.SYS") << AdaDoorSys();
    ASSERT_NO_FATAL_FAILURE(StartDoor(door, 1));
    ASSERT_NO_FATAL_FAILURE(WalkToMainMenu(door, true, "Lighthouse BBS"));
    std::size_t mark = 0;
    auto step = [&](const std::string& keys, const std::string& prompt) { TypeOnLine(door, mark, keys, prompt); };
    ASSERT_NO_FATAL_FAILURE(step("1", "Selection >"));
    ASSERT_NO_FATAL_FAILURE(step("2", "FORWARD"));
    ASSERT_NO_FATAL_FAILURE(step("1\r", "uit : "));
    EXPECT_TRUE(door.LineScreen().Contains("Copper Kettle")) << door.Describe();
    ASSERT_NO_FATAL_FAILURE(step("N\r", "uit : "));
    EXPECT_TRUE(door.LineScreen().Contains("Brass Telescope")) << door.Describe();
    EXPECT_TRUE(door.LineScreen().Contains("Home Board : Harbour BBS")) << door.Describe();
    ASSERT_NO_FATAL_FAILURE(step("B\r", "Enter Your Bid ["));
    ASSERT_NO_FATAL_FAILURE(step("30\r", "Street Address"));
    ASSERT_NO_FATAL_FAILURE(step("7 Quay Road\r", "CITY/STATE"));
    ASSERT_NO_FATAL_FAILURE(step("Port Town\r", "Voice Phone"));
    ASSERT_NO_FATAL_FAILURE(step("555-0177\r", "to Continue"));
    EXPECT_TRUE(door.LineScreen().Contains("Your Bid Has Been Sent to Harbour BBS.")) << door.Describe();
    EXPECT_TRUE(door.LineScreen().Contains("The Home Board Will Confirm It")) << door.Describe();
    ASSERT_NO_FATAL_FAILURE(step("\r", "to Continue"));
    ASSERT_NO_FATAL_FAILURE(step("\r", "Selection >"));
    // Harbour's item read alone by its number, after Lighthouse's one item,
    // with the bid awaiting its home's confirmation.
    ASSERT_NO_FATAL_FAILURE(step("3", "INDIVIDUAL"));
    EXPECT_EQ(door.LineScreen().RowText(12, true), " Items range from 1 to  1") << door.Describe();
    EXPECT_EQ(door.LineScreen().RowText(13, true), " Other League Boards' Items from  2 to  2") << door.Describe();
    ASSERT_NO_FATAL_FAILURE(step("2\r", "uit : "));
    EXPECT_TRUE(door.LineScreen().Contains("Home Board : Harbour BBS")) << door.Describe();
    EXPECT_TRUE(door.LineScreen().Contains("Your Bid Sent: $ 30 (awaiting confirmation by the home board)")) << door.Describe();
    ASSERT_NO_FATAL_FAILURE(step("N\r", "to Continue"));
    ASSERT_NO_FATAL_FAILURE(step("\r", "Selection >"));
    ASSERT_NO_FATAL_FAILURE(step("5", "Please Enter Selection"));
    EXPECT_EQ(QuitFromMainMenu(door, true, "Lighthouse BBS"), std::optional<int>(0)) << door.Describe();
  }
  EXPECT_NE(Copies(1).find("pending\t1:100/1\tBrass Telescope\t30\tAda Lovelace"), std::string::npos) << Copies(1);

  // Dockside's mailer stops; the others go on, and it catches up when back.
  StopMailer(2);
  Rounds(3, {0, 1});
  EXPECT_EQ(Copies(1), "Harbour BBS\tNell Seller\tBrass Telescope\t30\tAda Lovelace\n");
  const std::string home = Items(0, "show 1");
  EXPECT_NE(home.find("7 Quay Road"), std::string::npos) << "the seller's board has the bidder's address\n" << home;
  EXPECT_EQ(Copies(2).find("Ada Lovelace"), std::string::npos) << "a stopped mailer delivered";
  ASSERT_NO_FATAL_FAILURE(StartMailer(2));
  Rounds(3);
  EXPECT_EQ(Copies(2), "Harbour BBS\tNell Seller\tBrass Telescope\t30\tAda Lovelace\n"
                       "Lighthouse BBS\tOtto Seller\tCopper Kettle\t0\tNONE\n");
  // Nobody on Dockside is told of Ada's bid; Ada, visiting Lighthouse again, is.
  EXPECT_EQ(Items(2, "notices").find("Ada Lovelace"), std::string::npos);
  {
    PtyDoor door;
    ASSERT_NO_FATAL_FAILURE(StartDoor(door, 1));
    for (int i = 0; i < 8 && !MenuShown(door.LineScreen(), Name(1)); ++i) {
      ASSERT_TRUE(door.WaitFor([&] { return door.LineScreen().Contains("to Continue") || MenuShown(door.LineScreen(), Name(1)); },
                               kDoorWaitMs)) << door.Describe();
      ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs));
      if (door.LineScreen().Contains("confirmed your bid")) {
        EXPECT_TRUE(door.LineScreen().Contains("Brass Telescope")) << door.Describe();
      }
      if (!MenuShown(door.LineScreen(), Name(1))) door.SendLine("\r");
    }
    EXPECT_NE(door.LineBytes().find("The home board of an item has confirmed your bid."), std::string::npos)
        << door.Describe();
    EXPECT_EQ(QuitFromMainMenu(door, true, Name(1)), std::optional<int>(0)) << door.Describe();
  }
  EXPECT_EQ(Items(1, "notices"), "") << "a notice shown twice";
  for (int k = 0; k < kBoards; ++k) {
    EXPECT_TRUE(fs::is_empty(Board(k) / "spool/inbound")) << "board " << k + 1 << " left packets in its inbound";
    EXPECT_TRUE(fs::is_empty(Board(k) / "door/league/held")) << "board " << k + 1;
  }
}

TEST_F(LeagueTest, APacketDeliveredTwiceIsRefusedAndLogged) {
  std::ofstream(Door(0) + "/auction.dat", std::ios::binary) << ItemRecordBytes("Nell Seller", "Brass Telescope", 20);
  Items(0, "league poll");
  // A copy of what binkd is to send, kept to be delivered again later.
  std::string kept;
  for (const auto& e : fs::directory_iterator(Board(0) / "door/league/outbox"))
    if (e.path().filename().string().find("_1-100-2-0_1.lmp") != std::string::npos) kept = ReadText(e.path());
  ASSERT_FALSE(kept.empty());
  Deliver(0, 1);
  EXPECT_NE(Items(1, "league poll").find("applied 1"), std::string::npos);
  std::ofstream(Board(1) / "spool/inbound/again_1.lmp", std::ios::binary) << kept;
  EXPECT_NE(Items(1, "league poll").find("refused 1"), std::string::npos);
  const std::string log = ReadText(Door(1) + "/TABRIX.ERR");
  EXPECT_NE(log.find("League packet again_1.lmp refused: packet 1 from 1:100/1 came before"), std::string::npos) << log;
  EXPECT_EQ(Copies(1), "Harbour BBS\tNell Seller\tBrass Telescope\t0\tNONE\n");
  // The public page shows the copy with its home board.
  Items(1, "export --html " + Door(1) + "/page.html");
  const std::string page = ReadText(Door(1) + "/page.html");
  EXPECT_NE(page.find("<h2>Brass Telescope</h2>"), std::string::npos) << page;
  EXPECT_NE(page.find("<dt>Home board</dt><dd>Harbour BBS</dd>"), std::string::npos) << page;
  // Its home closes it; the member's history lists it with its home board.
  Items(0, "end 1");
  Items(0, "close");
  Items(0, "league poll");
  Deliver(0, 1);
  Items(1, "league poll");
  EXPECT_EQ(Copies(1), "");
  const std::string history = Items(1, "history");
  EXPECT_NE(history.find("unsold"), std::string::npos) << history;
  EXPECT_NE(history.find("Brass Telescope (home board: Harbour BBS)"), std::string::npos) << history;
  EXPECT_NE(Items(1, "history --json").find("\"home\": \"Harbour BBS\""), std::string::npos);
  EXPECT_EQ(Items(0, "history --json").find("\"home\""), std::string::npos) << "the home's own entry names a home";

  // The guide's recovery after a restore, with the numbers as Harbour reads them.
  const std::string numbers = Items(0, "league numbers");
  const std::size_t line = numbers.find("1:100/2\tLighthouse BBS\tapplied ");
  ASSERT_NE(line, std::string::npos) << numbers;
  unsigned long long applied = 0, next = 0, keptFrom = 0;
  ASSERT_EQ(std::sscanf(numbers.c_str() + line, "1:100/2\tLighthouse BBS\tapplied %llu\tnext %llu\tkept from %llu",
                        &applied, &next, &keptFrom), 3) << numbers;
  EXPECT_EQ(Items(1, "league rejoin 1:100/1 " + std::to_string(keptFrom - 1) + " " + std::to_string(applied + 1)),
            "applied from 1:100/1 up to " + std::to_string(keptFrom - 1) + ", next to send it " + std::to_string(applied + 1) +
                "; its items come back when it announces them again\n");
  EXPECT_EQ(Items(0, "league reannounce"), "every item is announced again at the next poll\n");
}

}  // namespace
}  // namespace lotmara::testing

namespace lotmara::testing {
namespace {

// Two callers on two boards bid the same on one item between two polls: the
// home applies them in the order they reach it, and every board ends with
// the same high and second bidder.
TEST_F(LeagueTest, TwoBoardsBiddingBetweenPollsEndTheSameEverywhere) {
  std::ofstream(Door(0) + "/auction.dat", std::ios::binary) << ItemRecordBytes("Nell Seller", "Brass Telescope", 20);
  Rounds(2);
  std::thread other([&] { BidThroughDoor(2, "Bob Boole", "TELESCOPE", 40); });
  BidThroughDoor(1, "Ada Lovelace", "TELESCOPE", 40);
  other.join();
  Rounds(4);
  const std::string home = Items(0, "show 1");
  auto field = [&](const std::string& label) {
    const std::size_t at = home.find(label + ":");
    return at == std::string::npos ? "" : home.substr(at + 20, home.find('\n', at) - at - 20);
  };
  const std::string winner = field("High bidder"), second = field("Second bidder");
  ASSERT_TRUE((winner == "Ada Lovelace" && second == "Bob Boole") || (winner == "Bob Boole" && second == "Ada Lovelace"))
      << home;
  const std::string copy = "Harbour BBS\tNell Seller\tBrass Telescope\t40\t" + winner + "\n";
  EXPECT_EQ(Copies(1), copy) << home;
  EXPECT_EQ(Copies(2), copy) << home;
  // The one whose bid the other displaced hears of it on their own board.
  const int loser = winner == "Ada Lovelace" ? 2 : 1;
  const std::string notices = Items(loser, "notices");
  EXPECT_NE(notices.find(second), std::string::npos) << notices;
}

// Two items listed alike on one board are two items on the others: callers
// on two boards each bid on one of them, and each bid lands on its own.
TEST_F(LeagueTest, ItemsListedAlikeStayTwoThroughTheMailers) {
  std::ofstream(Door(0) + "/auction.dat", std::ios::binary)
      << ItemRecordBytes("Nell Seller", "Tin Drum", 20) + ItemRecordBytes("Nell Seller", "Tin Drum", 20);
  Rounds(2);
  const std::string both = "Harbour BBS\tNell Seller\tTin Drum\t0\tNONE\n";
  EXPECT_EQ(Copies(1), both + both);
  BidThroughDoor(1, "Ada Lovelace", "DRUM", 40, 1);
  BidThroughDoor(2, "Bob Boole", "DRUM", 30, 0, true);
  Rounds(4);
  EXPECT_NE(Items(0, "show 1").find("Bob Boole"), std::string::npos) << Items(0, "show 1");
  EXPECT_NE(Items(0, "show 2").find("Ada Lovelace"), std::string::npos) << Items(0, "show 2");
  const std::string copies = "Harbour BBS\tNell Seller\tTin Drum\t30\tBob Boole\n"
                             "Harbour BBS\tNell Seller\tTin Drum\t40\tAda Lovelace\n";
  EXPECT_EQ(Copies(1), copies);
  EXPECT_EQ(Copies(2), copies);
}

// binkd killed while a packet is on its way (the mailer slowed so the moment
// can be reached): nothing half-received is applied, and the next session
// delivers it whole.
TEST_F(LeagueTest, AMailerKilledMidTransferLosesNothing) {
  std::string items;
  for (int i = 0; i < 400; ++i) items += ItemRecordBytes("Nell Seller", "Lot number " + std::to_string(i), 1);
  std::ofstream(Door(0) + "/auction.dat", std::ios::binary) << items;
  Items(0, "league poll");
  // Board 1 sends slowly to board 2, and its sending binkd is killed midway.
  std::string cfg = ReadText(Board(0) / "binkd.cfg");
  cfg = Replace(cfg, "node 1:100/2@fidonet", "node 1:100/2@fidonet -bw 60000");
  std::ofstream(Board(0) / "slow.cfg") << cfg;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    const std::string path = (Board(0) / "slow.cfg").string();
    ::execl(kBinkd, kBinkd, "-p", "-P", "1:100/2", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  fs::remove(Board(0) / "spool/outbound/00640002.bsy");
  ASSERT_FALSE(fs::is_empty(Board(0) / "door/league/outbox")) << "the packet went whole before the kill";
  EXPECT_NE(Items(1, "league poll").find("applied 0"), std::string::npos) << "a part of a packet applied";
  EXPECT_EQ(Copies(1), "");
  Rounds(3);
  const std::string copies = Copies(1);
  EXPECT_EQ(std::count(copies.begin(), copies.end(), '\n'), 400) << copies.substr(0, 300);
  EXPECT_EQ(ReadText(Door(1) + "/TABRIX.ERR"), "");
}

}  // namespace
}  // namespace lotmara::testing
