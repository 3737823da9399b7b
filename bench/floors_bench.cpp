// The two answers that wait on the disk, each beside its floor measured in
// the same run, with the machine's load:
//
// Bids: 32 nodes bidding at once on one item file, each node a process of its
// own that has shown its item (the item file and the lock file open), all
// released at the same moment, each bidding on its own item through the
// door's locked read-check-write. The floor: the same 32 record writes, each
// made durable, one after the other (the median of three runs after the
// round). Beside them a stand-in node that only
// locks, reads, writes and syncs, in the same harness: what the lock's
// hand-over costs by itself. Then the same with bidders told (bidder-notices
// on), each bid leaving the outbid bidder a notice, beside its floor: the
// record writes and the notice files, each made durable, in series.
//
// Maintenance: the closing of a full item file (32767 items, half of them
// expired) as a start-up runs it, with its messages, its history and, with
// bidder-notices on, the winners' notices. The floor: the same file
// operations by a plain program: the item file read and its kept records
// written to a new file, one small file per message and notice, the history
// appended in one write, all of it made durable, the new file renamed over
// the old and the directory synced.
//
//   floors_bench [bids|maintenance] [rounds]   (both, 5 rounds of bids and 3
//                                               of maintenance, by default)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "auction/days.h"
#include "auction/history.h"
#include "auction/item_file.h"
#include "auction/lock.h"
#include "auction/notices.h"
#include "auction/screens.h"
#include "auction/settings.h"

namespace {

using namespace lotmara;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr int kNodes = 32;

double MsSince(Steady::time_point from, Steady::time_point to = Steady::now()) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The machine's processor time so far, from /proc/stat: all of it and the
// part spent running (neither idle nor waiting for the disk), in ticks, and
// the number of processors.
struct Ticks {
  long long total = 0, busy = 0;
  int processors = 0;
};

Ticks ReadTicks() {
  std::ifstream in("/proc/stat");
  Ticks t;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("cpu", 0) != 0) break;
    if (line.rfind("cpu ", 0) != 0) {
      ++t.processors;
      continue;
    }
    std::istringstream fields(line.substr(4));
    long long v;
    for (int i = 0; fields >> v; ++i) {
      if (i >= 8) break;  // guest time is counted in user time already
      t.total += v;
      if (i != 3 && i != 4) t.busy += v;  // idle, iowait
    }
  }
  return t;
}

// The load while a part ran: the load average after it, and how busy the
// machine's processors were meanwhile (this benchmark included).
void PrintLoad(const char* part, const Ticks& before) {
  const Ticks after = ReadTicks();
  const double busy = after.total > before.total
                          ? 100.0 * static_cast<double>(after.busy - before.busy) /
                                static_cast<double>(after.total - before.total)
                          : 0;
  std::printf("  (load during the %s: load average %s; the %d processors busy %.0f%% of the"
              " time, %.1f of them on average)\n",
              part, LoadAverage().c_str(), after.processors, busy,
              busy / 100.0 * after.processors);
}

void Fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

void WriteWhole(const char* name, std::string_view bytes) {
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::fsync(fd) != 0)
    Fail(name);
  ::close(fd);
}

void SyncDirectory() {
  int dir = ::open(".", O_RDONLY | O_DIRECTORY);
  if (dir < 0 || ::fsync(dir) != 0) Fail(".");
  ::close(dir);
}

// Every file of the directory but the item file gone, and the disk quiet.
void Clear() {
  CloseItemFile();
  for (const auto& entry : fs::directory_iterator("."))
    if (entry.path().filename() != kItemFileName && entry.path().filename() != kLockFileName)
      fs::remove_all(entry.path());
  ::sync();
}

template <class T>
T MedianBy(std::vector<T> all, double (*key)(const T&)) {
  std::sort(all.begin(), all.end(), [key](const T& a, const T& b) { return key(a) < key(b); });
  return all[all.size() / 2];
}

// ---------------------------------------------------------------- bids

