// The robustness campaigns, run in the current directory: a door killed during
// the start-up closing, and many door processes at once on one item file.
// Each returns its figures and every fault it found (empty: nothing lost).
// Shared by the tests and the robustness report.
#pragma once

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auction/days.h"
#include "auction/item_file.h"
#include "auction/lock.h"
#include "auction/screens.h"
#include "records/caller_info.h"
#include "faults.h"
#include "item_bytes.h"
#include "system/door_error.h"

namespace lotmara::campaign {

namespace fs = std::filesystem;

inline std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void WriteAll(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

using testing::Encoded;
using testing::MessageFor;

// The contents of every message file present.
inline std::vector<std::string> Messages() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().extension() == ".MSG") out.push_back(ReadAll(e.path().string()));
  return out;
}

inline void RemoveMessages() {
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().extension() == ".MSG") fs::remove(e.path());
}

// Runs work in a child; its wait status. The child exits with a DoorError's
// code, 0 when work returns.
template <class Work>
int InChild(Work work, int killAfterUs = -1) {
  pid_t pid = ::fork();
  if (pid == 0) {
    alarm(60);
    try {
      work();
    } catch (const DoorError& e) {
      ::_exit(e.code());
    } catch (...) {
      ::_exit(99);
    }
    ::_exit(0);
  }
  if (killAfterUs >= 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs));
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

struct KillFigures {
  int runs = 0;
  int survived = 0;      // runs that lost nothing
  int killedMidway = 0;  // the child died of the kill, not of its own end
  int sawBefore = 0, sawAfter = 0;
  int bidsConfirmed = 0;  // KillWhileBiddingCampaign: bids made meanwhile
  std::vector<std::string> faults;
};

// Kills the start-up closing of an item file of `records` items (one in 20
// expired) at random moments, `runs` times; after each kill the item file
// must be the old one or the new one, whole, every message there must be a
// closed item's, whole and once, every closed item must have its message once
// the item file is the new one, and the next start-up must finish the work
// and leave every closed item's message exactly once.
inline KillFigures KillCampaign(int runs, int records, unsigned seed) {
  KillFigures f;
  testing::FaultPlan freeSyncs(testing::Call::kOpen, 0, 0, /*freeSyncs=*/true);
  const int32_t today = TodayDayNumber();
  std::string before, after;
  std::set<std::string> wanted;  // the messages the closing owes
  for (int i = 1; i <= records; ++i) {
    ItemRecord r;
    r.startDay = today - 10;
    r.endDay = i % 20 == 0 ? today - i % 3 : today + 1 + i % 5;
    r.seller = "Seller " + std::to_string(i % 7);
    r.shortDescription = "item " + std::to_string(i);
    r.highBid = static_cast<int16_t>(i % 300);
    if (r.highBid) r.highBidder = "Bidder " + std::to_string(i % 11);
    before += Encoded(r);
    if (r.endDay > today) after += Encoded(r);
    else wanted.insert(MessageFor(r));
  }
  auto fresh = [&] {
    RemoveMessages();
    fs::remove(kCompactFileName);
    WriteAll(kItemFileName, before);
  };
  auto check = [&](const std::string& when, bool mustBeAfter) {
    const std::string now = ReadAll(kItemFileName);
    bool isAfter = now == after;
    if (now != before && !isAfter) f.faults.push_back(when + ": item file is neither old nor new (" + std::to_string(now.size()) + " bytes)");
    if (mustBeAfter && !isAfter) f.faults.push_back(when + ": closing did not finish");
    std::set<std::string> whole;
    for (const std::string& m : Messages()) {
      if (!wanted.count(m)) f.faults.push_back(when + ": a message that is partial or belongs to no closed item");
      else if (!whole.insert(m).second) f.faults.push_back(when + ": a message written twice");
    }
    if (isAfter && whole.size() != wanted.size())
      f.faults.push_back(when + ": " + std::to_string(wanted.size() - whole.size()) + " closed items have no message");
    return isAfter;
  };

  // The quickest of three undisturbed runs (the first is cold): moments drawn
  // from a slow one would mostly fall after the closing's end.
  int64_t took = 0;
  for (int i = 0; i < 3; ++i) {
    fresh();
    auto start = std::chrono::steady_clock::now();
    InChild(CloseExpiredAuctions);
    const int64_t run = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start).count();
    took = i == 0 ? run : std::min(took, run);
    check("undisturbed", true);
  }

  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> moment(0, took + took / 5);
  for (int i = 0; i < runs; ++i) {
    fresh();
    const std::size_t faultsBefore = f.faults.size();
    int status = InChild(CloseExpiredAuctions, static_cast<int>(moment(random)));
    ++f.runs;
    if (WIFSIGNALED(status)) ++f.killedMidway;
    const std::string when = "kill " + std::to_string(i);
    if (check(when, false)) ++f.sawAfter;
    else ++f.sawBefore;
    CloseExpiredAuctions();  // the next start-up
    CloseItemFile();
    check(when + ", next start-up", true);
    if (fs::exists(kCompactFileName)) f.faults.push_back(when + ": auction.$$$ left over");
    if (f.faults.size() == faultsBefore) ++f.survived;
    if (f.faults.size() > 20) break;
  }
  return f;
}


