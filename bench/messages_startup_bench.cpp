// The start-up's maintenance (closing and the look for the caller's messages)
// with 16384 messages waiting, none for this caller, beside the same start-up
// without them and the floor measured in the same run: opening every message
// file and reading its first 64 bytes.
//
//   messages_startup_bench [messages]
#include <fcntl.h>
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
#include "auction/screens.h"
#include "dropfiles/caller_info.h"

namespace {

using namespace lotmara;
using Steady = std::chrono::steady_clock;

double MsSince(Steady::time_point from) {
  return std::chrono::duration<double, std::milli>(Steady::now() - from).count();
}

// The start-up's maintenance as the door runs it, on 1000 open items.
double Maintenance() {
  auto start = Steady::now();
  CloseExpiredAuctions();
  CloseItemFile();
  CheckMessages();
  return MsSince(start);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::atoi(argv[1]) : 16384;
  char tmpl[] = "/tmp/lotmara-messages-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::filesystem::current_path(tmpl);
  Caller().fullName = "Nobody Waiting";
  {
    const int32_t today = TodayDayNumber();
    std::string bytes(1000 * kItemRecordSize, '\0');
    for (int n = 0; n < 1000; ++n) {
      ItemRecord item;
      item.endDay = today + 5;
      item.seller = "Seller " + std::to_string(n);
      EncodeItem(item, bytes.data() + n * kItemRecordSize);
    }
    int fd = ::open(kItemFileName, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 1;
    ::close(fd);
  }
  std::vector<double> without, with, floor;
  for (int r = 0; r < 5; ++r) without.push_back(Maintenance());

  // The waiting messages, each thirteen lines as the door writes them.
  std::string text;
  for (int line = 0; line < 13; ++line) text += "Seller Somebody Else" + std::string(30, ' ') + "\r\n";
  for (int k = 1; k <= messages; ++k) {
    int fd = ::open(MessageFileName(k).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 1;
    ::close(fd);
  }
  for (int r = 0; r < 5; ++r) {
    with.push_back(Maintenance());
    auto start = Steady::now();
    char head[64];
    for (int k = 1; k <= messages; ++k) {
      int fd = ::open(MessageFileName(k).c_str(), O_RDONLY);
      if (fd < 0 || ::read(fd, head, sizeof head) <= 0) return 1;
      ::close(fd);
    }
    floor.push_back(MsSince(start));
  }
  const double a = Median(without), b = Median(with), f = Median(floor);
  std::printf("start-up maintenance, %d messages waiting for others (medians of 5 runs):\n", messages);
  std::printf("    without the messages:          %8.2f ms\n", a);
  std::printf("    with them:                     %8.2f ms\n", b);
  std::printf("    floor (open each, read 64 bytes): %5.2f ms\n", f);
  std::printf("    with - without = %.2f x the floor (goal: at most 1.5)\n", (b - a) / f);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(tmpl);
  return 0;
}
