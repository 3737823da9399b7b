#include "system/ncurses_terminal.h"

#define NCURSES_NOMACROS
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "system/cp437.h"

namespace lotmara {

namespace {

// PC colour numbers 0-7 (blue = 1, red = 4, ...) to curses colours (red = 1, blue = 4, ...).
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// How long a lone Esc waits for the letter of an Alt key.
constexpr int kEscDelayMs = 25;
// The most inputs kept undecoded; more (a paste) are dropped.
constexpr size_t kMaxPending = 4096;

// Wide characters need a character-type locale; with none set (the C
// locale) the terminal is taken to speak UTF-8, as nearly all do.
void ChooseLocale() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0)
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

// The colour pair of a PC foreground and background: fg * 8 + bg, except
// that light grey on black, the PC's usual colour, is pair 0 (which curses
// cannot redefine) and black on black takes its number instead.
short PairOf(int fg, int bg) {
  constexpr int kGreyOnBlack = 7 * 8;
  const int i = fg * 8 + bg;
  return static_cast<short>(i == kGreyOnBlack ? 0 : (i == 0 ? kGreyOnBlack : i));
}

}  // namespace

std::unique_ptr<NcursesTerminal> NcursesTerminal::Open(int fd, const char* termType,
                                                       std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return nullptr;
  };
  std::unique_ptr<NcursesTerminal> t(new NcursesTerminal);
  t->fd_ = fd;
  if (fd < 0 || !isatty(fd)) {
    if (fd >= 0) close(fd);
    t->closed_ = true;
    return fail("not a terminal");
  }
  int inFd = dup(fd);
  t->in_ = inFd >= 0 ? fdopen(inFd, "r") : nullptr;
  t->out_ = fdopen(fd, "w");
  if (!t->in_ || !t->out_) {
    if (inFd >= 0 && !t->in_) close(inFd);
    if (!t->out_) close(fd);
    t->Close();
    return fail(std::string("cannot open the terminal: ") + std::strerror(errno));
  }
  ChooseLocale();
  const char* env = getenv("TERM");
  if (!termType && (!env || !*env)) {  // nothing to draw with (and newterm would leak)
    t->Close();
    return fail("cannot set up terminal type (TERM not set)");
  }
  t->screen_ = newterm(termType, t->out_, t->in_);
  if (!t->screen_) {
    const char* term = termType ? termType : getenv("TERM");
    t->Close();
    return fail(std::string("cannot set up terminal type ") + (term ? term : "(TERM not set)"));
  }
  set_term(t->screen_);
  raw();  // the sysop's ^C and ^Z are keys, not signals that would drop the caller
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(kEscDelayMs);
  t->eraseChar_ = static_cast<unsigned char>(erasechar());
  t->SetUpColours();
  for (int b = 0; b < 256; ++b) {
    char32_t g = Cp437ToUnicode(static_cast<uint8_t>(b));
    t->glyphs_[b] = wcwidth(static_cast<wchar_t>(g)) == 1 ? g : U'?';
  }
  werase(stdscr);
  return t;
}

std::unique_ptr<NcursesTerminal> OpenControllingTerminal(std::string* why) {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = std::string("no controlling terminal: ") + std::strerror(errno);
    return nullptr;
  }
  return NcursesTerminal::Open(fd, nullptr, why);
}

NcursesTerminal::~NcursesTerminal() { Close(); }


// Bright foregrounds get their own colours on a 16-colour terminal, bold on
// an 8-colour one.
void NcursesTerminal::SetUpColours() {
  if (!has_colors() || start_color() == ERR || COLORS < 8 || COLOR_PAIRS < 64) return;
  colours_ = COLORS >= 16 && COLOR_PAIRS >= 128 ? Colours::kSixteen : Colours::kEight;
  assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  const int fgs = colours_ == Colours::kSixteen ? 16 : 8;
  for (int fg = 0; fg < fgs; ++fg)
    for (int bg = 0; bg < 8; ++bg)
      if (short pair = PairOf(fg, bg); pair != 0)
        init_pair(pair, static_cast<short>(kPcToCurses[fg & 7] + (fg & 8)), kPcToCurses[bg]);
}

void NcursesTerminal::Refresh(const ConsoleModel& model) {
  if (closed_ || suspended_ || gone_) return;
  if (model.TakeBells() > 0) beep();
  if (!redrawAll_ && model.Generation() == drawnGeneration_) return;
  drawnGeneration_ = model.Generation();
  Draw(model);
}

void NcursesTerminal::Draw(const ConsoleModel& model) {
  if (redrawAll_) {
    drawn_.fill(std::nullopt);
    werase(stdscr);
    redrawAll_ = false;
  }
  const bool tooSmall = LINES < ConsoleModel::kRows || COLS < ConsoleModel::kCols;
  // On a small terminal the last row is the notice, not part of the screen.
  const int rows = std::min(tooSmall ? LINES - 1 : LINES, ConsoleModel::kRows);
  const int cols = std::min(COLS, ConsoleModel::kCols);
  for (int r = 1; r <= rows; ++r) DrawRow(model, r, cols);
  if (tooSmall) DrawTooSmall();
  PlaceCursor(model, rows, cols);
  wnoutrefresh(stdscr);
  doupdate();
}