// The items the nodes bid on: every one already has a high bidder, whom the
// bid displaces.
std::vector<ItemRecord> BidItems() {
  std::vector<ItemRecord> items;
  const int32_t today = TodayDayNumber();
  for (int n = 1; n <= 1000; ++n) {
    ItemRecord item;
    item.startDay = today - 1;
    item.endDay = today + 10;
    item.seller = "Seller " + std::to_string(n % 41);
    item.shortDescription = "Item number " + std::to_string(n);
    item.highBid = 5;
    item.highBidder = "Earlier Bidder " + std::to_string(n);
    items.push_back(item);
  }
  return items;
}

std::string Encoded(const std::vector<ItemRecord>& items) {
  std::string bytes(items.size() * kItemRecordSize, '\0');
  for (std::size_t i = 0; i < items.size(); ++i)
    EncodeItem(items[i], bytes.data() + i * kItemRecordSize);
  return bytes;
}

int ItemOf(int node) { return 1 + node * 31; }

enum class Bidder { kDoor, kStandIn };

// One node's bid, timed from the release: the door's as BidOnItem makes it
// (the check and the change under the exclusive lock, then the outbid notice
// when bidders are told), or the stand-in's.
bool Bid(Bidder who, int node, const ItemIdentity& id, int lockFd, int itemFd) {
  if (who == Bidder::kStandIn) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(lockFd, F_OFD_SETLKW, &fl) != 0) return false;
    char record[kItemRecordSize];
    const off_t at = static_cast<off_t>(ItemOf(node) - 1) * kItemRecordSize;
    if (::pread(itemFd, record, sizeof record, at) != kItemRecordSize) return false;
    ItemRecord item = DecodeItem(record);
    item.highBid = static_cast<int16_t>(10 + node);
    item.highBidder = "Bidder " + std::to_string(node);
    EncodeItem(item, record);
    const bool ok = ::pwrite(itemFd, record, sizeof record, at) == kItemRecordSize &&
                    ::fdatasync(itemFd) == 0;
    fl.l_type = F_UNLCK;
    ::fcntl(lockFd, F_OFD_SETLK, &fl);
    return ok;
  }
  int n = ItemOf(node);
  const ItemUpdate update = UpdateItem(n, id, [node](ItemRecord& now) {
    if (10 + node < now.highBid) return false;
    now.secondBid = now.highBid;
    now.secondBidder = now.highBidder;
    now.secondBidderAddress = now.highBidderAddress;
    now.secondBidderCityStateZip = now.highBidderCityStateZip;
    now.secondBidderPhone = now.highBidderPhone;
    now.highBid = static_cast<int16_t>(10 + node);
    now.highBidder = "Bidder " + std::to_string(node);
    now.highBidderAddress = "1 Main Street";
    now.highBidderCityStateZip = "Town, ST 12345";
    now.highBidderPhone = "555-0100";
    return true;
  });
  if (update.result != UpdateResult::kWritten) return false;
  const ItemRecord& now = update.item;
  if (Settings().bidderNotices && now.secondBidder.Trimmed() != "NONE")
    WriteNotice(NoticeKind::kOutbid, now.secondBidder.Trimmed(), now);
  return true;
}

struct BidRound {
  double worst = 0, median = 0, floor = 0;
  static double Ratio(const BidRound& r) { return r.worst / r.floor; }
};

// The floor: kNodes records written in place and synced one after another,
// and with notices each followed by a small file created, written, synced
// and linked to its name.
double SerialFloorMs(bool notices, std::size_t noticeBytes) {
  int fd = ::open(kItemFileName, O_RDWR);
  char record[kItemRecordSize] = {};
  const std::string notice(noticeBytes, 'n');
  fs::create_directory("floor");
  ::sync();
  const auto start = Steady::now();
  for (int i = 0; i < kNodes; ++i) {
    if (::pwrite(fd, record, sizeof record, static_cast<off_t>(ItemOf(i) - 1) * kItemRecordSize) !=
            static_cast<ssize_t>(sizeof record) ||
        ::fdatasync(fd) != 0)
      Fail(kItemFileName);
    if (!notices) continue;
    int file = ::open("floor", O_WRONLY | O_TMPFILE, 0644);
    const std::string name = "floor/" + std::to_string(i + 1) + ".NTC";
    if (file < 0 || ::write(file, notice.data(), notice.size()) != static_cast<ssize_t>(notice.size()) ||
        ::fsync(file) != 0 ||
        ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(file)).c_str(), AT_FDCWD,
                 name.c_str(), AT_SYMLINK_FOLLOW) != 0)
      Fail("floor notice");
    ::close(file);
  }
  const double ms = MsSince(start);
  ::close(fd);
  fs::remove_all("floor");
  return ms;
}

