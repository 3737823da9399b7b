// The sysop's view and keyboard on a pseudo-terminal, read back through a
// terminal emulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "system/console.h"
#include "system/ncurses_terminal.h"

// ncurses keeps (and never frees) a small block after a failed newterm.
extern "C" const char* __lsan_default_suppressions() { return "leak:new_prescr\n"; }

namespace lotmara {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal whose far end is an emulated terminal: what the view
// writes is collected by a reader thread and fed to libvterm on demand.
class Emulated {
 public:
  // Leaves master_ at -1 when no pseudo-terminal can be had, which ok() reports and which makes
  // the destructor return before it joins or frees anything. The reader thread starts last, once
  // the descriptor and the emulator exist.
  Emulated(int rows, int cols) : rows_(rows), cols_(cols) {
    winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // The callback runs inside vterm_input_write, so on the thread that calls Settle; that is why
    // cursorVisible needs no lock.
    callbacks_.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
      if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Emulated*>(user)->cursorVisible = val->boolean;
      return 1;
    };
    // libvterm keeps the pointer to the callback table, not a copy, so callbacks_ has to be a
    // member that lives as long as screen_.
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
    reader_ = std::thread([this] { Read(); });
  }
  ~Emulated() {
    if (master_ < 0) return;
    // The reader is stopped and joined before master_ is closed, so it never polls a closed
    // descriptor. Its poll waits at most 10 ms, which bounds the join.
    stop_ = true;
    reader_.join();
    close(master_);
    if (slave_ >= 0) close(slave_);
    vterm_free(vt_);
  }
  bool ok() const { return master_ >= 0; }
  // The slave side for the terminal under test (which then owns it).
  int TakeSlave() { return std::exchange(slave_, -1); }

  // Waits until the view has stopped writing; feeds what it wrote to the
  // emulator and answers it.
  std::string Settle() {
    std::string out;
    // Counts silence in steps of 10 ms: six empty passes in a row end the wait, and any output
    // sets the count back to zero. The lock is taken after the sleep, so the reader can append
    // meanwhile.
    for (auto quiet = 0ms; quiet < 60ms;) {
      std::this_thread::sleep_for(10ms);
      std::lock_guard<std::mutex> lock(mu_);
      if (received_.empty()) {
        quiet += 10ms;
      } else {
        quiet = 0ms;
        out += received_;
        received_.clear();
      }
    }
    // The emulator is fed only here, so the cell and cursor accessors show the screen as of the
    // last Settle. The raw bytes are returned too, for tests that measure or search them.
    vterm_input_write(vt_, out.data(), out.size());
    return out;
  }
  void Type(const std::string& bytes) {
    // A short write fails the test, but a fatal assertion returns only from this helper; the
    // calling test goes on.
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::this_thread::sleep_for(20ms);
  }
  void Resize(int rows, int cols) {
    winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    // The pty gets its new size before the signal is raised, so a view that asks for the size on
    // SIGWINCH reads the new one.
    ioctl(master_, TIOCSWINSZ, &ws);
    vterm_set_size(vt_, rows, cols);
    rows_ = rows, cols_ = cols;
    raise(SIGWINCH);  // the test is not the pty's foreground process
  }

  VTermScreenCell CellAt(int row, int col) {
    VTermScreenCell c{};
    // Rows and columns count from 1 here, as in the console model, while libvterm counts from 0.
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
    return c;
  }
  char32_t CharAt(int row, int col) {
    char32_t ch = CellAt(row, col).chars[0];
    // A cell nothing was written to holds 0; it is read as a blank so that rows compare with plain
    // text.
    return ch == 0 ? U' ' : ch;
  }
  std::u32string Row(int row, int from, int count) {
    std::u32string s;
    for (int c = from; c < from + count; ++c) s += CharAt(row, c);
    return s;
  }
  // Counts from 0, unlike CellAt: a cursor located at 10, 20 is reported as row 9, column 19.
  VTermPos Cursor() {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p;
  }
  // The screen as text for failure messages.
  std::string Dump() {
    std::string out;
    for (int r = 1; r <= rows_; ++r) {
      for (int c = 1; c <= cols_; ++c) {
        char32_t ch = CharAt(r, c);
        // Keeps the dump plain ASCII with one byte per cell, so columns still line up; a
        // box-drawing glyph becomes '#'.
        out += ch < 127 ? static_cast<char>(ch) : '#';
      }
      out += '\n';
    }
    return out;
  }
  bool cursorVisible = true;

