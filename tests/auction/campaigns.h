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
  std::vector<std::string> faults;
};

// Kills the start-up closing of an item file of `records` items (one in 20
// expired) at random moments, `runs` times; after each kill the item file
// must be the old one or the new one, whole, every closed item must have its
// message (messages may repeat or be cut short by the kill, never missing),
// and the next start-up must finish the work.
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
      if (wanted.count(m)) whole.insert(m);
      else {
        bool prefix = false;
        for (const std::string& w : wanted) prefix = prefix || w.compare(0, m.size(), m) == 0;
        if (!prefix) f.faults.push_back(when + ": a message that belongs to no closed item");
      }
    }
    if (isAfter && whole.size() != wanted.size())
      f.faults.push_back(when + ": " + std::to_string(wanted.size() - whole.size()) + " closed items have no message");
    return isAfter;
  };

  fresh();
  auto start = std::chrono::steady_clock::now();
  InChild(CloseExpiredAuctions);
  const int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - start).count();
  check("undisturbed", true);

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


struct NodeFigures {
  int processes = 0;
  int operations = 0;  // attempted, by every process together
  int bidsAccepted = 0, listings = 0, deletions = 0, startups = 0;
  int itemsAudited = 0;
  std::vector<std::string> faults;
};

// What the nodes log, in memory shared by all of them.
struct NodeEvent {
  enum Kind : int { kListed, kDeleted, kBid } kind;
  uint32_t seq;  // bids: taken under the exclusive lock, so in the order written
  int16_t amount;
  char description[24];
  char bidder[24];
};

struct NodeLog {
  std::atomic<uint32_t> seq;
  std::atomic<int> used;
  std::atomic<int> operations;
  std::atomic<int> startups;
  NodeEvent events[20000];
};

// One node's random work: bids, listings, deletions of its own items and
// start-up closings, through the item module's operations.
inline void NodeWork(NodeLog& log, int node, int operations, unsigned seed) {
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
    int roll = static_cast<int>(random() % 100);
    if (roll < 45) {
      OpenItemFile();
      int count = CountItems();
      if (count == 0) continue;
      int n = 1 + static_cast<int>(random() % count);
      if (!ReadItem(n)) continue;
      const int16_t bid = static_cast<int16_t>(std::min(32000, Item().highBid + static_cast<int>(random() % 3)));
      uint32_t seq = 0;
      UpdateResult result = UpdateItem(n, ItemIdentity::Of(Item()), [&](ItemRecord& now) {
        if (bid < now.highBid) return false;
        now.secondBid = now.highBid;
        now.secondBidder = now.highBidder;
        now.highBid = bid;
        now.highBidder = me;
        seq = log.seq.fetch_add(1) + 1;
        return true;
      });
      if (result == UpdateResult::kWritten) logEvent(NodeEvent::kBid, Item(), seq);
    } else if (roll < 70) {
      ItemRecord r;
      r.startDay = today;
      r.endDay = random() % 3 == 0 ? today : today + 10;  // a third close at the next start-up
      r.seller = me;
      r.shortDescription = "n" + std::to_string(node) + "-" + std::to_string(i);
      Item() = r;
      if (AppendItem() != 0) {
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
      if (RemoveItem(1, id)) logEvent(NodeEvent::kDeleted, r, 0);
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
inline NodeFigures NodesCampaign(int processes, int operationsEach, unsigned seed) {
  NodeFigures f;
  f.processes = processes;
  testing::FaultPlan freeSyncs(testing::Call::kOpen, 0, 0, /*freeSyncs=*/true);
  RemoveMessages();
  fs::remove(kItemFileName);
  void* shared = ::mmap(nullptr, sizeof(NodeLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    f.faults.push_back("mmap failed");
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
    Item() = r;
    AppendItem();
    NodeEvent& e = log.events[log.used.fetch_add(1)];
    e.kind = NodeEvent::kListed;
    std::snprintf(e.description, sizeof e.description, "%s", r.shortDescription.Trimmed().c_str());
  }
  CloseItemFile();

  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      alarm(120);
      try {
        NodeWork(log, p + 1, operationsEach, seed + static_cast<unsigned>(p) * 7919);
      } catch (const DoorError& e) {
        ::_exit(e.code());
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      f.faults.push_back("a node ended with status " + std::to_string(status));
  }
  f.operations = log.operations.load();
  f.startups = log.startups.load();

  // The audit.
  const std::string bytes = ReadAll(kItemFileName);
  if (bytes.size() % kItemRecordSize != 0) f.faults.push_back("the item file is not a whole number of records");
  struct Final {
    int inFile = 0, messages = 0;
    int highBid = 0, secondBid = 0;
    std::string highBidder;
  };
  std::map<std::string, Final> finals;
  for (std::size_t at = 0; at + kItemRecordSize <= bytes.size(); at += kItemRecordSize) {
    ItemRecord r = DecodeItem(bytes.data() + at);
    Final& x = finals[r.shortDescription.Trimmed()];
    ++x.inFile;
    x.highBid = r.highBid;
    x.secondBid = r.secondBid;
    x.highBidder = r.highBidder.Trimmed();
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
  }
  std::map<std::string, int> listed, deleted;
  std::map<std::string, std::vector<const NodeEvent*>> bids;
  const int used = std::min<int>(log.used.load(), static_cast<int>(std::size(log.events)));
  for (int i = 0; i < used; ++i) {
    const NodeEvent& e = log.events[i];
    if (e.kind == NodeEvent::kListed) ++listed[e.description], ++f.listings;
    if (e.kind == NodeEvent::kDeleted) ++deleted[e.description], ++f.deletions;
    if (e.kind == NodeEvent::kBid) bids[e.description].push_back(&e), ++f.bidsAccepted;
  }
  f.listings -= 20;
  for (const auto& [name, x] : finals)
    if (!listed.count(name)) f.faults.push_back(name + ": in the files but never listed");
  for (const auto& [name, times] : listed) {
    ++f.itemsAudited;
    const Final& x = finals[name];
    const int fates = x.inFile + x.messages + deleted[name];
    if (times != 1 || fates != 1)
      f.faults.push_back(name + ": in the file " + std::to_string(x.inFile) + ", messages " +
                         std::to_string(x.messages) + ", deleted " + std::to_string(deleted[name]));
    auto& list = bids[name];
    std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->seq < b->seq; });
    for (std::size_t i = 1; i < list.size(); ++i)
      if (list[i]->amount < list[i - 1]->amount) f.faults.push_back(name + ": an accepted bid below the one before it");
    if (list.empty() || deleted[name]) continue;
    const NodeEvent& last = *list.back();
    const int second = list.size() > 1 ? list[list.size() - 2]->amount : 0;
    if (x.highBid != last.amount || x.highBidder != last.bidder || x.secondBid != second)
      f.faults.push_back(name + ": high bid " + std::to_string(x.highBid) + " by " + x.highBidder +
                         ", but the last accepted was " + std::to_string(last.amount) + " by " + last.bidder);
  }
  ::munmap(shared, sizeof(NodeLog));
  return f;
}

}  // namespace lotmara::campaign
