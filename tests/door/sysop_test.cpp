/*
 * Sysop keys are queued on a fake keyboard and served while a prompt waits, then the effects are
 * checked in three places: the shared Session() and Caller() records, the cells of the sysop's
 * console, and the bytes sent to the caller. TakeSent hands over those bytes and starts afresh, so
 * a call before an action separates its output from earlier output. The chat tests put their keys
 * on a timed keyboard tied to the fake clock, and the replay tests compare screen buffers. Tests
 * connect a caller or start a local session before prompting.
 */
#include "door/sysop.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "door/helpers.h"
#include "door/prompt.h"
#include "records/caller_info.h"
#include "records/session.h"
#include "screen/caller_screen.h"
#include "screen/print.h"
#include "screen/video.h"
#include "support/vterm_screen.h"
#include "system/door_error.h"
#include "system/serial.h"

namespace lotmara::testing {
namespace {

// Holds the prompt and key helpers. Keys must be queued before Prompt is called, because
// PromptAndRead does not return until the entry ends.
class SysopTest : public DoorTest {
 protected:
  // A prompt that runs until the queued keys have been served and Enter came.
  void Prompt() { answer = PromptAndRead({.echoFg = kLightGreen, .promptFg = kLightCyan}); }
  std::string answer;  // what the last prompt returned
  // Adds the closing Enter itself; without it the prompt would wait for its time-out.
  void Keys(std::initializer_list<std::string> keys) {
    for (const auto& k : keys) keyboard.keys.push_back(k);
    keyboard.keys.push_back("\r");
  }
  ConsoleModel& con = TheHost().console;
};

TEST_F(SysopTest, ArrowKeysAdjustTimeAndLevelAndRedrawTheCounters) {
  ConnectCaller();
  Caller().timeLimit = 60;
  Caller().securityLevel = 20;
  // Up gives five minutes and Down takes five, so two Ups and one Down leave an adjustment of -5:
  // a negative value means more time, 60 + 5 = 65. Right and Left move the level by one, 20 + 2 -
  // 1 = 21.
  Keys({kUp, kUp, kDown, kRight, kRight, kLeft});
  Prompt();
  EXPECT_EQ(Session().sysopTimeAdjust, -5);
  EXPECT_EQ(Session().minutesLeftNow, 65);
  EXPECT_EQ(Caller().securityLevel, 21);
  // RowText counts from 0 where the console counts from 1, so offset 70 is column 71.
  EXPECT_EQ(RowText(25).substr(70, 3), " 65") << con.Dump();
  EXPECT_EQ(RowText(25).substr(14, 9), "Sec(0)=21");
  EXPECT_EQ(TakeSent().find("Sec"), std::string::npos);  // status rows are the sysop's only
}

// However long an arrow key is held, the adjustment stops at 30000 minutes
// either way, inside the 16-bit counters.
TEST_F(SysopTest, TheTimeAdjustmentStopsAtThirtyThousandMinutes) {
  ConnectCaller();
  struct Case {
    // From 29998 a full step of five would give 30003, so the value has to be cut to 30000. The
    // rows that start on a limit must not move.
    int16_t from;
    int key;  // the sysop key's code: Up gives time, Down takes it
    int16_t to;
  } cases[] = {{29998, 0x5000, 30000}, {30000, 0x5000, 30000}, {-29998, 0x4800, -30000},
               {-30000, 0x4800, -30000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + (c.key == 0x4800 ? " up" : " down"));
    Session().sysopTimeAdjust = c.from;
    // Called directly with the key's code, so no prompt or status refresh takes part.
    ServeSysopKey(c.key);
    EXPECT_EQ(Session().sysopTimeAdjust, c.to);
  }
}

TEST_F(SysopTest, ToggleKeysFlipTheirFlagAndShowTheKeyHelp) {
  struct Case {
    std::string key;
    // The pointer to member lets one loop body check three different fields of CallerInfo.
    int16_t CallerInfo::*flag;
    int col;  // where the help page shows the flag
  };
  for (const Case& c : {Case{kF3, &CallerInfo::printerOn, 12}, Case{kF4, &CallerInfo::pageBell, 24},
                        Case{kF7, &CallerInfo::callerAlarm, 47}}) {
    // 5 stands for a value that is neither of the two flag states. Any start other than -1 must
    // turn into -1, where flipping the bits of 5 would give -6.
    for (int16_t first : {int16_t{-1}, int16_t{0}, int16_t{5}}) {
      // Column and start value are packed into one number: column 24 with 5 shows as 2405, column
      // 12 with -1 as 1199.
      SCOPED_TRACE(c.col * 100 + first);
      LocalSession();
      Caller().*c.flag = first;
      Keys({c.key});
      Prompt();
      const int16_t once = first == -1 ? 0 : -1;
      EXPECT_EQ(Caller().*c.flag, once);
      EXPECT_EQ(Session().helpLineShown, 1);
      EXPECT_EQ(con.At(25, c.col).ch, once == -1 ? 'Y' : 'N') << con.Dump();
      Keys({c.key});
      Prompt();
      // Starting from 5, the first press gives -1 and the second 0, so the odd value does not come
      // back.
      EXPECT_EQ(Caller().*c.flag, first == -1 ? -1 : 0);
      EXPECT_EQ(Session().helpLineShown, 1);  // the help stays up with the new state
    }
  }
}

TEST_F(SysopTest, HomeSwitchesBetweenStatusAndHelp) {
  clock.Set(2026, 12, 22, 10, 0, 1);  // no 30-second refresh in between
  LocalSession();
  Keys({kHome});
  Prompt();
  EXPECT_EQ(RowText(25).substr(0, 10), "  F3=Print");
  // The second Home starts from the help page the first one left, and must bring back the status
  // row with its hint.
  Keys({kHome});
  Prompt();
  EXPECT_EQ(RowText(25).substr(59, 9), "HOME=Help");
}

TEST_F(SysopTest, NextFlagKeysServeOnlyThePcboardFormats) {
  LocalSession();
  // Formats 1 and 2 toggle the flag between its letter and a blank; in format 3 the key leaves it
  // as it was.
  struct Case {
    int format;
    std::string key, before, after;
  } cases[] = {
      {1, kAltX, " ", "X"}, {1, kAltX, "X", " "}, {2, kAltN, "X", "N"},
      {2, kAltN, "N", " "}, {3, kAltX, " ", " "}, {3, kAltN, "X", "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Caller().dropFileFormat = static_cast<int16_t>(c.format);
    Caller().sysopNextFlag = c.before;
    con.Put(24, 40, '!', 0x07);  // stale status cell: the key redraws the rows
    Keys({c.key});
    Prompt();
    EXPECT_EQ(Caller().sysopNextFlag, c.after);
    // Checked for format 3 as well: the rows are redrawn even when the flag does not change.
    EXPECT_NE(con.At(24, 40).ch, '!') << con.Dump();
    if (c.format != 3) {
      EXPECT_EQ(con.At(24, 74).ch, c.after[0]);
    }
  }
}

TEST_F(SysopTest, CallerBytesNeverServeAsSysopKeys) {
  ConnectCaller();
  Caller().securityLevel = 20;
  ::setenv("SHELL", (dir + "/shell").c_str(), 1);
  std::ofstream(dir + "/shell") << "#!/bin/sh\ntouch ran\n";
  ::chmod((dir + "/shell").c_str(), 0755);
  SetShellTerminal("/dev/null");
  // A NUL and a scan code from the line: F5, F8, Up, Right.
  Type(std::string("\0?\0B\0H\0M\r", 9));
  Prompt();
  // The NULs are dropped and the scan codes arrive as the plain characters they equal, so they end
  // up in the answer. Served as keys, Up would have made the adjustment -5 and Right the level 21.
  EXPECT_EQ(answer, "?BHM");
  EXPECT_EQ(Session().sysopTimeAdjust, 0);
  EXPECT_EQ(Caller().securityLevel, 20);
  EXPECT_FALSE(std::ifstream("ran").good());
  ::unsetenv("SHELL");
}

TEST_F(SysopTest, F8SendsTheCallerBackWithTheFarewell) {
  ConnectCaller();
  Caller().boardName = "Board";
  // No Enter is queued, because F8 leaves the prompt by throwing ProgramExit.
  keyboard.keys.push_back(kF8);
  EXPECT_THROW(Prompt(), ProgramExit);
  EXPECT_NE(TakeSent().find("Thank you for using"), std::string::npos);
}

TEST_F(SysopTest, ReplayRebuildsEveryCellOnBothScreens) {
  ConnectCaller();
  // The low half of the attribute is the foreground and the high half the background: 0x1F is 15
  // on 1, 0x4E is 14 on 4. The top bit in 0x8C makes the cell blink.
  con.Put(1, 1, 'A', 0x1F);    // white on blue
  con.Put(1, 2, 'B', 0x1F);
  con.Put(1, 3, 'C', 0x4E);    // yellow on red
  con.Put(5, 80, 0, 0x8C);     // blinking code 0, light red
  con.Put(6, 1, 0, 0x8C);      // the same colours over a row break
  con.Put(12, 40, '*', 0x07);  // a marker character stays literal
  con.Put(23, 80, 'Z', 0x02);
  ScreenBuffer saved{};
  ScreenSave(saved, 0, 1);
  con.Put(24, 1, 'S', 0x70);  // status rows are not replayed
  ScreenBuffer before{};
  ScreenSave(before, 0, 1);

  ReplayScreen(saved);

  ScreenBuffer after{};
  ScreenSave(after, 0, 1);
  // 23 rows of 80 give 1840 cells; the last index, 1839, is row 23, column 80. Rows 24 and 25
  // belong to the status display.
  for (int i = 0; i < 23 * 80; ++i)
    ASSERT_EQ(after[i], saved[i]) << "row " << i / 80 + 1 << " col " << i % 80 + 1 << "\n"
                                  << con.Dump();
  const std::string sent = TakeSent();
  // The bytes sent are run through a terminal emulator, so the check is on the picture the caller
  // gets, not on one particular choice of sequences.
  VtermScreen caller(25, 80, VtermScreen::Charset::kCp437);
  caller.Feed(sent);
  EXPECT_EQ(caller.Text(1, 1, 3), "ABC") << caller.Dump();
  EXPECT_EQ(caller.Cell(1, 2).fg, 15);
  EXPECT_EQ(caller.Cell(1, 2).bg, 1);
  EXPECT_EQ(caller.Cell(1, 3).fg, 14);
  EXPECT_EQ(caller.Cell(1, 3).bg, 4);
  EXPECT_EQ(caller.Text(12, 40, 1), "*");
  EXPECT_EQ(caller.Text(23, 80, 1), "Z");
  EXPECT_EQ(caller.Cell(23, 80).fg, 2);
  // The length 11 is the ten characters of the colour sequence plus the code 0 itself; without it
  // the string would end before the NUL.
  EXPECT_NE(sent.find(std::string("\x1b[5;31;40m\0", 11)), std::string::npos)
      << "the code-0 cell blinks for the caller too";
}

TEST_F(SysopTest, ReplayShowsControlBytesAsBlanks) {
  ConnectCaller();
  // Sent as they are, these four cells would form the sequence that erases the caller's screen,
  // and the carriage return below would move the cursor.
  con.Put(3, 10, 0x1B, 0x07);
  con.Put(3, 11, '[', 0x07);
  con.Put(3, 12, '2', 0x07);
  con.Put(3, 13, 'J', 0x07);
  con.Put(4, 1, '\r', 0x07);
  con.Put(4, 2, 'x', 0x07);
  ScreenBuffer saved{};
  ScreenSave(saved, 0, 1);
  ReplayScreen(saved);
  EXPECT_EQ(RowText(3).substr(9, 4), " [2J") << con.Dump();
  EXPECT_EQ(RowText(4).substr(0, 2), " x");
  const std::string sent = TakeSent();
  // The first and last matches are the same one, so the sequence is not sent a second time.
  EXPECT_EQ(sent.find("\x1b[2J"), sent.rfind("\x1b[2J")) << "only the clearing erases";
}

TEST_F(SysopTest, DisplaySwitchBlanksTheSysopScreenAndBringsBackOnlyTheStatusRows) {
  ConnectCaller();
  PrintAt("Before", {.row = 5, .col = 1});
  Keys({kF9});
  Prompt();
  EXPECT_FALSE(Session().localDisplay);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(RowText(row), std::string(80, ' ')) << con.Dump();
  // Discards the output so far, so the next check sees only what is printed while the display is
  // off.
  TakeSent();
  PrintAt("While off", {.row = 7, .col = 1});
  EXPECT_NE(TakeSent().find("While off"), std::string::npos);
  EXPECT_EQ(RowText(7), std::string(80, ' '));

  Keys({kF9});
  Prompt();
  EXPECT_TRUE(Session().localDisplay);
  // Text from before the switch and text printed while it was off both stay away; new output shows
  // again from here on.
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(RowText(row), std::string(80, ' ')) << con.Dump();
  EXPECT_EQ(RowText(25).substr(59, 9), "HOME=Help");
  // A window ending at row 23 keeps scrolling text off the two status rows.
  EXPECT_EQ(con.WindowBottom(), 23);
  PrintAt("After", {.row = 9, .col = 1});
  EXPECT_EQ(RowText(9).substr(0, 5), "After");
}

// A chat of the given length from start: the sysop types a key each minute
// and ends with Esc; then Enter for the pause and Enter for the prompt.
class ChatTest : public SysopTest {
 protected:
  void Chat(int hour, int minute, int minutes) {
    clock.Set(2026, 12, 22, hour, minute, 0);
    // Minutes since midnight, 1437 for 23:57. Start and logon must agree with the clock just set,
    // or time from before the chat would count as used.
    Session().doorStartMinute = static_cast<int16_t>(hour * 60 + minute);
    Caller().logonMinute = Session().doorStartMinute;
    Session().lastActivitySec = hour * 3600 + minute * 60;
    timed = std::make_unique<TimedKeyboard>(clock);
    // The letters come before F10, so the chat interrupts a half-typed entry.
    timed->At(0, "a");
    timed->At(0, "b");
    timed->At(1, kF10);
    // Sends one key a minute from the first to the last but one: six for a seven-minute chat, none
    // for a one-minute chat.
    for (int m = 1; m < minutes; ++m) timed->At(m * 60, "x");
    timed->At(minutes * 60 + 5, "\x1b");
    timed->At(minutes * 60 + 6, "\r");  // the pause after the chat
    timed->At(minutes * 60 + 7, "\r");  // the interrupted prompt
    // The host gets a plain pointer, so the fixture's timed member has to own the keyboard for as
    // long as the prompt reads from it.
    TheHost().keyboard = timed.get();
    PrintAt("Menu text", {.fg = kYellow, .bg = kBlue, .row = 4, .col = 3});
    TheCallerScreen().MoveTo(18, 5);
    Prompt();
  }
  std::unique_ptr<TimedKeyboard> timed;
};

TEST_F(ChatTest, GivesTheChatMinutesBackAndRestoresThePrompt) {
  struct Case {
    int hour;
    std::string ended;
  };
  for (const Case& c : {Case{10, "11:04"}, Case{23, "00:04"}}) {  // 23:57 runs over midnight
    const int hour = c.hour;
    SCOPED_TRACE(hour);
    ResetSerial();
    ConnectCaller();
    // The row before leaves -7 here, which would add to this row's result.
    Session().sysopTimeAdjust = 0;
    Caller().timeLimit = 60;
    Chat(hour, 57, 7);
    // The chat runs from :57 to :04, seven minutes. Giving them back as -7 cancels the time that
    // passed, so the caller still has the full 60.
    EXPECT_EQ(Session().sysopTimeAdjust, -7);
    EXPECT_EQ(Session().minutesLeftNow, 60);
    EXPECT_EQ(answer, "ab");
    EXPECT_EQ(Session().chatActive, 0);
    EXPECT_EQ(RowText(4).substr(2, 9), "Menu text") << con.Dump();
    EXPECT_EQ(con.At(4, 3).attr, 0x1E);
    const std::string sent = TakeSent();
    EXPECT_NE(sent.find("Sysop CHAT active at " + std::to_string(hour) + ":57"), std::string::npos);
    EXPECT_NE(sent.find("Sysop CHAT ended at " + c.ended), std::string::npos);
    size_t echoes = 0;  // the sysop's chat keys reach the caller
    for (size_t at = sent.find("x\x1b[0m"); at != std::string::npos; at = sent.find("x\x1b[0m", at + 1))
      ++echoes;
    EXPECT_EQ(echoes, 6u);
    // An empty queue shows that the chat, its pause and the prompt took all the scheduled keys
    // between them.
    EXPECT_TRUE(timed->Empty());
  }
}

TEST_F(ChatTest, RunsOnTheLocalScreenEvenWithTheDisplayOff) {
  ConnectCaller();
  Session().localDisplay = 0;
  Chat(10, 0, 1);
  // The chat needs the local screen, but the display setting must be off again afterwards and the
  // rows blank.
  EXPECT_FALSE(Session().localDisplay);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(RowText(row), std::string(80, ' ')) << con.Dump();
}

// A view that counts how often the terminal was given away and taken back.
class CountingView final : public ConsoleView {
 public:
  void Refresh(const ConsoleModel&) override {}
  void Suspend() override { ++suspends; }
  void Resume() override { ++resumes; }
  void Close() override {}
  int suspends = 0, resumes = 0;
};

TEST_F(SysopTest, ShellRunsOnTheSysopTerminalAndTheCallerIsTold) {
  ConnectCaller();
  static CountingView view;  // outlives the test: the host keeps pointing at it
  // The object is static, so its counters would carry over if the test ran again in the same
  // process.
  view = CountingView{};
  TheHost().view = &view;
  const std::string shell = dir + "/shell";
  // The script writes the name it was started under, which shows that it ran and that SHELL chose
  // it.
  std::ofstream(shell) << "#!/bin/sh\necho \"$0\" > ran\n";
  ::chmod(shell.c_str(), 0755);
  ::setenv("SHELL", shell.c_str(), 1);
  ::setenv("LOTMARA_SYSOP_SHELL", "on", 1);
  SetShellTerminal("/dev/null");
  Session().lastActivitySec = 1;  // long idle before the shell
  // "q" is typed before F5, so getting it back as the answer shows that the entry survives the
  // shell.
  keyboard.keys = {"q", kF5, "\r", "\r"};
  Prompt();
  ::unsetenv("SHELL");
  ::unsetenv("LOTMARA_SYSOP_SHELL");
  SetShellTerminal("/dev/tty");

  std::ifstream ran("ran");
  std::string arg0;
  std::getline(ran, arg0);
  EXPECT_EQ(arg0, shell);
  EXPECT_EQ(view.suspends, 1);
  EXPECT_EQ(view.resumes, 1);
  EXPECT_EQ(answer, "q");
  // 10:00:00 in seconds of the day: time away in the shell must not count as the caller being
  // idle.
  EXPECT_EQ(Session().lastActivitySec, 10 * 3600);
  const std::string sent = TakeSent();
  const auto away = sent.find("Sysop has exited to DOS ...");
  ASSERT_NE(away, std::string::npos);
  // Searching from the first message on also proves the order: the return is announced after the
  // leaving.
  EXPECT_NE(sent.find("I'm back. Thanks for waiting!", away), std::string::npos);
}

}  // namespace
}  // namespace lotmara::testing
