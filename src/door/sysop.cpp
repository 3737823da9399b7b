#include "door/sysop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "door/farewell.h"
#include "door/pause.h"
#include "door/prompt.h"
#include "door/supervise.h"
#include "records/caller_info.h"
#include "records/process_state.h"
#include "records/session.h"
#include "screen/caller_screen.h"
#include "screen/output.h"
#include "screen/print.h"
#include "screen/status.h"
#include "system/host.h"
#include "system/serial.h"
#include "system/spawn.h"
#include "system/terminal.h"
#include "system/text.h"

namespace lotmara {

namespace {

// Local key codes: the character, or the PC scan code * 256.
enum SysopKey : int {
  kAltX = 0x2D00,
  kAltN = 0x3100,
  kF3 = 0x3D00,
  kF4 = 0x3E00,
  kF5 = 0x3F00,
  kF7 = 0x4100,
  kF8 = 0x4200,
  kF9 = 0x4300,
  kF10 = 0x4400,
  kHome = 0x4700,
  kUp = 0x4800,
  kLeft = 0x4B00,
  kRight = 0x4D00,
  kDown = 0x5000,
};

// The sysop's time adjustment stays well inside the 16-bit minute counters,
// however long an arrow key is held down.
constexpr int kMaxTimeAdjust = 30000;
// The most minutes a caller can have left: the counters and the drop files' fields.
constexpr int kMaxMinutesLeft = 32767;
// The security levels every drop file can hold; PCBOARD.SYS and USERS.SYS
// keep the level in one byte.
constexpr int32_t kMaxSecurity = 32767;
constexpr int32_t kMaxByteSecurity = 255;

// Where the sysop's shell runs: the door's own terminal unless a test says.
struct ShellTerminalPart {
  std::string path = kOwnTerminal;
};

std::string& ShellTerminal() { return ProcessPart<ShellTerminalPart>().path; }

int16_t Toggled(int16_t flag) { return flag == -1 ? 0 : -1; }

// A toggle changed: show the key help with the flags as they now stand.
void ShowKeyHelp() {
  Session().helpLineShown = false;
  ToggleStatusHelp();
}

void AdjustTime(int minutes) {
  DoorSession& s = Session();
  int adjust = s.sysopTimeAdjust + minutes;
  // Time given never takes the minutes left past what the counters hold.
  const int leftBefore = Caller().timeLimit - s.minutesInDoor;
  if (minutes < 0 && leftBefore - adjust > kMaxMinutesLeft)
    adjust = std::min<int>(s.sysopTimeAdjust, leftBefore - kMaxMinutesLeft);
  if (adjust > kMaxTimeAdjust) adjust = kMaxTimeAdjust;
  if (adjust < -kMaxTimeAdjust) adjust = -kMaxTimeAdjust;
  s.sysopTimeAdjust = static_cast<int16_t>(adjust);
  DrawStatusLine();
}

void AdjustSecurity(int step) {
  CallerInfo& c = Caller();
  const bool oneByte = IsPcboardFormat(c.dropFileFormat);
  c.securityLevel = SecurityAfter(c.securityLevel, step, oneByte);
  DrawStatusLine();
}

// The sysop's shell setting: LOTMARA_SYSOP_SHELL=on; anything else is off.
bool ShellAllowed(std::string* why) {
  const char* v = std::getenv("LOTMARA_SYSOP_SHELL");
  if (v && Upper(v) == "ON") return true;
  if (v && *v && Upper(v) != "OFF")
    *why = std::string("LOTMARA_SYSOP_SHELL=") + v + " is not on or off: the shell is off";
  else
    *why = "The sysop shell is off (LOTMARA_SYSOP_SHELL=on turns it on)";
  return false;
}

// A notice on the sysop's status row 25 only, until the rows are next drawn.
void SysopNotice(const std::string& text) {
  ConsoleModel& con = TheHost().console;
  const int row = con.CursorRow(), col = con.CursorCol();
  const bool visible = con.CursorVisible();
  for (int c = 1; c <= 80; ++c) {
    const size_t i = static_cast<size_t>(c - 1);
    con.Put(25, c, i < text.size() ? static_cast<uint8_t>(text[i]) : ' ', 0x70);
  }
  con.Locate(row, col);
  con.ShowCursor(visible);
}

// Alt-X and Alt-N set the PCBoard "next" flag to letter, or clear it when it
// already holds that letter.
void ToggleNextFlag(const char* letter) {
  CallerInfo& c = Caller();
  if (IsPcboardFormat(c.dropFileFormat))
    c.sysopNextFlag = c.sysopNextFlag == letter ? " " : letter;
  if (Session().localDisplay) DrawStatusLine();
}

int MinuteOfDay() {
  WallTime t = TheHost().clock->Now();
  return t.hour * 60 + t.minute;
}

// What an interrupted prompt needs back after a chat or the shell.
struct PromptState {
  ScreenBuffer screen{};
  Cursor at;
};

// With the local display off the local screen is blank: the caller's own
// screen, as the bytes sent have drawn it, is saved instead.
PromptState SavePrompt(bool localDisplay) {
  DoorSession& s = Session();
  PromptState saved;
  if (localDisplay || s.localMode) {
    ScreenSave(saved.screen, 0, 1);
  } else {
    const auto cells = TheCallerScreen().Cells().ReadScreen();
    for (size_t i = 0; i < saved.screen.size(); ++i)
      saved.screen[i] = static_cast<int16_t>(cells[i]);
  }
  saved.at = TheCallerScreen().At();
  return saved;
}

// Pause, rebuild the caller's screen and put the cursor back; the
// interrupted prompt still holds its answer.
void RestorePrompt(const PromptState& saved) {
  PressEnter();
  ReplayScreen(saved.screen);
  PrintAt("", {.row = saved.at.row, .col = saved.at.col});
}

// Runs $SHELL (or /bin/sh) on the sysop's terminal and waits for it. Nothing
// runs when that terminal cannot be opened: the shell never falls back to the
// door's standard input and output, which may be the caller's line.
void RunShell() {
  const char* env = std::getenv("SHELL");
  const std::string shell = env && *env ? env : "/bin/sh";
  // A cleared terminal and the way back, before the shell's prompt.
  static constexpr std::string_view kHint =
      "\x1b[0m\x1b[H\x1b[2JLotmara: the caller is waiting. Type exit to return to the door.\r\n";
  RunOnTerminal(ShellTerminal(), shell, kHint);
}

// Bytes that the caller's terminal and the local console would take as
// controls rather than show: a saved cell holding one is replayed as a blank,
// so that it cannot move the cursor or start an escape sequence.
unsigned char Replayable(unsigned char ch) {
  switch (ch) {
    case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0C: case 0x0D: case 0x1B:
      return ' ';
    default:
      return ch;
  }
}

}  // namespace

void SetShellTerminal(const std::string& path) { ShellTerminal() = path; }

int32_t SecurityAfter(int32_t level, int step, bool oneByte) {
  const int64_t top = oneByte ? kMaxByteSecurity : kMaxSecurity;
  const int64_t next = static_cast<int64_t>(level) + step;
  return static_cast<int32_t>(std::clamp<int64_t>(next, 0, top));
}

void ServeSysopKey(int keyCode) {
  DoorSession& s = Session();
  CallerInfo& c = Caller();
  switch (keyCode) {
    case kUp: AdjustTime(-5); break;
    case kDown: AdjustTime(5); break;
    case kLeft: AdjustSecurity(-1); break;
    case kRight: AdjustSecurity(1); break;
    case kHome: ToggleStatusHelp(); break;
    case kF3: c.printerOn = Toggled(c.printerOn); ShowKeyHelp(); break;
    case kF4: c.pageBell = Toggled(c.pageBell); ShowKeyHelp(); break;
    case kF5: {
      std::string why;
      if (ShellAllowed(&why)) {
        SysopShell();
      } else {
        SysopNotice(why);
      }
      break;
    }
    case kF7: c.callerAlarm = Toggled(c.callerAlarm); ShowKeyHelp(); break;
    case kF8:
      ClearScreen(0);  // the farewell stands on a clean screen, not over the title bars
      ReturnToBbs("Y");
    case kF9: ToggleLocalDisplay(); break;
    case kF10: if (!s.chatActive) SysopChat(); break;
    case kAltX: ToggleNextFlag("X"); break;
    case kAltN: ToggleNextFlag("N"); break;
    default: break;
  }
}

void ToggleLocalDisplay() {
  DoorSession& s = Session();
  ConsoleModel& con = TheHost().console;
  if (!s.localDisplay) {
    s.localDisplay = true;
    con.SetWindow(1, 25);
    for (int row = 24; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col) con.Put(row, col, ' ', 0x70);
    con.SetColour(7, 0);
    con.SetWindow(1, 23);
    con.Locate(1, 1);
    con.ShowCursor(true);
    DrawStatusLine();
  } else {
    s.localDisplay = false;
    con.SetWindow(1, 25);
    con.SetColour(7, 0);
    con.Locate(1, 1);
    con.ShowCursor(false);
    con.Clear();
  }
}

void SysopChat() {
  DoorSession& s = Session();
  const bool display = s.localDisplay;
  s.localDisplay = true;
  const PromptState saved = SavePrompt(display);

  ClearScreen(0);
  CallerScreen& screen = TheCallerScreen();
  PrintAt("Sysop CHAT active at " + NowHhMm(),
          {.row = screen.Row(), .col = screen.Col(), .newLine = true});
  const int start = MinuteOfDay();
  s.chatActive = true;
  screen.MoveTo(3, 1);
  for (std::string line;;) {
    TheHost().console.Locate(screen.Row(), screen.Col());
    if (line == kEsc) break;
    line = PromptAndRead(kChatLine);
  }

  NewLines(2);
  PrintAt("Sysop CHAT ended at " + NowHhMm(),
          {.row = screen.Row(), .col = screen.Col(), .newLine = true});
  // A chat over midnight still gives back the minutes it lasted.
  int minutes = MinuteOfDay() - start;
  if (minutes < 0) minutes += 1440;
  AdjustTime(-minutes);

  s.chatActive = false;
  s.localDisplay = display;
  if (display == 0) {
    ConsoleModel& con = TheHost().console;
    con.SetColour(7, 0);
    con.SetWindow(1, 25);
    con.Clear();
  }
  RestorePrompt(saved);
}

void SysopShell() {
  DoorSession& s = Session();
  Host& host = TheHost();
  const PromptState saved = SavePrompt(s.localDisplay);

  NewLines(1);
  PrintAt("Sysop has exited to DOS ...", {.fg = kLightRed, .newLine = true});
  NewLines(1);

  host.console.SetWindow(1, 25);
  host.console.ClearAll();
  RefreshView();
  if (host.view) host.view->Suspend();
  RunShell();
  if (host.view) host.view->Resume();
  host.console.ClearAll();

  s.lastActivitySec = SecondsOfDay();
  ClearScreen(0);
  NewLines(2);
  PrintAt("I'm back. Thanks for waiting!",
          {.fg = kLightCyan, .newLine = true, .align = Align::kCentre});
  RestorePrompt(saved);
}

void ReplayScreen(const ScreenBuffer& buffer) {
  ClearScreen(0);
  struct Colours {
    int fg = 0, bg = 0;
    bool blink = false;
    bool operator==(const Colours&) const = default;
  };
  auto coloursOf = [](int16_t cell) {
    Colours c;
    SplitAttribute(c.fg, c.bg, static_cast<uint8_t>(static_cast<uint16_t>(cell) >> 8));
    if (c.fg > 15) {
      c.fg -= 16;
      c.blink = true;
    }
    return c;
  };
  auto print = [](const std::string& text, const Colours& c, bool newLine) {
    if (!text.empty()) {
      PrintAt(text, {.fg = c.fg, .bg = c.bg, .blink = c.blink, .newLine = newLine});
    } else if (newLine) {
      NewLines(1);
    }
  };

  Colours run = coloursOf(buffer[0]);
  std::string text;
  for (int row = 1; row <= 23; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const int16_t cell = buffer[static_cast<size_t>((row - 1) * 80 + col - 1)];
      const Colours here = coloursOf(cell);
      const char ch = static_cast<char>(Replayable(static_cast<unsigned char>(cell & 0xFF)));
      if (here == run) {
        text += ch;
      } else {
        print(text, run, false);
        print(std::string(1, ch), here, false);
        text.clear();
        run = here;
      }
    }
    print(text, run, row != 23);
    text.clear();
  }
}

}  // namespace lotmara