BidRound BidAtOnce(Bidder who, const std::vector<ItemRecord>& items) {
  Clear();
  WriteWhole(kItemFileName, Encoded(items));
  int go[2], results[2];
  if (::pipe(go) != 0 || ::pipe(results) != 0) Fail("pipe");
  std::vector<pid_t> nodes;
  for (int i = 0; i < kNodes; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
      ::close(go[1]);
      ::close(results[0]);
      SetLockNotice([] {});
      const ItemIdentity id = ItemIdentity::Of(items[ItemOf(i) - 1]);
      // What a node has done before its caller bids: shown the item.
      int lockFd = -1, itemFd = -1;
      if (who == Bidder::kDoor) {
        OpenItemFile();
        if (!ReadItem(ItemOf(i))) ::_exit(1);
      } else {
        lockFd = ::open(kLockFileName, O_RDWR | O_CREAT | O_CLOEXEC, 0660);
        itemFd = ::open(kItemFileName, O_RDWR | O_CLOEXEC);
      }
      char c;
      const ssize_t ignored = ::read(go[0], &c, 1);  // returns when the parent closes it
      (void)ignored;
      const bool ok = Bid(who, i, id, lockFd, itemFd);
      const auto done = Steady::now().time_since_epoch().count();
      if (!ok || ::write(results[1], &done, sizeof done) != static_cast<ssize_t>(sizeof done))
        ::_exit(1);
      ::_exit(0);
    }
    nodes.push_back(pid);
  }
  ::close(go[0]);
  ::close(results[1]);
  ::usleep(200000);  // every node waiting at the start
  const auto released = Steady::now();
  ::close(go[1]);
  std::vector<double> ms;
  Steady::rep done;
  while (::read(results[0], &done, sizeof done) == static_cast<ssize_t>(sizeof done))
    ms.push_back(MsSince(released, Steady::time_point(Steady::duration(done))));
  ::close(results[0]);
  for (pid_t pid : nodes) ::waitpid(pid, nullptr, 0);
  // Every bid stored: each node's item has its bidder, the earlier one second.
  int stored = 0;
  {
    std::ifstream in(kItemFileName, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (int i = 0; i < kNodes; ++i) {
      const ItemRecord item =
          DecodeItem(bytes.data() + static_cast<std::size_t>(ItemOf(i) - 1) * kItemRecordSize);
      stored += item.highBidder.Trimmed() == "Bidder " + std::to_string(i) &&
                item.highBid == 10 + i;
    }
  }
  if (ms.size() != static_cast<std::size_t>(kNodes) || stored != kNodes) {
    std::fprintf(stderr, "only %zu of %d bids were confirmed and %d stored\n", ms.size(), kNodes,
                 stored);
    std::exit(1);
  }
  int notices = 0;
  std::size_t noticeBytes = 0;
  for (const auto& entry : fs::directory_iterator("."))
    if (NoticeNumberOf(entry.path().filename().string())) {
      ++notices;
      noticeBytes = fs::file_size(entry.path());
    }
  if (Settings().bidderNotices && who == Bidder::kDoor && notices != kNodes) {
    std::fprintf(stderr, "%d notices for %d outbid bidders\n", notices, kNodes);
    std::exit(1);
  }
  std::sort(ms.begin(), ms.end());
  BidRound round;
  round.worst = ms.back();
  round.median = ms[ms.size() / 2];
  // The disk is shared with the rest of the machine: the floor is the median
  // of three runs, one right after the other.
  std::vector<double> floors;
  for (int i = 0; i < 3; ++i)
    floors.push_back(SerialFloorMs(Settings().bidderNotices, noticeBytes ? noticeBytes : 100));
  std::sort(floors.begin(), floors.end());
  round.floor = floors[1];
  return round;
}

