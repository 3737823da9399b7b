// Times what following a replaced item file costs on a local disk. The door
// reads one record per hold of the auction lock, as a bid or a detail view
// does; beside it the floor: the same hold and read with the inode check done
// by hand on a descriptor kept open. And the price of the reopening that every
// hold pays on a file system shared between machines (where no cached
// attribute is trusted to tell whether another machine replaced the file),
// measured here on the local disk: opening, asking the file system's type,
// closing.
//
//   follow_bench [reads]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "auction/item_file.h"
#include "auction/lock.h"

namespace {

using namespace lotmara;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 1000;

double NanosEach(Clock::time_point from, int count) {
  return std::chrono::duration<double, std::nano>(Clock::now() - from).count() / count;
}

}  // namespace

int main(int argc, char** argv) {
  const int reads = argc > 1 ? std::atoi(argv[1]) : 200000;
  char tmpl[] = "/tmp/lotmara-follow-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::filesystem::current_path(tmpl);
  SetLockNotice(nullptr);
  OpenItemFile();
  for (int n = 1; n <= kItems; ++n) {
    ItemRecord item;
    item.shortDescription = "item " + std::to_string(n);
    AppendItem(item);
  }
  int sum = 0;

  // The door: one record per hold of the lock, as a bid or a detail view reads.
  auto start = Clock::now();
  for (int i = 0; i < reads; ++i) sum += ReadItem(1 + i % kItems).has_value();
  const double door = NanosEach(start, reads);

  // The floor: the same hold and read, checking the inode instead of reopening.
  const int fd = ::open(kItemFileName, O_RDWR);
  char record[kItemRecordSize];
  start = Clock::now();
  for (int i = 0; i < reads; ++i) {
    AuctionLock lock(LockMode::kShared);
    struct stat open {}, now {};
    if (::fstat(fd, &open) != 0 || ::stat(kItemFileName, &now) != 0 || open.st_ino != now.st_ino) return 1;
    sum += ::pread(fd, record, sizeof record, static_cast<off_t>(i % kItems) * kItemRecordSize) > 0;
  }
  const double floor = NanosEach(start, reads);

  // The reopening as a shared file system's client pays it, less its round trips.
  start = Clock::now();
  for (int i = 0; i < reads; ++i) {
    AuctionLock lock(LockMode::kShared);
    const int again = ::open(kItemFileName, O_RDWR | O_CLOEXEC);
    struct statfs fs {};
    if (again < 0 || ::fstatfs(again, &fs) != 0) return 1;
    sum += ::pread(again, record, sizeof record, static_cast<off_t>(i % kItems) * kItemRecordSize) > 0;
    ::close(again);
  }
  const double reopened = NanosEach(start, reads);

  // A screen's scan: every record under one hold, where the follow step is paid once.
  const int scans = std::max(1, reads / kItems);
  start = Clock::now();
  for (int s = 0; s < scans; ++s) {
    AuctionLock lock(LockMode::kShared);
    for (int n = 1; n <= kItems; ++n) sum += ReadItem(n).has_value();
  }
  const double scan = NanosEach(start, scans) / 1000.0;
  start = Clock::now();
  for (int s = 0; s < scans; ++s) {
    AuctionLock lock(LockMode::kShared);
    for (int n = 0; n < kItems; ++n)
      sum += ::pread(fd, record, sizeof record, static_cast<off_t>(n) * kItemRecordSize) > 0;
  }
  const double scanFloor = NanosEach(start, scans) / 1000.0;
  ::close(fd);
  CloseItemFile();

  std::printf("local disk, %d-item file, %d reads (checksum %d)\n", kItems, reads, sum);
  std::printf("door, one record per lock hold:                 %8.2f us\n", door / 1000);
  std::printf("floor, the same with the inode check by hand:    %8.2f us\n", floor / 1000);
  std::printf("the same reopening the file (as on shared ones): %8.2f us (+%.2f us a hold)\n",
              reopened / 1000, (reopened - floor) / 1000);
  std::printf("scan of %d records under one hold:            %8.1f us (floor: bare reads %.1f us)\n",
              kItems, scan, scanFloor);

  std::filesystem::current_path("/");
  std::filesystem::remove_all(tmpl);
  return 0;
}
