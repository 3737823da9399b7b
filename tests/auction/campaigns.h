// The robustness campaigns, run in the current directory: a door killed during
// the start-up closing, and many door processes at once on one item file.
// Each returns its figures and every fault it found (empty: nothing lost).
// Shared by the tests and the robustness report.
#pragma once

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
#include "dropfiles/caller_info.h"
#include "faults.h"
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

inline std::string Bytes(const ItemRecord& r) {
  std::string b(kItemRecordSize, '\0');
  EncodeItem(r, b.data());
  return b;
}

// The message a closing writes for item, as the seller's file holds it.
inline std::string MessageFor(const ItemRecord& item) {
  const std::string lines[] = {
      item.seller.str(), item.highBidder.str(), item.shortDescription.str(),
      NumberText(item.highBid), item.highBidder.str(), item.highBidderAddress.str(),
      item.highBidderCityStateZip.str(), item.highBidderPhone.str(), NumberText(item.secondBid),
      item.secondBidder.str(), item.secondBidderAddress.str(),
      item.secondBidderCityStateZip.str(), item.secondBidderPhone.str()};
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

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
    before += Bytes(r);
    if (r.endDay > today) after += Bytes(r);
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
    if (f.faults.size() > 20) break;
  }
  return f;
}

}  // namespace lotmara::campaign
