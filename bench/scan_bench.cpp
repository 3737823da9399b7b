// Times the scans over a full item file (32767 items) the way a caller meets
// them, each beside its floor measured in the same run: one read of the whole
// file plus drawing the screen the caller then sees.
//
//   keyword search: from the Enter after the search word to the first (and
//                   only) match drawn with its prompt; the match is the last item
//   top bids:       "View Items You Have Top Bid On" with none found, from the
//                   choice to the return to the main menu
//   your items:     "View / Delete Items You've Entered" with none found, from
//                   the choice to its pause drawn
//
// The caller's line is an in-memory line that answers at once, so the figures
// are the door's own work; medians of paired runs. For comparison the former
// way of reading, a lock and a read per item, is timed too.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "auction/days.h"
#include "auction/item_file.h"
#include "auction/screens.h"
#include "door/pause.h"
#include "door/supervise.h"
#include "records/caller_info.h"
#include "records/session.h"
#include "screen/caller_screen.h"
#include "screen/output.h"
#include "screen/print.h"
#include "system/host.h"
#include "system/line.h"
#include "system/serial.h"

namespace {

using namespace lotmara;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 15;

// The caller's end: answers queued in advance; the moment a chosen byte is
// read and the moment a chosen text is sent are noted.
struct FarEnd {
  std::deque<unsigned char> typed;
  std::size_t readCount = 0, startAt = 0;
  std::string waitFor;
  Clock::time_point started, seen;
  bool sawIt = false;
};

class BenchLine final : public Line {
 public:
  explicit BenchLine(FarEnd& c) : c_(c) {}
  void Send(std::string_view bytes) override {
    if (!c_.sawIt && !c_.waitFor.empty() && bytes.find(c_.waitFor) != std::string_view::npos) {
      c_.seen = Clock::now();
      c_.sawIt = true;
    }
  }
  int ReadChar() override {
    if (c_.typed.empty()) return -1;
    if (c_.readCount++ == c_.startAt) c_.started = Clock::now();
    int ch = c_.typed.front();
    c_.typed.pop_front();
    return ch;
  }
  bool CharWaiting() override { return !c_.typed.empty(); }
  bool CarrierLost() override { return false; }
  void FlushInput() override {}
  int PollFd() const override { return -1; }

 private:
  FarEnd& c_;
};

FarEnd theCaller;

void Connect() {
  SetLineOpener([](int, std::string*) { return std::make_unique<BenchLine>(theCaller); });
  int16_t irq = 0;
  SerialOpen(1, irq, 0, 0, 0, 3, 0);
  DoorSession& s = Session();
  s.localMode = false;
  s.localDisplay = true;
  s.ansiMode = true;
  s.graphicsOn = true;
  s.sessionStarted = true;
  TheCallerScreen().MoveTo(1, 1);
  Caller().fullName = "Bench Caller";
  // A caller with time to spare who came in just now.
  Caller().timeLimit = 999;
  Caller().logonMinute = static_cast<int16_t>(SecondsOfDay() / 60);
  s.doorStartMinute = Caller().logonMinute;
  s.minutesLeftNow = 999;
}

// Queues the caller's answers; the clock starts when byte startAt of them is
// read (or, with -1, now) and stops when waitFor is sent (or, when empty,
// once screen returns).
double Timed(const std::string& typed, int startAt, const std::string& waitFor,
             const std::function<void()>& screen) {
  theCaller.typed.assign(typed.begin(), typed.end());
  theCaller.readCount = 0;
  theCaller.startAt = startAt < 0 ? SIZE_MAX : static_cast<std::size_t>(startAt);
  theCaller.waitFor = waitFor;
  theCaller.sawIt = false;
  TheCallerScreen().MoveTo(1, 1);
  Session().lastActivitySec = SecondsOfDay();
  if (startAt < 0) theCaller.started = Clock::now();
  screen();
  Clock::time_point end = waitFor.empty() ? Clock::now() : theCaller.seen;
  if (!waitFor.empty() && !theCaller.sawIt) {
    std::fprintf(stderr, "\"%s\" never sent\n", waitFor.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - theCaller.started).count();
}

// One read of the whole file, as cat reads it (128 KiB at a time).
double ReadWholeFile() {
  static std::vector<char> buffer(128 << 10);
  auto start = Clock::now();
  int fd = ::open(kItemFileName, O_RDONLY);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The former way: the shared lock and a read for every item.
double ItemByItem() {
  auto start = Clock::now();
  OpenItemFile();
  const int count = CountItems();
  for (int n = 1; n <= count && ReadItem(n); ++n) {
  }
  CloseItemFile();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Drawn(const std::function<void()>& draw) {
  auto start = Clock::now();
  draw();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figures {
  std::vector<double> door, floor;
};

void Report(const char* what, const Figures& f, double former) {
  const double door = Median(f.door), floor = Median(f.floor);
  std::printf("%-34s door %8.2f ms   floor %7.2f ms   ratio %5.2f (goal: at most 2)   "
              "item by item %8.2f ms\n",
              what, door, floor, door / floor, former);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/lotmara-scan-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::filesystem::current_path(tmpl);

  const int32_t today = TodayDayNumber();
  std::vector<char> bytes(static_cast<std::size_t>(kMaxItems) * kItemRecordSize);
  for (int n = 1; n <= kMaxItems; ++n) {
    ItemRecord item;
    item.startDay = today - 10;
    item.endDay = today + 5;
    item.seller = "Seller " + std::to_string(n % 97);
    item.shortDescription = n == kMaxItems ? "Brass Needle Case" : "Item number " + std::to_string(n);
    item.longDescription1 = "A fine thing, well kept";
    item.highBid = static_cast<int16_t>(n % 500);
    item.highBidder = "Bidder " + std::to_string(n % 31);
    EncodeItem(item, bytes.data() + static_cast<std::size_t>(n - 1) * kItemRecordSize);
  }
  {
    int fd = ::open(kItemFileName, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      return 1;
    ::close(fd);
  }
  Connect();

  // The word, then Q at the match, then Enter at the pause.
  const std::string search = "needle\rQ\r\r";
  const int enter = 6;
  Figures keyword, topBids, yours;
  for (int run = 0; run < kRuns; ++run) {
    keyword.door.push_back(Timed(search, enter, "uit : ", KeywordSearch));
    const double draw = Drawn([] {
      OpenItemFile();
      const ItemRecord item = ReadItem(kMaxItems).value_or(ItemRecord{});
      CloseItemFile();
      ClearScreen(0);
      ShowItemDetail(item);
      NewLines(1);
      PrintAt(" [^B^]id  [^N^]ext  [^Q^]uit : ", {.fg = kLightCyan, .markup = true});
    });
    keyword.floor.push_back(ReadWholeFile() + draw);

    topBids.door.push_back(Timed("", -1, "", MyTopBids));
    const double clear = Drawn([] { ClearScreen(0); });
    topBids.floor.push_back(ReadWholeFile() + clear);

    yours.door.push_back(Timed("\r", -1, "to Continue", SellerItems));
    yours.floor.push_back(ReadWholeFile() + clear);
  }
  const double former = ItemByItem();
  std::printf("items %d, %d paired runs, medians\n", kMaxItems, kRuns);
  Report("keyword search, Enter to match", keyword, former);
  Report("top bids, none found", topBids, former);
  Report("your items, none found", yours, former);

  std::filesystem::current_path("/");
  std::filesystem::remove_all(tmpl);
  return 0;
}