void PrintBids(const char* what, const std::vector<BidRound>& rounds) {
  const BidRound mid = MedianBy(rounds, &BidRound::Ratio);
  std::printf("  %-40s worst %6.2f ms, median %6.2f ms, floor %6.2f ms:"
              " worst / floor %5.2f, median / floor %5.2f\n",
              what, mid.worst, mid.median, mid.floor, mid.worst / mid.floor,
              mid.median / mid.floor);
}

double RunBids(int rounds) {
  const std::vector<ItemRecord> items = BidItems();
  std::printf("%d nodes bidding at once, each round's worst and median bid beside the round's"
              " floor,\nthe round whose worst / floor is the median of %d:\n", kNodes, rounds);
  const Ticks start = ReadTicks();
  std::vector<BidRound> door, standIn, told;
  for (int r = 0; r < rounds; ++r) {
    Settings().bidderNotices = false;
    door.push_back(BidAtOnce(Bidder::kDoor, items));
    standIn.push_back(BidAtOnce(Bidder::kStandIn, items));
    Settings().bidderNotices = true;
    told.push_back(BidAtOnce(Bidder::kDoor, items));
  }
  Settings().bidderNotices = false;
  PrintBids("the door:", door);
  PrintBids("a stand-in (lock, read, write, sync):", standIn);
  PrintBids("the door, bidders told (floor: + notice):", told);
  PrintLoad("bids", start);
  const double ratio = BidRound::Ratio(MedianBy(door, &BidRound::Ratio));
  std::printf("  the door's worst / floor %.2f (goal: at most 3): %s\n", ratio,
              ratio <= 3 ? "met" : "MISSED");
  return ratio;
}

// ---------------------------------------------------------------- maintenance

// The full item file: every other item ended yesterday, nearly all of them
// with a bid.
std::string FullItemFile() {
  const int32_t today = TodayDayNumber();
  std::vector<ItemRecord> items;
  for (int n = 1; n <= kMaxItems; ++n) {
    ItemRecord item;
    item.startDay = today - 10;
    item.endDay = n % 2 ? today - 1 : today + 5;
    item.seller = "Seller " + std::to_string(n % 97);
    item.shortDescription = "Item number " + std::to_string(n);
    item.highBid = static_cast<int16_t>(n % 500);
    item.highBidder = n % 500 ? "Bidder " + std::to_string(n % 31) : "NONE";
    items.push_back(item);
  }
  return Encoded(items);
}

// What one closing wrote, for the floor to write the same.
struct Written {
  int messages = 0, notices = 0;
  std::size_t messageBytes = 0, noticeBytes = 0, historyBytes = 0;
};

Written WhatWasWritten() {
  Written w;
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (MessageNumberOf(name)) {
      ++w.messages;
      w.messageBytes = fs::file_size(entry.path());
    } else if (NoticeNumberOf(name)) {
      ++w.notices;
      w.noticeBytes = fs::file_size(entry.path());
    } else if (name == kHistoryFileName) {
      w.historyBytes = fs::file_size(entry.path());
    }
  }
  return w;
}

double DoorMaintenance(const std::string& file, bool notices, Written* written) {
  Clear();
  WriteWhole(kItemFileName, file);
  ::sync();
  Settings().bidderNotices = notices;
  const auto start = Steady::now();
  CloseExpiredAuctions();
  CloseItemFile();
  const double ms = MsSince(start);
  Settings().bidderNotices = false;
  *written = WhatWasWritten();
  return ms;
}