// The terminal's last row: what size it is and what the door needs.
void NcursesTerminal::DrawTooSmall() {
  if (LINES < 1 || COLS < 1) return;
  const std::string text = "Terminal " + std::to_string(COLS) + "x" + std::to_string(LINES) +
                           " is too small: the door needs 80x25 (status rows hidden)";
  if (LINES <= ConsoleModel::kRows)  // that row's cells are to be drawn again after a resize
    std::fill(drawn_.begin() + (LINES - 1) * ConsoleModel::kCols,
              drawn_.begin() + LINES * ConsoleModel::kCols, std::nullopt);
  wattrset(stdscr, A_REVERSE);
  mvwaddnstr(stdscr, LINES - 1, 0, text.c_str(), COLS);
  wclrtoeol(stdscr);
  wattrset(stdscr, A_NORMAL);
}

// Draws the runs of cells of one row that differ from what was last drawn.
void NcursesTerminal::DrawRow(const ConsoleModel& model, int row, int cols) {
  cchar_t run[ConsoleModel::kCols];
  int runStart = 0, runLength = 0;
  auto flush = [&] {
    if (runLength > 0) mvwadd_wchnstr(stdscr, row - 1, runStart - 1, run, runLength);
    runLength = 0;
  };
  for (int c = 1; c <= cols; ++c) {
    const Cell cell = model.At(row, c);
    std::optional<Cell>& drawn = drawn_[(row - 1) * ConsoleModel::kCols + c - 1];
    if (drawn == cell) {
      flush();
      continue;
    }
    drawn = cell;
    if (runLength == 0) runStart = c;
    const int fg = cell.attr & 0x0F, bg = (cell.attr >> 4) & 0x07;
    attr_t attrs = (cell.attr & 0x80) ? A_BLINK : A_NORMAL;
    short pair = 0;
    switch (colours_) {
      case Colours::kSixteen: pair = PairOf(fg, bg); break;
      case Colours::kEight:
        pair = PairOf(fg & 7, bg);
        if (fg & 8) attrs |= A_BOLD;
        break;
      case Colours::kNone:
        if (fg & 8) attrs |= A_BOLD;
        if (bg != 0) attrs |= A_REVERSE;
        break;
    }
    const wchar_t text[2] = {static_cast<wchar_t>(glyphs_[cell.ch]), 0};
    setcchar(&run[runLength++], text, attrs, pair, nullptr);
  }
  flush();
}

// The terminal's cursor goes where the model's is, shown or hidden as there.
void NcursesTerminal::PlaceCursor(const ConsoleModel& model, int rows, int cols) {
  const int row = model.CursorRow(), col = model.CursorCol();
  const bool onScreen = row <= rows && col <= cols;
  const int want = model.CursorVisible() && onScreen ? 1 : 0;
  if (want != cursorShown_ && curs_set(want) != ERR) cursorShown_ = want;
  if (onScreen) wmove(stdscr, row - 1, col - 1);
  leaveok(stdscr, onScreen ? FALSE : TRUE);
}

void NcursesTerminal::Suspend() {
  if (closed_ || suspended_) return;
  def_prog_mode();
  endwin();
  suspended_ = true;
}

void NcursesTerminal::Resume() {
  if (closed_ || !suspended_) return;
  reset_prog_mode();
  suspended_ = false;
  cursorShown_ = -1;
  // ncurses still holds the screen as last drawn: paint all of it again.
  clearok(curscr, TRUE);
  wrefresh(stdscr);
}

void NcursesTerminal::Close() {
  if (closed_) return;
  closed_ = true;
  if (screen_) {
    if (!suspended_) endwin();
    delscreen(screen_);
    screen_ = nullptr;
  }
  if (in_) fclose(in_);
  if (out_) fclose(out_);
  in_ = out_ = nullptr;
  fd_ = -1;
}

// Moves everything ncurses has read into the queue of undecoded inputs.
void NcursesTerminal::Pump() {
  wint_t ch;
  int r;
  while ((r = wget_wch(stdscr, &ch)) != ERR) {
    if (r == KEY_CODE_YES && ch == static_cast<wint_t>(KEY_RESIZE)) {
      redrawAll_ = true;  // the next Refresh draws the whole screen again
      continue;
    }
    if (pending_.size() < kMaxPending)
      pending_.push_back({r == KEY_CODE_YES, static_cast<uint32_t>(ch)});
  }
}

void NcursesTerminal::DecodePending(bool inputEnded) {
  while (!pending_.empty()) {
    // No key is longer than two inputs.
    const size_t n = std::min<size_t>(pending_.size(), 2);
    const CursesInput front[2] = {pending_[0], n > 1 ? pending_[1] : CursesInput{}};
    KeyDecode d = DecodeKey(std::span(front, n), eraseChar_, inputEnded);
    if (d.status == KeyDecode::Status::kPartial) return;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(d.used));
    if (!d.key.empty()) ready_.push_back(std::move(d.key));
  }
}

std::string NcursesTerminal::ReadKey() {
  if (!KeyWaiting()) return "";
  if (ready_.empty()) {
    // A lone Esc: give the letter of an Alt key a moment to arrive.
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, kEscDelayMs);
    Pump();
    DecodePending(true);
  }
  if (ready_.empty()) return "";
  std::string key = std::move(ready_.front());
  ready_.pop_front();
  return key;
}

bool NcursesTerminal::Gone() {
  if (closed_ || suspended_ || gone_) return gone_;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) gone_ = true;
  return gone_;
}

bool NcursesTerminal::KeyWaiting() {
  if (closed_ || suspended_ || gone_) return false;
  Pump();
  DecodePending(false);
  return !ready_.empty() || !pending_.empty();
}

void NcursesTerminal::Flush() {
  if (closed_) return;
  if (!suspended_) flushinp();
  pending_.clear();
  ready_.clear();
}

}  // namespace lotmara
