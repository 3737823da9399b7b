// The league's figures, each beside its floor in the same run:
//  1. packets applied per second on one board (each packet one item of
//     another board), beside reading and removing the same files;
//  2. a remote bid's round trip through two real binkd mailers on loopback
//     (sent, delivered, applied at home, answered, delivered, applied), beside
//     binkd delivering files of the same sizes the same two ways;
//  3. a league of simulated boards (real packets, moved by renaming) with
//     bids between polls, polled until every copy equals its home's.
// Usage: league_bench [packets] [boards] [items-per-board]
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auction/days.h"
#include "auction/item_file.h"
#include "auction/league_board.h"
#include "league/exchange.h"
#include "league/signature.h"
#include "records/process_state.h"

namespace {

using namespace lotmara;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// One simulated board. The process plays all the boards in turn, so a board is its directory, its
// settings and its key pair; which one is active depends on the working directory that On sets.
struct Board {
  fs::path dir;
  LeagueConfig config;
  SecretKey secret{};
  PublicKey pub{};
};

// Works in two passes because each member list carries the other boards' public keys: every key
// pair must exist before the first list is filled. Boards keep their index for good: boards[i] has
// node i + 1, which Convergence reverses to find a copy's home.
std::vector<Board> MakeBoards(const fs::path& root, int n) {
  std::vector<Board> boards(n);
  for (int i = 0; i < n; ++i) {
    boards[i].dir = root / ("b" + std::to_string(i));
    fs::create_directories(boards[i].dir / "in");
    MakeKeyPair(boards[i].pub, boards[i].secret);
  }
  for (int i = 0; i < n; ++i) {
    LeagueConfig& c = boards[i].config;
    c.address = {1, 100, i + 1, 0};
    c.name = "Board " + std::to_string(i + 1);
    c.outbound = (boards[i].dir / "out").string();
    c.outboundZone = 1;
    c.inbound = (boards[i].dir / "in").string();
    for (int j = 0; j < n; ++j)
      if (j != i) c.members.push_back({{1, 100, j + 1, 0}, "Board " + std::to_string(j + 1), boards[j].pub});
  }
  return boards;
}

// Makes b the active board. The item file name and "league" are relative paths, so the change of
// directory decides whose files are used, and the item file of the board before must be closed
// first. Finish with the returned exchange before entering another board. Some callers drop the
// result and want only the change of directory.
LeagueExchange On(Board& b) {
  CloseItemFile();
  if (::chdir(b.dir.c_str()) != 0) std::exit(1);
  LeagueExchange x(b.config, b.secret, "league");
  x.SetLogger([](const std::string& line) { std::fputs(line.c_str(), stderr); });
  return x;
}

// The mailer's part: what from listed for to, moved into to's inbound.
int Deliver(std::vector<Board>& boards, int from, int to) {
  // The flow file is the sender's list of files for one address. With nothing to send there is no
  // such file: the loop then reads no line, the remove does nothing and the result is 0.
  const fs::path flow = FlowFilePath(boards[from].config, boards[to].config.address);
  std::ifstream in(flow);
  int moved = 0;
  for (std::string line; std::getline(in, line);) {
    // The first character of a line is the mailer's directive, not part of the path: "^/tmp/x"
    // names /tmp/x.
    const fs::path f = line.substr(1);
    // A file listed twice is moved and counted once, as it is gone from its old place the second
    // time. Renaming suffices because all boards lie under one root.
    if (fs::exists(f)) fs::rename(f, boards[to].dir / "in" / f.filename()), ++moved;
  }
  in.close();
  // Dropped so that the next delivery starts from a new list.
  fs::remove(flow);
  return moved;
}

// The dates run from yesterday to 30 days ahead, so a lot stays open for bids throughout a run.
ItemRecord Lot(int board, int i) {
  ItemRecord r;
  r.startDay = TodayDayNumber() - 1;
  r.endDay = TodayDayNumber() + 30;
  r.seller = "Seller " + std::to_string(board);
  r.shortDescription = "Lot " + std::to_string(i) + " of board " + std::to_string(board);
  r.minimumBid = 1;
  return r;
}

// Replaces the active board's whole item file, so On must come first; it also makes sure that no
// item file is still open from before. The temporary stream is closed at the end of its statement,
// so the records are in the file on return.
void StoreItems(const std::vector<ItemRecord>& items) {
  std::string bytes;
  char rec[kItemRecordSize];
  // Appended with an explicit length, since a binary record may hold zero bytes.
  for (const ItemRecord& r : items) EncodeItem(r, rec), bytes.append(rec, kItemRecordSize);
  std::ofstream(kItemFileName, std::ios::binary | std::ios::trunc) << bytes;
}

void PacketsPerSecond(const fs::path& root, int packets) {
  std::vector<Board> boards = MakeBoards(root / "rate", 2);
  {
    LeagueExchange a = On(boards[0]);
    for (int i = 0; i < packets; ++i) a.Send(boards[1].config.address, {ItemEvent(AnnouncedItem{static_cast<LeagueItemId>(i) + 1, Lot(1, i), {}, {}})});
  }
  Deliver(boards, 0, 1);
  // The floor: reading and removing as many files of the same sizes.
  const fs::path copy = root / "rate-floor";
  fs::create_directories(copy);
  // Copied before the poll, while the inbox still holds every packet, and outside both timings.
  for (const auto& e : fs::directory_iterator(boards[1].dir / "in")) fs::copy_file(e.path(), copy / e.path().filename());
  auto t = Clock::now();
  for (const auto& e : fs::directory_iterator(copy)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    fs::remove(e.path());
  }
  const double floor = Seconds(t);
  LeagueExchange b = On(boards[1]);
  t = Clock::now();
  const LeaguePollReport r = PollLeague(b);
  const double took = Seconds(t);
  std::printf("packets applied: %d in %.3f s = %.0f packets/s (floor, reading and removing the files: %.0f files/s)\n",
              r.exchange.applied, took, r.exchange.applied / took, packets / floor);
}

// Port 0 in the zeroed address lets the kernel pick an unused port, which getsockname then
// reports. The socket is closed again so that a mailer can bind the number.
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

int Run(const std::string& line) { return std::system((line + " >/dev/null 2>&1").c_str()); }

void RemoteBidLatency(const fs::path& root) {
  const char* binkd = "/usr/sbin/binkd";
  if (::access(binkd, X_OK) != 0) {
    std::printf("remote bid: skipped, binkd is not installed\n");
    return;
  }
  std::vector<Board> boards = MakeBoards(root / "bid", 2);
  int port[2] = {FreePort(), FreePort()};
  pid_t servers[2];
  for (int i = 0; i < 2; ++i) {
    const fs::path s = boards[i].dir / "spool";
    fs::create_directories(s / "tmp");
    // Must be the directory that the domain line below gives binkd, or the mailer would not see
    // the flow files the exchange writes. Set before On copies or reads the configuration.
    boards[i].config.outbound = (s / "out").string();
    // With two boards, 2 - i is the other one's node number and 1 - i its index: board 0 is node 1
    // and calls node 2 on port[1].
    std::ofstream(boards[i].dir / "binkd.cfg")
        << "domain fidonet " << (s / "out").string() << " 1\naddress 1:100/" << i + 1 << "@fidonet\n"
        << "sysname \"B\"\nsysop \"S\"\nlocation \"L\"\nnodeinfo 115200,TCP,BINKP\niport " << port[i] << "\n"
        << "pid-file " << (s / "pid").string() << "\nlog " << (s / "log").string() << "\n"
        << "inbound " << boards[i].config.inbound << "\ninbound-nonsecure " << (s / "tmp").string()
        << "\ntemp-inbound " << (s / "tmp").string() << "\n"
        << "node 1:100/" << 2 - i << "@fidonet 127.0.0.1:" << port[1 - i] << " pw -\n";
  }
  // The child inherits unwritten output, and its freopen would flush it, so the text would appear
  // twice.
  std::fflush(stdout);
  for (int i = 0; i < 2; ++i) {
    servers[i] = ::fork();
    if (servers[i] == 0) {
      ::setpgid(0, 0);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      const std::string cfg = (boards[i].dir / "binkd.cfg").string();
      ::execl(binkd, binkd, "-s", cfg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Lets both servers open their ports before the first poll calls them.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Runs a second binkd as the caller, with the configuration of boards[from], and returns once it
  // has exited.
  auto poll = [&](int from) {
    Run(std::string(binkd) + " -p -P 1:100/" + std::to_string(2 - from) + " " + (boards[from].dir / "binkd.cfg").string());
  };
  // Board 1 holds one item; board 2 gets its copy.
  { On(boards[0]); StoreItems({Lot(1, 0)}); LeagueExchange a = On(boards[0]); PollLeague(a); }
  poll(0);
  { LeagueExchange b = On(boards[1]); PollLeague(b); }
  poll(1);
  { LeagueExchange a = On(boards[0]); PollLeague(a); }
  const int rounds = 10;
  double total = 0, floorTotal = 0;
  std::uintmax_t bidSize = 0, answerSize = 0;
  for (int k = 0; k < rounds; ++k) {
    LeagueExchange b = On(boards[1]);
    // at(0) throws if the first exchange brought no copy, so no round is timed without one.
    const LeagueCopy copy = ReadLeagueBoardState().copies.at(0);
    BidOffer bid;
    bid.id = ItemIdentity::Of(copy.item);
    bid.bidder = "Bench Bidder";
    // One above what the copy shows: at a high bid of 9 the offer is 10. The answer of each round
    // renews the copy for the next.
    bid.amount = static_cast<int16_t>(copy.item.highBid + 1);
    const auto t = Clock::now();
    SendRemoteBid(b, copy, bid);
    for (const auto& e : fs::directory_iterator(boards[1].dir / "league/outbox")) bidSize = fs::file_size(e.path());
    poll(1);
    { LeagueExchange a = On(boards[0]); PollLeague(a); }
    for (const auto& e : fs::directory_iterator(boards[0].dir / "league/outbox")) answerSize = std::max(answerSize, fs::file_size(e.path()));
    poll(0);
    { LeagueExchange b2 = On(boards[1]); PollLeague(b2); }
    // The working directory is still that of boards[1], the bidder, so this reads its own open
    // bids.
    if (!ReadLeagueBoardState().pending.empty()) std::printf("remote bid: not answered in one round\n");
    total += Seconds(t);
    poll(1);  // the acknowledgement, outside the timing
    { LeagueExchange a = On(boards[0]); PollLeague(a); }
    // The floor: binkd moving files of the same sizes the same two ways.
    const auto f = Clock::now();
    for (int dir = 0; dir < 2; ++dir) {
      const int from = dir == 0 ? 1 : 0;
      const fs::path file = boards[from].dir / ("floor" + std::to_string(k) + ".bin");
      std::ofstream(file) << std::string(dir == 0 ? bidSize : answerSize, 'x');
      // Appended, as the exchange may have entries of its own in this list. "^" tells binkd to
      // delete the file once sent.
      std::ofstream(FlowFilePath(boards[from].config, boards[1 - from].config.address), std::ios::app) << "^" << file.string() << "\n";
      poll(from);
    }
    floorTotal += Seconds(f);
    // The floor's files are no packets; they are cleared before the next poll reads the inboxes.
    for (const auto& e : fs::directory_iterator(boards[0].dir / "in"))
      if (e.path().extension() == ".bin") fs::remove(e.path());
    for (const auto& e : fs::directory_iterator(boards[1].dir / "in"))
      if (e.path().extension() == ".bin") fs::remove(e.path());
  }
  std::printf("remote bid round trip: %.1f ms (floor, binkd moving %ju and %ju bytes the same two ways: %.1f ms)\n",
              1000 * total / rounds, bidSize, answerSize, 1000 * floorTotal / rounds);
  // Each server leads its own process group, so the negative number also reaches the children it
  // forked; the plain kill covers a server whose setpgid failed.
  for (pid_t s : servers) ::kill(-s, SIGKILL), ::kill(s, SIGKILL), ::waitpid(s, nullptr, 0);
}

void Convergence(const fs::path& root, int n, int items) {
  std::vector<Board> boards = MakeBoards(root / "league", n);
  for (int i = 0; i < n; ++i) {
    On(boards[i]);
    std::vector<ItemRecord> lots;
    for (int k = 0; k < items; ++k) lots.push_back(Lot(i, k));
    StoreItems(lots);
  }
  // A fixed seed, so runs with the same arguments draw the same numbers.
  std::mt19937 random(7);
  const auto t = Clock::now();
  int rounds = 0, bids = 0;
  // All boards poll before anything is delivered, so a packet travels one hop a round: sent in
  // one, applied in the next.
  auto round = [&] {
    for (int i = 0; i < n; ++i) {
      LeagueExchange x = On(boards[i]);
      PollLeague(x);
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        if (i != j) Deliver(boards, i, j);
    ++rounds;
  };
  // The first round announces the items and the second applies them, so there are copies to bid
  // on.
  round();
  round();
  // Bids between polls: 20 per round, from random boards on random copies.
  for (int r = 0; r < 5; ++r) {
    for (int b = 0; b < 20; ++b) {
      Board& from = boards[random() % n];
      LeagueExchange x = On(from);
      const auto copies = ReadLeagueBoardState().copies;
      if (copies.empty()) continue;
      const LeagueCopy& c = copies[random() % copies.size()];
      BidOffer bid;
      bid.id = ItemIdentity::Of(c.item);
      bid.bidder = "Bidder " + std::to_string(b);
      // One to five above the copy's high bid. The copy may lag behind its home, so not every
      // offer need win.
      bid.amount = static_cast<int16_t>(c.item.highBid + 1 + random() % 5);
      SendRemoteBid(x, c, bid);
      ++bids;
    }
    round();
  }
  // Until nothing moves.
  for (int r = 0; r < 4; ++r) round();
  // Every copy equals its home's.
  int wrong = 0, copies = 0;
  // Gathered from all homes first, because only one board can be active at a time.
  std::vector<std::vector<ItemRecord>> home(n);
  for (int i = 0; i < n; ++i) {
    On(boards[i]);
    OpenItemFile();
    const int count = CountItems();
    for (int k = 1; k <= count; ++k) home[i].push_back(PublicPart(*ReadItem(k)));
  }
  for (int i = 0; i < n; ++i) {
    On(boards[i]);
    for (const LeagueCopy& c : ReadLeagueBoardState().copies) {
      ++copies;
      // Node numbers start at 1, the vector at 0.
      const auto& h = home[c.home.node - 1];
      // Equal to any item of its home will do, whatever the position. A copy that never arrived is
      // not counted here; it shows as a total below the expected one, 16 * 15 * 100 = 24000 by
      // default.
      if (std::find(h.begin(), h.end(), c.item) == h.end()) ++wrong;
    }
  }
  std::printf("league of %d boards x %d items, %d bids: %d rounds in %.1f s; %d copies, %d unlike their home's (expected %d copies)\n",
              n, items, bids, rounds, Seconds(t), copies, wrong, n * (n - 1) * items);
}

}  // namespace

// The machine's load as the kernel reports it (1, 5 and 15 minutes, running
// and all tasks): the figures mean little without it on a shared machine.
void PrintLoad(const char* when) {
  std::ifstream in("/proc/loadavg");
  std::string load;
  std::getline(in, load);
  std::printf("load %s: %s (/proc/loadavg), %u processors\n", when, load.empty() ? "unknown" : load.c_str(),
              std::thread::hardware_concurrency());
}

int main(int argc, char** argv) {
  ProcessState state;
  // Declared ahead of all other work, so it holds during every call below and ends before state
  // does.
  ProcessState::Use inUse(state);
  // Line buffering shows each figure as soon as it is known, even when the output goes to a file
  // or pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int packets = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int boards = argc > 2 ? std::atoi(argv[2]) : 16;
  const int items = argc > 3 ? std::atoi(argv[3]) : 100;
  char pattern[] = "/tmp/league-bench-XXXXXX";
  // An absolute path, which still holds after On has changed the working directory.
  const fs::path root = ::mkdtemp(pattern);
  PrintLoad("before");
  PacketsPerSecond(root, packets);
  RemoteBidLatency(root);
  Convergence(root, boards, items);
  PrintLoad("after");
  CloseItemFile();
  fs::remove_all(root);
  return 0;
}