 private:
  void Read() {
    char buf[4096];
    // Only stop_ ends the loop: a timeout or a failed read just goes round again. The lock is held
    // for the append alone, not while waiting for data.
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mu_);
      received_.append(buf, static_cast<size_t>(n));
    }
  }

  int rows_, cols_;
  int master_ = -1, slave_ = -1;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  std::thread reader_;
  std::mutex mu_;
  std::string received_;
  std::atomic<bool> stop_{false};
};

// Gives -1 for a colour that is not a palette index, so a comparison with an expected index fails
// instead of reading RGB bytes.
int IndexedColour(const VTermColor& c) { return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1; }

class ViewTest : public ::testing::Test {
 protected:
  void Start(const char* type, int rows = 25, int cols = 80) {
    term_ = std::make_unique<Emulated>(rows, cols);
    ASSERT_TRUE(term_->ok());
    std::string why;
    view_ = NcursesTerminal::Open(term_->TakeSlave(), type, &why);
    ASSERT_NE(view_, nullptr) << why;
    // Swallows what opening the terminal wrote, so the first Show returns only the drawing.
    term_->Settle();
  }
  void TearDown() override {
    // The view is closed while the emulator still reads the other end, and term_ goes last. view_
    // is null when Start failed.
    if (view_) view_->Close();
    view_.reset();
    term_.reset();
  }
  // Types on the emulated terminal and waits until the view can read it.
  void Type(const std::string& bytes) {
    term_->Type(bytes);
    pollfd p{view_->PollFd(), POLLIN, 0};
    // Returns as soon as the view's descriptor is readable, or after a second, when the test's own
    // expectations fail.
    poll(&p, 1, 1000);
  }
  // Draws the model and reads the emulated screen back.
  std::string Show() {
    view_->Refresh(model_);
    return term_->Settle();
  }

  ConsoleModel model_;
  std::unique_ptr<Emulated> term_;
  std::unique_ptr<NcursesTerminal> view_;
};

TEST_F(ViewTest, DrawsPcGlyphsColoursAndCursor) {
  Start("xterm-256color");
  model_.Write("\x1b[1;1H\x1b[1;33;44m\xC9\xCD\xBB\x01 Lot\x1b[0m");
  model_.Put(3, 80, 0xDB, 0x8C);  // blinking light red full block in the last column
  model_.Locate(10, 20);
  Show();
  EXPECT_EQ(term_->Row(1, 1, 8), U"╔═╗☺ Lot") << term_->Dump();
  VTermScreenCell c = term_->CellAt(1, 1);
  // PC and ANSI numbering swap red and blue: PC 14 is 8 + 6, and 6 is ANSI 3, giving 8 + 3 = 11.
  EXPECT_EQ(IndexedColour(c.fg), 11);  // PC 14 (yellow) is bright yellow
  EXPECT_EQ(IndexedColour(c.bg), 4);   // PC 1 is blue
  EXPECT_FALSE(c.attrs.blink);
  c = term_->CellAt(3, 80);
  EXPECT_EQ(c.chars[0], U'█');
  EXPECT_EQ(IndexedColour(c.fg), 9);  // PC 12, light red
  EXPECT_TRUE(c.attrs.blink);
  EXPECT_EQ(term_->CharAt(1, 9), U' ');
  VTermPos p = term_->Cursor();
  EXPECT_EQ(p.row, 9);
  EXPECT_EQ(p.col, 19);
  EXPECT_TRUE(term_->cursorVisible);

  model_.ShowCursor(false);
  Show();
  EXPECT_FALSE(term_->cursorVisible);
}

TEST_F(ViewTest, EightColourTerminalShowsBrightAsBold) {
  Start("xterm");
  model_.Write("\x1b[1;32mA\x1b[0;32mB");
  Show();
  VTermScreenCell a = term_->CellAt(1, 1), b = term_->CellAt(1, 2);
  EXPECT_EQ(IndexedColour(a.fg), 2);
  EXPECT_TRUE(a.attrs.bold);
  EXPECT_EQ(IndexedColour(b.fg), 2);
  EXPECT_FALSE(b.attrs.bold);
}

TEST_F(ViewTest, RedrawsOnlyWhatChanged) {
  Start("xterm-256color");
  // 23 rows of 79 characters are 1817 bytes of text, hence the lower bound of 1500 below.
  for (int r = 1; r <= 23; ++r) model_.Write(std::string(79, 'x') + "\r\n");
  std::string first = Show();
  EXPECT_GT(first.size(), 1500u);
  EXPECT_EQ(Show(), "") << "nothing changed, nothing is sent";
  model_.Put(5, 5, 'Y', 0x07);
  std::string second = Show();
  EXPECT_LT(second.size(), 80u);
  EXPECT_EQ(term_->CharAt(5, 5), U'Y');
  EXPECT_EQ(term_->CharAt(5, 6), U'x');
}