// What the bidder of KillWhileBiddingCampaign was told, in shared memory.
struct BidderLog {
  std::atomic<bool> stop;
  std::atomic<int> confirmed;
  int16_t lastConfirmed[4096];  // per item index: the last bid the bidder was told stands
};

// Kills the start-up closing in closeDir at random moments, runs times, while
// a node in bidDir (another mount of the same volume: another machine) keeps
// bidding on the items that stay open, holding the item file open across its
// bids. After each kill the item file holds every open item once, whole and
// unchanged but for its bids, and the closed items either all still there or
// all gone; every message is a closed item's, whole and once; after the next
// start-up every closed item has its message exactly once and every open item
// carries the last bid the bidder was told stands.
inline KillFigures KillWhileBiddingCampaign(int runs, int records, unsigned seed,
                                            const std::string& closeDir,
                                            const std::string& bidDir) {
  KillFigures f;
  const fs::path started = fs::current_path();
  fs::current_path(closeDir);
  testing::FaultPlan freeSyncs(testing::Call::kOpen, 0, 0, /*freeSyncs=*/true);
  const int32_t today = TodayDayNumber();
  records = std::min(records, 4096);
  std::vector<ItemRecord> items;
  std::string before;
  std::set<std::string> wanted;
  std::vector<int> open;  // indexes of the items that stay open
  for (int i = 0; i < records; ++i) {
    ItemRecord r;
    r.startDay = today - 10;
    r.endDay = i % 20 == 19 ? today - i % 3 : today + 1 + i % 5;
    r.seller = "Seller " + std::to_string(i % 7);
    r.shortDescription = "item " + std::to_string(i);
    r.highBid = static_cast<int16_t>(i % 300);
    if (r.highBid) r.highBidder = "Bidder " + std::to_string(i % 11);
    items.push_back(r);
    before += Encoded(r);
    if (r.endDay > today) open.push_back(i);
    else wanted.insert(MessageFor(r));
  }
  void* shared = ::mmap(nullptr, sizeof(BidderLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    f.faults.push_back("mmap failed");
    fs::current_path(started);
    return f;
  }
  BidderLog& bids = *static_cast<BidderLog*>(shared);

  // The bidder: one bid at a time, one more than the item's high bid.
  auto startBidder = [&](unsigned runSeed) {
    new (&bids) BidderLog();
    for (int i = 0; i < records; ++i) bids.lastConfirmed[i] = items[i].highBid;
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    alarm(120);
    Caller().fullName = "Far Bidder";
    SetLockNotice(nullptr);
    std::mt19937 random(runSeed);
    try {
      if (::chdir(bidDir.c_str()) != 0) ::_exit(98);
      for (int made = 0; !bids.stop.load(); ++made) {
        if (made % 8 == 0) CloseItemFile();
        OpenItemFile();
        const int i = open[random() % open.size()];
        int n = i + 1;
        int16_t amount = 0;
        UpdateResult r = UpdateItem(n, ItemIdentity::Of(items[i]), [&](ItemRecord& now) {
          now.secondBid = now.highBid;
          now.secondBidder = now.highBidder;
          now.highBid = amount = static_cast<int16_t>(now.highBid + 1);
          now.highBidder = "Far Bidder";
          return true;
        }).result;
        if (r == UpdateResult::kWritten) {
          bids.lastConfirmed[i] = amount;
          bids.confirmed.fetch_add(1);
        }
        if (r == UpdateResult::kGone) ::_exit(97);  // an open item was lost
      }
    } catch (const DoorError& e) {
      ::_exit(e.code());
    }
    ::_exit(0);
  };
  auto fresh = [&] {
    RemoveMessages();
    fs::remove(kCompactFileName);
    WriteAll(kItemFileName, before);
  };
  // Whether the file is whole: every open item once with its other fields as
  // listed, the closed ones all there or all gone. Returns whether they are gone.
  auto checkFile = [&](const std::string& when, bool settled) {
    const std::string now = ReadAll(kItemFileName);
    std::map<std::string, int> seen;
    bool lostBid = false;
    if (now.size() % kItemRecordSize) f.faults.push_back(when + ": the item file is not a whole number of records");
    for (std::size_t at = 0; at + kItemRecordSize <= now.size(); at += kItemRecordSize) {
      ItemRecord r = DecodeItem(now.data() + at);
      const int i = std::atoi(r.shortDescription.Trimmed().c_str() + 5);
      if (i < 0 || i >= records || ItemIdentity::Of(r).Matches(items[i]) == false) {
        f.faults.push_back(when + ": a record that is no item");
        continue;
      }
      ++seen[r.shortDescription.Trimmed()];
      ItemRecord asListed = r;
      asListed.highBid = items[i].highBid;
      asListed.highBidder = items[i].highBidder;
      asListed.secondBid = items[i].secondBid;
      asListed.secondBidder = items[i].secondBidder;
      if (items[i].endDay > today && asListed != items[i]) f.faults.push_back(when + ": item " + std::to_string(i) + " changed beyond its bids");
      if (settled && r.highBid != bids.lastConfirmed[i]) lostBid = true;
      if (r.highBid < items[i].highBid) f.faults.push_back(when + ": item " + std::to_string(i) + " lost its bid");
    }
    if (lostBid) f.faults.push_back(when + ": a bid the bidder was told stands is missing");
    int closedSeen = 0;
    for (int i = 0; i < records; ++i) {
      const int times = seen["item " + std::to_string(i)];
      if (items[i].endDay > today && times != 1) f.faults.push_back(when + ": open item " + std::to_string(i) + " is in the file " + std::to_string(times) + " times");
      if (items[i].endDay <= today) closedSeen += times;
    }
    const int closed = records - static_cast<int>(open.size());
    if (closedSeen != 0 && closedSeen != closed) f.faults.push_back(when + ": some closed items are gone, others not");
    return closedSeen == 0;
  };
  auto checkMessages = [&](const std::string& when, bool all) {
    std::set<std::string> whole;
    for (const std::string& m : Messages()) {
      if (!wanted.count(m)) f.faults.push_back(when + ": a message that is partial or belongs to no closed item");
      else if (!whole.insert(m).second) f.faults.push_back(when + ": a message written twice");
    }
    if (all && whole.size() != wanted.size())
      f.faults.push_back(when + ": " + std::to_string(wanted.size() - whole.size()) + " closed items have no message");
  };

  fresh();
  auto start = std::chrono::steady_clock::now();
  InChild(CloseExpiredAuctions);
  const int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - start).count();
  checkFile("undisturbed", false);
  checkMessages("undisturbed", true);

  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> moment(0, took + took / 5);
  for (int run = 0; run < runs; ++run) {
    fresh();
    const std::size_t faultsBefore = f.faults.size();
    const pid_t bidder = startBidder(seed + static_cast<unsigned>(run));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int status = InChild(CloseExpiredAuctions, static_cast<int>(moment(random)));
    ++f.runs;
    if (WIFSIGNALED(status)) ++f.killedMidway;
    const std::string when = "kill " + std::to_string(run);
    {
      AuctionLock still(LockMode::kExclusive);  // the bidder between bids
      const bool gone = checkFile(when, false);
      checkMessages(when, gone);
      gone ? ++f.sawAfter : ++f.sawBefore;
    }
    CloseExpiredAuctions();  // the next start-up, the bidder still bidding
    CloseItemFile();
    bids.stop = true;
    int bidStatus = 0;
    ::waitpid(bidder, &bidStatus, 0);
    if (!WIFEXITED(bidStatus) || WEXITSTATUS(bidStatus) != 0)
      f.faults.push_back(when + ": the bidder ended with status " + std::to_string(bidStatus));
    f.bidsConfirmed += bids.confirmed.load();
    if (!checkFile(when + ", next start-up", true)) f.faults.push_back(when + ": the next start-up did not close the items");
    checkMessages(when + ", next start-up", true);
    if (fs::exists(kCompactFileName)) f.faults.push_back(when + ": auction.$$$ left over");
    if (f.faults.size() == faultsBefore) ++f.survived;
    if (f.faults.size() > 20) break;
  }
  ::munmap(shared, sizeof(BidderLog));
  fs::current_path(started);
  return f;
}

