// What a key costs at a prompt, however many the caller sends: a free-text
// answer and a chat line each fed 50,000 to 400,000 keys without a blank (the
// answer stops at its width or at the end of its row, and every further key
// is refused with a beep), beside the floor of reading the same bytes off the
// line alone. CPU time per key stays the same when the keys grow eightfold.
//
// Usage: prompt_keys
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <string>

#include "auction/say.h"
#include "door/prompt.h"
#include "records/caller_info.h"
#include "records/session.h"
#include "screen/caller_screen.h"
#include "system/host.h"
#include "system/keyboard.h"
#include "system/line.h"
#include "system/serial.h"

namespace {

using namespace lotmara;

// A clock that moves only when the door waits.
class StillClock final : public Clock {
 public:
  WallTime Now() override {
    WallTime t{2026, 12, 22, 10, 0, 0, 0};
    t.second = static_cast<int>(ms_ / 1000 % 60);
    t.minute = static_cast<int>(ms_ / 60000 % 60);
    return t;
  }
  int64_t MonotonicMs() override { return ms_; }
  void Wait(std::span<pollfd>, int ms) override { ms_ += ms < 1 ? 1 : ms; }

 private:
  int64_t ms_ = 0;
};

// The caller's end: the keys queued, what the door sends counted and dropped.
struct Keys {
  std::string bytes;
  size_t at = 0;
  size_t sent = 0;
};

class KeyLine final : public Line {
 public:
  explicit KeyLine(std::shared_ptr<Keys> keys) : keys_(std::move(keys)) {}
  void Send(std::string_view bytes) override { keys_->sent += bytes.size(); }
  int ReadChar() override {
    return keys_->at < keys_->bytes.size() ? static_cast<unsigned char>(keys_->bytes[keys_->at++])
                                           : -1;
  }
  bool CharWaiting() override { return keys_->at < keys_->bytes.size(); }
  bool CarrierLost() override { return false; }
  void FlushInput() override { keys_->at = keys_->bytes.size(); }
  int PollFd() const override { return -1; }

 private:
  std::shared_ptr<Keys> keys_;
};

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Opens a fresh session on a line carrying keys.
std::shared_ptr<Keys> Connect(const std::string& bytes) {
  auto keys = std::make_shared<Keys>();
  keys->bytes = bytes;
  Session() = DoorSession{};
  Caller() = CallerInfo{};
  ResetSerial();
  TheHost().console = ConsoleModel{};
  DoorSession& s = Session();
  TheCallerScreen().MoveTo(5, 1);
  s.minutesLeftNow = 999;
  Caller().timeLimit = 999;
  SetLineOpener([keys](int, std::string*) { return std::make_unique<KeyLine>(keys); });
  int16_t irq = 0;
  SerialOpen(1, irq, 0, 0, 0, 3, 0);
  s.localMode = false;
  s.localDisplay = true;
  s.ansiMode = true;
  s.graphicsOn = true;
  s.sessionStarted = true;
  s.lastActivitySec = 10 * 3600;
  Caller().baudRate = "38400";
  return keys;
}

}  // namespace

int main() {
  static StillClock clock;
  static NoKeyboard keyboard;
  static NoView view;
  Host& host = TheHost();
  host.clock = &clock;
  host.keyboard = &keyboard;
  host.view = &view;

  struct Prompt {
    const char* name;
    std::string (*read)();
  } prompts[] = {
      {"a free-text answer (width 60)", [] { return ReadAnswer(); }},
      {"a chat line (no width: the row without a blank fills)",
       [] { return PromptAndRead(kChatLine); }},
  };
  for (const Prompt& prompt : prompts) {
    std::printf("Keys without a blank at %s:\n", prompt.name);
    std::printf("%10s %14s %14s %12s %10s\n", "keys", "door ns/key", "floor ns/key", "answer",
                "sent");
    double firstPerKey = 0, lastPerKey = 0;
    for (int count : {50000, 100000, 200000, 400000}) {
      const std::string typed = std::string(static_cast<size_t>(count), 'k') + "\r";

      // The floor: the same bytes read off the line and nothing done with them.
      auto floorKeys = Connect(typed);
      double t0 = CpuSeconds();
      while (SerialCharWaiting()) SerialReadChar();
      const double floorSeconds = CpuSeconds() - t0;

      auto keys = Connect(typed);
      t0 = CpuSeconds();
      const std::string answer = prompt.read();
      const double doorSeconds = CpuSeconds() - t0;

      const double perKey = doorSeconds / count * 1e9;
      if (firstPerKey == 0) firstPerKey = perKey;
      lastPerKey = perKey;
      std::printf("%10d %14.0f %14.1f %12zu %10zu\n", count, perKey, floorSeconds / count * 1e9,
                  answer.size(), keys->sent);
      ResetSerial();
    }
    std::printf("Cost per key at 400,000 keys beside 50,000: %.2f (1.00 is linear)\n\n",
                lastPerKey / firstPerKey);
  }
  return 0;
}