void SmallFiles(const char* suffix, int count, std::size_t bytes) {
  const std::string text(bytes, 'm');
  for (int k = 1; k <= count; ++k) {
    const std::string name = std::to_string(k) + suffix;
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      Fail(name.c_str());
    ::close(fd);
  }
}

double FloorMaintenance(const std::string& file, const Written& w) {
  Clear();
  WriteWhole(kItemFileName, file);
  ::sync();
  const int32_t today = TodayDayNumber();
  const auto start = Steady::now();
  std::string in(file.size(), '\0');
  int fd = ::open(kItemFileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::read(fd, in.data(), in.size()) != static_cast<ssize_t>(in.size()))
    Fail(kItemFileName);
  ::close(fd);
  std::string kept;
  kept.reserve(in.size());
  for (std::size_t at = 0; at < in.size(); at += kItemRecordSize)
    if (DecodeItem(in.data() + at).endDay > today) kept.append(in, at, kItemRecordSize);
  int out = ::open(kCompactFileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0 || ::write(out, kept.data(), kept.size()) != static_cast<ssize_t>(kept.size()) ||
      ::fsync(out) != 0)
    Fail(kCompactFileName);
  ::close(out);
  SmallFiles(".MSG", w.messages, w.messageBytes);
  SmallFiles(".NTC", w.notices, w.noticeBytes);
  const std::string history(w.historyBytes, 'h');
  int hst = ::open(kHistoryFileName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (hst < 0 || ::write(hst, history.data(), history.size()) != static_cast<ssize_t>(history.size()) ||
      ::fdatasync(hst) != 0)
    Fail(kHistoryFileName);
  if (::syncfs(hst) != 0) Fail("syncfs");
  ::close(hst);
  if (::rename(kCompactFileName, kItemFileName) != 0) Fail("rename");
  SyncDirectory();
  return MsSince(start);
}

struct MaintenanceRound {
  double door = 0, floor = 0;
  static double Ratio(const MaintenanceRound& r) { return r.door / r.floor; }
};

double RunMaintenance(int rounds) {
  const std::string file = FullItemFile();
  std::printf("maintenance of a full item file (%d items, %d expired), as a start-up closes it,\n"
              "the round whose door / floor is the median of %d:\n",
              kMaxItems, (kMaxItems + 1) / 2, rounds);
  double headline = 0;
  const Ticks start = ReadTicks();
  for (bool notices : {false, true}) {
    std::vector<MaintenanceRound> all;
    Written w;
    for (int r = 0; r < rounds; ++r) {
      MaintenanceRound round;
      round.door = DoorMaintenance(file, notices, &w);
      round.floor = FloorMaintenance(file, w);
      all.push_back(round);
    }
    const MaintenanceRound mid = MedianBy(all, &MaintenanceRound::Ratio);
    std::printf("  %s: %d messages, %d notices, %zu bytes of history\n",
                notices ? "bidder-notices on" : "bidder-notices off (the default)", w.messages,
                w.notices, w.historyBytes);
    std::printf("    the door %8.1f ms, floor %8.1f ms: door / floor %5.2f (goal: at most 1.5): %s\n",
                mid.door, mid.floor, mid.door / mid.floor,
                mid.door / mid.floor <= 1.5 ? "met" : "MISSED");
    headline = std::max(headline, mid.door / mid.floor);
  }
  PrintLoad("maintenance", start);
  Clear();
  return headline;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 0;
  char tmpl[] = "/tmp/lotmara-floors-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  fs::current_path(tmpl);
  std::printf("load average (1, 5, 15 minutes) before: %s\n", LoadAverage().c_str());
  bool met = true;
  if (only.empty() || only == "bids") met = RunBids(rounds > 0 ? rounds : 5) <= 3 && met;
  if (only.empty() || only == "maintenance")
    met = RunMaintenance(rounds > 0 ? rounds : 3) <= 1.5 && met;
  std::printf("load average after: %s\n", LoadAverage().c_str());
  fs::current_path("/");
  fs::remove_all(tmpl);
  return met ? 0 : 2;
}