// The share of one directory's nodes in NodeFigures.
struct DirFigures {
  std::string dir;
  int nodes = 0, operations = 0, bidsAccepted = 0, listings = 0;
  int lost = 0;         // their confirmed listings and bids that the audit misses
  int nodesFailed = 0;  // nodes that ended with an error
};

struct NodeFigures {
  int processes = 0;
  int operations = 0;  // attempted, by every process together
  int bidsAccepted = 0, listings = 0, deletions = 0, startups = 0;
  int itemsAudited = 0;
  // Only where a machine was lost: closing messages written twice, and the lost
  // machine's work that was done but whose confirmation was lost with it.
  int messagesRepeated = 0, doneUnconfirmed = 0;
  std::vector<DirFigures> perDir;
  std::vector<std::string> faults;
};

// Where and how the nodes of NodesCampaign run.
struct NodeSetup {
  // Node p works in dirs[p % dirs.size()]: one directory, or the mounts of
  // one shared volume as different machines see it. The audit reads dirs[0].
  std::vector<std::string> dirs{"."};
  bool locksOff = false;   // shows what the auction lock prevents
  bool realSyncs = false;  // a lost machine loses what its client had not synced
  // After loseAfterMs the machine of dirs[1] is lost: lostClient (its file
  // system's client process) is killed. Its nodes may then fail; nothing they
  // were told was done may be lost, and the other nodes must carry on.
  int loseAfterMs = -1;
  pid_t lostClient = -1;
};

