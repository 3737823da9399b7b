// 32 nodes bidding at once on one item file: each node a process of its own,
// all released at the same moment, each bidding on its own item through the
// door's locked read-check-write. Printed beside the floor measured in the
// same run: the 32 record writes, each made durable, one after the other.
//
//   bids_bench [rounds]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "auction/days.h"
#include "auction/item_file.h"
#include "auction/lock.h"

namespace {

using namespace lotmara;
using Steady = std::chrono::steady_clock;
// Items are spaced 31 apart from item 1, so the last of 32 nodes bids on item 1 + 31 * 31 = 962.
// With 1000 items at most 33 nodes fit.
constexpr int kNodes = 32;

double MsSince(Steady::time_point from, Steady::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::vector<ItemRecord> Items() {
  std::vector<ItemRecord> items;
  const int32_t today = TodayDayNumber();
  for (int n = 1; n <= 1000; ++n) {
    ItemRecord item;
    item.startDay = today - 1;
    item.endDay = today + 10;
    item.seller = "Seller " + std::to_string(n % 41);
    item.shortDescription = "Item number " + std::to_string(n);
    items.push_back(item);
  }
  return items;
}

// Lays the records back to back, item n at (n - 1) * kItemRecordSize. Truncating clears what the
// previous round left, and the fsync keeps this bulk write out of the timed bids.
void StoreItems(const std::vector<ItemRecord>& items) {
  std::string bytes(items.size() * kItemRecordSize, '\0');
  for (std::size_t i = 0; i < items.size(); ++i) EncodeItem(items[i], bytes.data() + i * kItemRecordSize);
  int fd = ::open(kItemFileName, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::fsync(fd) != 0) {
    std::perror(kItemFileName);
    std::exit(1);
  }
  ::close(fd);
}

// The floor: kNodes records written in place and synced, one after another.
double SerialFloorMs() {
  int fd = ::open(kItemFileName, O_RDWR);
  char record[kItemRecordSize] = {};
  auto start = Steady::now();
  for (int i = 0; i < kNodes; ++i) {
    // The zero-based record i * 31 is the one node i bid on as item 1 + i * 31. Its contents
    // become zeros, so the item file must be stored anew before another round.
    if (::pwrite(fd, record, sizeof record, static_cast<off_t>(i * 31) * kItemRecordSize) !=
            static_cast<ssize_t>(sizeof record) ||
        ::fdatasync(fd) != 0)
      std::exit(1);
  }
  double ms = MsSince(start, Steady::now());
  ::close(fd);
  return ms;
}

struct Round {
  double worst = 0, median = 0, floor = 0;
};

// Runs one round: a fresh file, forked nodes blocked on the go pipe, then release by closing it.
// Finish times come back through the results pipe, and the floor is measured last.
Round BidAtOnce(const std::vector<ItemRecord>& items) {
  StoreItems(items);
  int go[2], results[2];
  if (::pipe(go) != 0 || ::pipe(results) != 0) std::exit(1);
  std::vector<pid_t> nodes;
  for (int i = 0; i < kNodes; ++i) {
    pid_t pid = ::fork();
    // The read below sees end of file only once every copy of the write end is closed, so each
    // child must drop the one it inherited.
    if (pid == 0) {
      ::close(go[1]);
      SetLockNotice([] {});
      const int at = 1 + i * 31;
      const ItemIdentity id = ItemIdentity::Of(items[at - 1]);
      char c;
      ssize_t ignored = ::read(go[0], &c, 1);  // returns when the parent closes it
      (void)ignored;
      int n = at;
      UpdateResult r = UpdateItem(n, id, [i](ItemRecord& now) {
        now.highBid = static_cast<int16_t>(10 + i);
        now.highBidder = "Bidder " + std::to_string(i);
        return true;
      });
      CloseItemFile();
      // The raw steady clock count can be compared with the parent's, since both processes run on
      // one machine. So small a pipe write is atomic, and results from different nodes never mix.
      const auto done = Steady::now().time_since_epoch().count();
      // A node whose bid fails sends nothing, which the parent notices as a missing result.
      if (r != UpdateResult::kWritten ||
          ::write(results[1], &done, sizeof done) != static_cast<ssize_t>(sizeof done))
        ::_exit(1);
      ::_exit(0);
    }
    nodes.push_back(pid);
  }
  ::close(go[0]);
  ::close(results[1]);
  ::usleep(200000);  // every node waiting at the start
  // Taken before the close, so no node can finish ahead of its start time.
  const auto released = Steady::now();
  ::close(go[1]);
  std::vector<double> ms;
  Steady::rep done;
  // Ends when the last child exits, which works only because the parent closed its own write end.
  while (::read(results[0], &done, sizeof done) == static_cast<ssize_t>(sizeof done))
    ms.push_back(MsSince(released, Steady::time_point(Steady::duration(done))));
  ::close(results[0]);
  for (pid_t pid : nodes) ::waitpid(pid, nullptr, 0);
  if (ms.size() != static_cast<std::size_t>(kNodes)) {
    std::fprintf(stderr, "only %zu of %d bids were written\n", ms.size(), kNodes);
    std::exit(1);
  }
  std::sort(ms.begin(), ms.end());
  Round round;
  round.worst = ms.back();
  // With 32 sorted times this is index 16, the upper of the two middle ones.
  round.median = ms[ms.size() / 2];
  round.floor = SerialFloorMs();
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  char tmpl[] = "/tmp/lotmara-bids-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::filesystem::current_path(tmpl);
  const std::vector<ItemRecord> items = Items();
  std::vector<Round> all;
  for (int r = 0; r < rounds; ++r) all.push_back(BidAtOnce(items));
  // Ordered by ratio to the round's own floor, so the figures printed all belong to one round:
  // index 3 of the default 7.
  std::sort(all.begin(), all.end(), [](const Round& a, const Round& b) { return a.worst / a.floor < b.worst / b.floor; });
  const Round& mid = all[all.size() / 2];
  std::printf("%d nodes bidding at once, the median of %d rounds:\n", kNodes, rounds);
  std::printf("    worst bid:   %8.2f ms\n", mid.worst);
  std::printf("    median bid:  %8.2f ms\n", mid.median);
  std::printf("    floor (%d pwrite + fdatasync in series): %8.2f ms\n", kNodes, mid.floor);
  std::printf("    worst / floor: %5.2f (goal: at most 3); median / floor: %5.2f\n",
              mid.worst / mid.floor, mid.median / mid.floor);
  // Steps out of the temporary directory before deleting it.
  std::filesystem::current_path("/");
  std::filesystem::remove_all(tmpl);
  return 0;
}