TEST_F(ViewTest, BellBeepsOnce) {
  Start("xterm-256color");
  model_.Write("\a\a");
  // The first refresh must send the bell and use it up, so the second sends none.
  EXPECT_EQ(Show().find('\a') != std::string::npos, true);
  EXPECT_EQ(Show().find('\a'), std::string::npos);
}

TEST_F(ViewTest, SmallTerminalShowsTopLeftAndResizeRedraws) {
  Start("xterm-256color", 10, 40);
  model_.Write("\x1b[1;1HTop left");
  // Row 24, column 60 lies outside the 10 by 40 terminal; the model still has to hold the text for
  // the enlarged screen.
  model_.Write("\x1b[24;60HBottom right");
  Show();
  EXPECT_EQ(term_->Row(1, 1, 8), U"Top left") << term_->Dump();

  term_->Resize(25, 80);
  EXPECT_EQ(view_->ReadKey(), "");  // the resize arrives with the keys
  Show();
  EXPECT_EQ(term_->Row(1, 1, 8), U"Top left") << term_->Dump();
  EXPECT_EQ(term_->Row(24, 60, 12), U"Bottom right");
}

TEST_F(ViewTest, SuspendGivesTheTerminalBackAndResumeRepaints) {
  Start("xterm-256color");
  model_.Write("Mirror");
  Show();
  view_->Suspend();
  term_->Settle();
  EXPECT_FALSE(view_->KeyWaiting());
  view_->Resume();
  // No Show comes between, so the text can only come from the repaint that Resume does itself.
  term_->Settle();
  EXPECT_EQ(term_->Row(1, 1, 6), U"Mirror") << term_->Dump();
}

TEST_F(ViewTest, KeysArriveAsPcKeyStrings) {
  Start("xterm-256color");
  // Extended keys are a zero byte followed by a scan code, so the expected strings carry an
  // explicit length; as C strings they would be empty.
  struct Case {
    const char* name;
    std::string typed;
    std::string key;
  } cases[] = {
      {"letter", "a", "a"},
      {"Enter", "\r", "\r"},
      {"erase (DEL on a pty)", "\x7f", "\b"},
      {"Up", "\x1bOA", std::string("\0\x48", 2)},
      {"F3", "\x1bOR", std::string("\0\x3d", 2)},
      {"F10", "\x1b[21~", std::string("\0\x44", 2)},
      {"Alt-X", "\x1bx", std::string("\0\x2d", 2)},
      {"lone Esc", "\x1b", "\x1b"},
      {"e acute in UTF-8", "\xC3\xA9", "\x82"},
  };
  for (const Case& c : cases) {
    Type(c.typed);
    EXPECT_TRUE(view_->KeyWaiting()) << c.name;
    EXPECT_EQ(view_->ReadKey(), c.key) << c.name;
    // The second read proves that the whole escape sequence was consumed and left no stray bytes
    // behind.
    EXPECT_EQ(view_->ReadKey(), "") << c.name;
  }
}

TEST_F(ViewTest, ReadKeyGivesOneKeyPerCallAndFlushDropsThem) {
  Start("xterm-256color");
  EXPECT_EQ(view_->ReadKey(), "");
  EXPECT_GE(view_->PollFd(), 0);
  Type("ab\x1bOB");
  EXPECT_EQ(view_->ReadKey(), "a");
  EXPECT_EQ(view_->ReadKey(), "b");
  EXPECT_EQ(view_->ReadKey(), std::string("\0\x50", 2));
  Type("xyz");
  view_->Flush();
  EXPECT_FALSE(view_->KeyWaiting());
  EXPECT_EQ(view_->ReadKey(), "");
}

TEST(ControllingTerminal, UnknownTerminalTypeIsRefused) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string why;
  EXPECT_EQ(NcursesTerminal::Open(slave, "no-such-terminal", &why), nullptr);
  EXPECT_NE(why.find("no-such-terminal"), std::string::npos) << why;
  close(master);
}

TEST(ControllingTerminal, NotATerminalIsRefused) {
  std::string why;
  // /dev/null opens without error but is no terminal, so the refusal has to come from Open.
  EXPECT_EQ(NcursesTerminal::Open(open("/dev/null", O_RDWR), nullptr, &why), nullptr);
  EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace lotmara