// What the nodes log, in memory shared by all of them.
struct NodeEvent {
  enum Kind : int { kListed, kDeleted, kBid, kDeleteAsked } kind;
  uint32_t seq;  // bids: taken under the exclusive lock, so in the order written
  int16_t amount;
  char description[24];
  char bidder[24];
};

struct NodeLog {
  std::atomic<uint32_t> seq;
  std::atomic<int> used;
  std::atomic<int> operations;
  std::atomic<int> operationsByDir[8];
  std::atomic<int> startups;
  NodeEvent events[20000];
};

// One node's random work: bids, listings, deletions of its own items and
// start-up closings, through the item module's operations.
inline void NodeWork(NodeLog& log, int node, int dir, int operations, unsigned seed) {
  std::mt19937 random(seed);
  const int32_t today = TodayDayNumber();
  const std::string me = "Node " + std::to_string(node);
  Caller().fullName = me;
  SetLockNotice(nullptr);
  std::vector<ItemIdentity> mine;
  auto logEvent = [&](NodeEvent::Kind kind, const ItemRecord& r, uint32_t seq) {
    int at = log.used.fetch_add(1);
    if (at >= static_cast<int>(std::size(log.events))) return;
    NodeEvent& e = log.events[at];
    e.kind = kind;
    e.seq = seq;
    e.amount = r.highBid;
    std::snprintf(e.description, sizeof e.description, "%s", r.shortDescription.Trimmed().c_str());
    std::snprintf(e.bidder, sizeof e.bidder, "%s", me.c_str());
  };
  for (int i = 0; i < operations; ++i) {
    log.operations.fetch_add(1);
    log.operationsByDir[dir].fetch_add(1);
    int roll = static_cast<int>(random() % 100);
    if (roll < 45) {
      OpenItemFile();
      int count = CountItems();
      if (count == 0) continue;
      int n = 1 + static_cast<int>(random() % count);
      const std::optional<ItemRecord> shown = ReadItem(n);
      if (!shown) continue;
      const int16_t bid = static_cast<int16_t>(std::min(32000, shown->highBid + static_cast<int>(random() % 3)));
      uint32_t seq = 0;
      const ItemUpdate update = UpdateItem(n, ItemIdentity::Of(*shown), [&](ItemRecord& now) {
        if (bid < now.highBid) return false;
        now.secondBid = now.highBid;
        now.secondBidder = now.highBidder;
        now.highBid = bid;
        now.highBidder = me;
        seq = log.seq.fetch_add(1) + 1;
        return true;
      });
      if (update.result == UpdateResult::kWritten) logEvent(NodeEvent::kBid, update.item, seq);
    } else if (roll < 70) {
      ItemRecord r;
      r.startDay = today;
      r.endDay = random() % 3 == 0 ? today : today + 10;  // a third close at the next start-up
      r.seller = me;
      r.shortDescription = "n" + std::to_string(node) + "-" + std::to_string(i);
      if (AppendItem(r) != 0) {
        logEvent(NodeEvent::kListed, r, 0);
        mine.push_back(ItemIdentity::Of(r));
      }
    } else if (roll < 85) {
      if (mine.empty()) continue;
      std::size_t pick = random() % mine.size();
      ItemIdentity id = mine[pick];
      mine.erase(mine.begin() + static_cast<long>(pick));
      ItemRecord r;
      r.shortDescription = id.shortDescription;
      logEvent(NodeEvent::kDeleteAsked, r, 0);
      if (DeleteItem(1, id)) logEvent(NodeEvent::kDeleted, r, 0);
    } else {
      log.startups.fetch_add(1);
      CloseExpiredAuctions();
    }
    CloseItemFile();
  }
}

