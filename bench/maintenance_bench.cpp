// Times the start-up maintenance on a full item file (32767 items, half of
// them expired) against its floor measured in the same run: a plain durable
// copy of the same file plus creating as many small files as it writes
// messages.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "auction/days.h"
#include "auction/item_file.h"
#include "auction/screens.h"

namespace {

using namespace lotmara;
using Clock = std::chrono::steady_clock;

void WriteWhole(const char* name, const std::vector<char>& bytes) {
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::fsync(fd) != 0) {
    std::perror(name);
    std::exit(1);
  }
  ::close(fd);
}

// The item file: every other item ended yesterday.
std::vector<char> FullItemFile() {
  const int32_t today = TodayDayNumber();
  std::vector<char> bytes(static_cast<std::size_t>(kMaxItems) * kItemRecordSize);
  for (int n = 1; n <= kMaxItems; ++n) {
    ItemRecord item;
    item.startDay = today - 10;
    item.endDay = n % 2 ? today - 1 : today + 5;
    item.seller = "Seller " + std::to_string(n % 97);
    item.shortDescription = "Item number " + std::to_string(n);
    item.highBid = static_cast<int16_t>(n % 500);
    item.highBidder = "Bidder " + std::to_string(n % 31);
    EncodeItem(item, bytes.data() + static_cast<std::size_t>(n - 1) * kItemRecordSize);
  }
  return bytes;
}

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/lotmara-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::filesystem::current_path(tmpl);
  const std::vector<char> bytes = FullItemFile();

  // The copy: read the whole file and write it out durably under a new name.
  WriteWhole(kItemFileName, bytes);
  ::sync();
  auto start = Clock::now();
  {
    std::vector<char> in(bytes.size());
    int fd = ::open(kItemFileName, O_RDONLY);
    std::size_t got = 0;
    while (got < in.size()) {
      ssize_t n = ::read(fd, in.data() + got, in.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    WriteWhole("copy.dat", in);
    int dir = ::open(".", O_RDONLY | O_DIRECTORY);
    ::fsync(dir);
    ::close(dir);
  }
  double copy = Seconds(start);

  // The compaction alone, without writing messages.
  WriteWhole(kItemFileName, bytes);
  ::sync();
  start = Clock::now();
  const int32_t today = TodayDayNumber();
  CompactItems([&](const ItemRecord& item) { return item.endDay > today; });
  CloseItemFile();
  double compactOnly = Seconds(start);

  // The floor the file system sets: creating and writing as many small files
  // as there are messages.
  const int expired = (kMaxItems + 1) / 2;
  std::filesystem::create_directory("floor");
  ::sync();
  start = Clock::now();
  for (int k = 1; k <= expired; ++k) {
    int fd = ::open(("floor/" + std::to_string(k) + ".MSG").c_str(), O_WRONLY | O_CREAT | O_EXCL,
                    0644);
    if (fd < 0 || ::write(fd, bytes.data(), 500) != 500) return 1;
    ::close(fd);
  }
  int floorDir = ::open("floor", O_RDONLY | O_DIRECTORY);
  ::syncfs(floorDir);
  ::close(floorDir);
  double floor = Seconds(start);
  std::filesystem::remove_all("floor");

  // The start-up maintenance: the compaction and its messages.
  WriteWhole(kItemFileName, bytes);
  ::sync();
  start = Clock::now();
  CloseExpiredAuctions();
  CloseItemFile();
  double maintenance = Seconds(start);

  std::size_t left = std::filesystem::file_size(kItemFileName) / kItemRecordSize;
  int messages = 0;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    messages += entry.path().extension() == ".MSG";
  std::printf("items %d, kept %zu, messages written %d\n", kMaxItems, left, messages);
  std::printf("copy of the item file:    %8.3f s\n", copy);
  std::printf("compaction alone:         %8.3f s (%.2f x the copy)\n", compactOnly,
              compactOnly / copy);
  std::printf("creating %d small files: %8.3f s (the file system's floor for the messages)\n",
              expired, floor);
  std::printf("start-up maintenance:     %8.3f s\n", maintenance);
  std::printf("ratio maintenance / copy: %8.2f\n", maintenance / copy);
  std::printf("ratio maintenance / (copy + small files): %5.2f (goal: at most 1.3)\n",
              maintenance / (copy + floor));

  std::filesystem::current_path("/");
  std::filesystem::remove_all(tmpl);
  return 0;
}
