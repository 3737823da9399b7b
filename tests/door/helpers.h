// Small helpers of the door tests: PC key strings, screen rows, timed keys.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "door/prompt.h"
#include "support/fakes.h"
#include "system/host.h"

namespace lotmara::testing {

// An extended PC key: the character 0 followed by its scan code.
inline std::string Ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

inline const std::string kUp = Ext(0x48), kDown = Ext(0x50), kLeft = Ext(0x4B),
                         kRight = Ext(0x4D), kHome = Ext(0x47), kF3 = Ext(0x3D),
                         kF4 = Ext(0x3E), kF5 = Ext(0x3F), kF7 = Ext(0x41), kF8 = Ext(0x42),
                         kF9 = Ext(0x43), kF10 = Ext(0x44), kAltX = Ext(0x2D),
                         kAltN = Ext(0x31);

// The prompt of the auction's main menu: one key at row 18, column 7.
inline PromptOptions MainMenuSelection() {
  return SelectionPrompt({.echoFg = kLightGreen,
                          .echoBg = kGreen,
                          .prompt = " Please Enter Selection : ",
                          .promptFg = kLightRed,
                          .promptBg = kRed,
                          .promptRow = 18,
                          .promptCol = 7});
}

// One row of the local screen as its characters.
inline std::string RowText(int row) {
  std::string s;
  for (int col = 1; col <= 80; ++col) s += static_cast<char>(TheHost().console.At(row, col).ch);
  return s;
}

// The sysop's keyboard with keys that arrive at given seconds after the test
// began (by the fake clock's monotonic count), one per ReadKey; it can also
// deliver the caller's bytes to a fake line at given seconds.
class TimedKeyboard final : public Keyboard {
 public:
  explicit TimedKeyboard(FakeClock& clock) : clock_(clock), start_(clock.MonotonicMs()) {}
  void At(int second, std::string key) { keys_.emplace_back(start_ + second * 1000LL, std::move(key)); }
  void CallerAt(int second, std::string bytes, std::shared_ptr<FakeLine::State> line) {
    typed_.push_back({start_ + second * 1000LL, std::move(bytes), std::move(line)});
  }
  std::string ReadKey() override {
    while (!typed_.empty() && clock_.MonotonicMs() >= typed_.front().due) {
      const Typed& t = typed_.front();
      t.line->incoming.insert(t.line->incoming.end(), t.bytes.begin(), t.bytes.end());
      typed_.pop_front();
    }
    if (!KeyWaiting()) return "";
    std::string k = keys_.front().second;
    keys_.pop_front();
    return k;
  }
  bool KeyWaiting() override { return !keys_.empty() && clock_.MonotonicMs() >= keys_.front().first; }
  void Flush() override { keys_.clear(); }
  int PollFd() const override { return -1; }
  bool Empty() const { return keys_.empty() && typed_.empty(); }

 private:
  struct Typed {
    int64_t due;
    std::string bytes;
    std::shared_ptr<FakeLine::State> line;
  };
  FakeClock& clock_;
  int64_t start_;
  std::deque<std::pair<int64_t, std::string>> keys_;
  std::deque<Typed> typed_;
};

}  // namespace lotmara::testing
