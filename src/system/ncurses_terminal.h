// The sysop's terminal: an ncurses view of the console model and the local keyboard.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "system/console.h"
#include "system/keyboard.h"
#include "system/keys.h"

struct screen;  // ncurses' SCREEN

namespace lotmara {

// Draws the console model on a terminal with ncurses (wide-character build)
// and reads the terminal's keys as PC key strings. One per process: ncurses
// has one current screen.
//
// The view keeps the cells it last drew and, on Refresh, draws only those the
// model has changed since, and only when the model's generation moved. A
// terminal smaller than 80x25 shows the top-left part, its last row giving
// way to a line that says the terminal is too small; a resize redraws all.
class NcursesTerminal final : public ConsoleView, public Keyboard {
 public:
  // Runs on the terminal open on `fd` (taken over and closed by the
  // terminal), of terminfo type `termType` (null: $TERM). Null with the
  // reason in *why when the terminal cannot be set up.
  static std::unique_ptr<NcursesTerminal> Open(int fd, const char* termType, std::string* why);
  ~NcursesTerminal() override;
  NcursesTerminal(const NcursesTerminal&) = delete;
  NcursesTerminal& operator=(const NcursesTerminal&) = delete;

  void Refresh(const ConsoleModel& model) override;
  void Suspend() override;
  void Resume() override;
  void Close() override;

  std::string ReadKey() override;
  bool KeyWaiting() override;
  void Flush() override;
  int PollFd() const override { return closed_ || gone_ ? -1 : fd_; }
  bool Gone() override;

 private:
  NcursesTerminal() = default;
  void SetUpColours();
  void Draw(const ConsoleModel& model);
  void DrawRow(const ConsoleModel& model, int row, int cols);
  void PlaceCursor(const ConsoleModel& model, int rows, int cols);
  void DrawTooSmall();
  void Pump();
  void DecodePending(bool inputEnded);

  screen* screen_ = nullptr;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  int fd_ = -1;
  bool closed_ = false;
  bool suspended_ = false;
  bool gone_ = false;  // the terminal hung up

  // What the terminal shows: the cells last drawn (empty = unknown, draw it).
  std::array<std::optional<Cell>, ConsoleModel::kRows * ConsoleModel::kCols> drawn_{};
  uint64_t drawnGeneration_ = 0;
  bool redrawAll_ = true;
  int cursorShown_ = -1;  // the curs_set state last set, -1 unknown
  enum class Colours { kNone, kEight, kSixteen } colours_ = Colours::kNone;
  std::array<char32_t, 256> glyphs_{};  // what each PC byte is drawn as here

  int eraseChar_ = 0x7F;
  std::deque<CursesInput> pending_;  // read from ncurses, not yet decoded
  std::deque<std::string> ready_;    // decoded keys
};

// The terminal the door was started from (/dev/tty), or null with the reason
// in *why when there is none or it cannot be set up.
std::unique_ptr<NcursesTerminal> OpenControllingTerminal(std::string* why);

}  // namespace lotmara