// `processes` nodes doing `operationsEach` random operations at once on one
// item file; then an audit: the file a whole number of records, every item
// listed is in the file once, or was deleted, or has its closing message
// (exactly one of these); on every item the accepted bids rose in the order
// they were written, and the last one stands (in the file or the message).
inline NodeFigures NodesCampaign(int processes, int operationsEach, unsigned seed,
                                 const NodeSetup& setup = {}) {
  NodeFigures f;
  f.processes = processes;
  const int dirs = static_cast<int>(setup.dirs.size());
  for (const std::string& d : setup.dirs) f.perDir.push_back({d});
  auto dirOf = [&](const char* node) {  // the directory of "Node N"
    return std::strncmp(node, "Node ", 5) == 0 ? (std::atoi(node + 5) - 1) % dirs : 0;
  };
  const fs::path started = fs::current_path();
  fs::current_path(setup.dirs[0]);
  testing::FaultPlan freeSyncs(testing::Call::kOpen, 0, 0, /*freeSyncs=*/!setup.realSyncs);
  RemoveMessages();
  fs::remove(kItemFileName);
  void* shared = ::mmap(nullptr, sizeof(NodeLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    f.faults.push_back("mmap failed");
    fs::current_path(started);
    return f;
  }
  NodeLog& log = *new (shared) NodeLog();
  // The items that are there before the nodes start.
  const int32_t today = TodayDayNumber();
  for (int i = 0; i < 20; ++i) {
    ItemRecord r;
    r.startDay = today - 1;
    r.endDay = today + 10;
    r.seller = "Seed";
    r.shortDescription = "seed-" + std::to_string(i);
    AppendItem(r);
    NodeEvent& e = log.events[log.used.fetch_add(1)];
    e.kind = NodeEvent::kListed;
    std::snprintf(e.description, sizeof e.description, "%s", r.shortDescription.Trimmed().c_str());
  }
  CloseItemFile();

  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      alarm(240);
      SetAuctionLockOff(setup.locksOff);
      try {
        if (::chdir(setup.dirs[p % dirs].c_str()) != 0) ::_exit(98);
        NodeWork(log, p + 1, p % dirs, operationsEach, seed + static_cast<unsigned>(p) * 7919);
      } catch (const DoorError& e) {
        if (setup.loseAfterMs < 0 && !setup.locksOff)
          std::fprintf(stderr, "node %d: error %d at %d (%s), errno %d\n", p + 1, e.code(),
                       e.location(), e.file().c_str(), errno);
        ::_exit(e.code());
      }
      ::_exit(0);
    }
    children.push_back(pid);
    ++f.perDir[p % dirs].nodes;
  }
  if (setup.loseAfterMs >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(setup.loseAfterMs));
    ::kill(setup.lostClient, SIGKILL);
  }
  for (int p = 0; p < processes; ++p) {
    int status = 0;
    ::waitpid(children[p], &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
    ++f.perDir[p % dirs].nodesFailed;
    if (setup.loseAfterMs < 0 || p % dirs != 1)
      f.faults.push_back("node " + std::to_string(p + 1) + " ended with status " + std::to_string(status));
  }
  f.operations = log.operations.load();
  for (int d = 0; d < dirs; ++d) f.perDir[d].operations = log.operationsByDir[d].load();
  f.startups = log.startups.load();

  // The audit.
  const std::string bytes = ReadAll(kItemFileName);
  if (bytes.size() % kItemRecordSize != 0) f.faults.push_back("the item file is not a whole number of records");
  struct Final {
    int inFile = 0, messages = 0;
    int highBid = 0, secondBid = 0;
    std::string highBidder, secondBidder;
  };
  std::map<std::string, Final> finals;
  for (std::size_t at = 0; at + kItemRecordSize <= bytes.size(); at += kItemRecordSize) {
    ItemRecord r = DecodeItem(bytes.data() + at);
    Final& x = finals[r.shortDescription.Trimmed()];
    ++x.inFile;
    x.highBid = r.highBid;
    x.secondBid = r.secondBid;
    x.highBidder = r.highBidder.Trimmed();
    x.secondBidder = r.secondBidder.Trimmed();
  }
  for (const std::string& m : Messages()) {
    std::vector<std::string> lines;
    std::istringstream in(m);
    for (std::string l; std::getline(in, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      while (!l.empty() && l.back() == ' ') l.pop_back();
      lines.push_back(l);
    }
    if (lines.size() != 13) {
      f.faults.push_back("a message of " + std::to_string(lines.size()) + " lines");
      continue;
    }
    Final& x = finals[lines[2]];
    ++x.messages;
    x.highBid = std::atoi(lines[3].c_str());
    x.highBidder = lines[4];
    x.secondBid = std::atoi(lines[8].c_str());
    x.secondBidder = lines[9];
  }
  std::map<std::string, int> listed, deleted;
  std::map<std::string, std::vector<const NodeEvent*>> bids;
  std::map<std::string, const char*> lister, asker;
  const int used = std::min<int>(log.used.load(), static_cast<int>(std::size(log.events)));
  for (int i = 0; i < used; ++i) {
    const NodeEvent& e = log.events[i];
    if (e.kind == NodeEvent::kListed) ++listed[e.description], ++f.listings;
    if (e.kind == NodeEvent::kDeleted) ++deleted[e.description], ++f.deletions;
    if (e.kind == NodeEvent::kBid) bids[e.description].push_back(&e), ++f.bidsAccepted;
    if (e.kind == NodeEvent::kListed && e.bidder[0]) ++f.perDir[dirOf(e.bidder)].listings;
    if (e.kind == NodeEvent::kBid) ++f.perDir[dirOf(e.bidder)].bidsAccepted;
    if (e.kind == NodeEvent::kListed) lister[e.description] = e.bidder;
    if (e.kind == NodeEvent::kDeleteAsked) asker[e.description] = e.bidder;
  }
  // Whether the node (by its name, or an item it listed, "nN-i") was on the
  // lost machine: what it did without being told it was done may or may not
  // have happened.
  const bool machineLost = setup.loseAfterMs >= 0;
  auto onLostMachine = [&](const std::string& who) {
    int node = who.rfind("Node ", 0) == 0 ? std::atoi(who.c_str() + 5)
               : who.rfind("n", 0) == 0   ? std::atoi(who.c_str() + 1)
                                          : 0;
    return machineLost && node > 0 && (node - 1) % dirs == 1;
  };
  f.listings -= 20;
  for (const auto& [name, x] : finals) {
    if (listed.count(name)) continue;
    if (onLostMachine(name)) ++f.doneUnconfirmed;  // a listing saved as its machine went
    else f.faults.push_back(name + ": in the files but never listed");
  }
  for (const auto& [name, times] : listed) {
    ++f.itemsAudited;
    const Final& x = finals[name];
    // A machine lost in the middle of a closing may leave its messages for an
    // item whose removal never reached the file: the next closing writes them
    // again. Repeated, never lost.
    int messages = x.messages;
    if (setup.loseAfterMs >= 0 && messages > 1) f.messagesRepeated += messages - 1, messages = 1;
    const int fates = x.inFile + messages + deleted[name];
    const bool deletedAsItsMachineWent = fates == 0 && asker.count(name) && onLostMachine(asker[name]);
    if (deletedAsItsMachineWent) ++f.doneUnconfirmed;
    if (times != 1 || (fates != 1 && !deletedAsItsMachineWent)) {
      f.faults.push_back(name + ": in the file " + std::to_string(x.inFile) + ", messages " +
                         std::to_string(x.messages) + ", deleted " + std::to_string(deleted[name]));
      ++f.perDir[dirOf(lister[name])].lost;
    }
    auto& list = bids[name];
    std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->seq < b->seq; });
    for (std::size_t i = 1; i < list.size(); ++i)
      if (list[i]->amount < list[i - 1]->amount) f.faults.push_back(name + ": an accepted bid below the one before it");
    if (list.empty() || deleted[name]) continue;
    const NodeEvent& last = *list.back();
    const int second = list.size() > 1 ? list[list.size() - 2]->amount : 0;
    // An unconfirmed bid of the lost machine may stand, or have been outbid.
    const bool bidAsItsMachineWent =
        (onLostMachine(x.highBidder) && x.highBid >= last.amount &&
         (x.highBidder != last.bidder || x.highBid != last.amount)) ||
        (x.highBid == last.amount && x.highBidder == last.bidder && x.secondBid != second &&
         onLostMachine(x.secondBidder));
    if (bidAsItsMachineWent) {
      ++f.doneUnconfirmed;
    } else if (x.highBid != last.amount || x.highBidder != last.bidder || x.secondBid != second) {
      f.faults.push_back(name + ": high bid " + std::to_string(x.highBid) + " by " + x.highBidder +
                         ", but the last accepted was " + std::to_string(last.amount) + " by " + last.bidder);
      ++f.perDir[dirOf(last.bidder)].lost;
    }
  }
  ::munmap(shared, sizeof(NodeLog));
  fs::current_path(started);
  return f;
}

}  // namespace lotmara::campaign
