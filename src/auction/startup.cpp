/*
 * Runs one caller's session from the first screen to the exit code. RunStartup brings the session
 * up and then calls RunAuction, which checks the executable, applies the settings, shows the
 * opening screens, does the maintenance and ends in MainMenu's endless loop. The way out is a
 * ProgramExit, caught in RunStartup, which takes its code. Faults of the session start are
 * reported directly; those of the auction mostly pass through a trap that logs the environment
 * first.
 */
#include "auction/startup.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "auction/item_file.h"
#include "auction/lock.h"
#include "auction/notices.h"
#include "auction/say.h"
#include "auction/screens.h"
#include "auction/settings.h"
#include "door/error_trap.h"
#include "door/farewell.h"
#include "door/fault_ending.h"
#include "door/pause.h"
#include "door/prompt.h"
#include "records/session.h"
#include "door/startup.h"
#include "door/sysop_view.h"
#include "records/caller_info.h"
#include "screen/box.h"
#include "screen/output.h"
#include "screen/print.h"
#include "screen/shown_text.h"
#include "system/door_error.h"
#include "system/host.h"
#include "system/line.h"
#include "system/numbers.h"
#include "system/regular_file.h"
#include "system/selfcheck.h"
#include "system/services.h"

namespace lotmara {

namespace {

const char* CpuName(int cls) {
  switch (cls) {
    case 1: return "8088";
    case 2: return "80186";
    case 3: return "80286";
    case 4: return "80386 to 80486";
    default: return "";
  }
}

// The report is for the sysop: it is held on the screen for two seconds only
// when the sysop's view shows it. A caller on standard I/O or a socket with
// no view would only wait for it. /QEMM leaves it out.
void ShowEnvironmentReport(bool viewShown, bool qemm) {
  ConsoleModel& con = TheHost().console;
  con.SetColour(15, 0);
  // Leaves before EnvironmentReport is called, so /QEMM skips the probes and the two-second hold
  // as well as the lines.
  if (qemm) {
    con.Write(" QEMM used... bypassing advanced debug operations\r\n");
    return;
  }
  con.Write(" Initializing System Set-Up For Debug Operations....\r\n\r\n");
  con.SetColour(11, 0);
  for (const auto& line : EnvironmentReport()) con.Write(line + "\r\n");
  if (viewShown) Delay(2);
}

// An error of the auction goes to the log after the environment report
// (unless /QEMM), then to the error screen.
void LogEnvironmentReport(bool qemm) {
  if (qemm) return;
  std::string text;
  for (const auto& line : EnvironmentReport()) text += line + "\r\n";
  AppendToErrorLog(text);
}

// For failures that carry no DoorError, such as running out of memory. The environment is logged
// first because ReportError ends the program and nothing after it would run.
[[noreturn]] void AuctionErrorTrap(bool qemm, int location, int code) {
  LogEnvironmentReport(qemm);
  ReportError(location, code);
}

[[noreturn]] void AuctionErrorTrap(bool qemm, const DoorError& e) {
  LogEnvironmentReport(qemm);
  ReportError(e);  // with the file and the reason
}

void Disclaimer() {
  static const char* const kLines[] = {
      "   Neither the Sysop nor this BBS shall have liability or responsibility",
      "   to any person or entity with respect to liability, loss, or damage",
      "   caused or alleged to be caused by using this online auction program.",
      "   All bidders or sellers are encouraged to exercise caution when dealing",
      "   with transactions made in this auction door.  Sellers are responsible",
      "   for all matters concerning their items for sale. Bidders are expected",
      "   to handle payment and shipping matters directly with the sellers. The",
      "   sysop of this bbs does not at any time assume the position of auction",
      "   broker.  Lotmara is presented AS IS without any warrantee or guarantee",
      "   either expressed or implied.",
  };
  ClearScreen(0);
  ShowBanner();
  NewLines(2);
  Say("                            DISCLAIMER!", 10);
  NewLines(1);
  for (const char* line : kLines) Say(line, 2);
  PressEnter();
}

// Refuses to run an executable that is no longer the one the build sealed.
// The check was started with the session; here its verdict is taken.
void VerifySelf() {
  SealState state = SelfCheckVerdict(kOwnExecutable);
  // kUnreadable lets the session go on just as kIntact does; every other state falls through to
  // the refusal.
  if (state == SealState::kIntact || state == SealState::kUnreadable) return;
  ConsoleModel& con = TheHost().console;
  con.ClearAll();
  con.SetColour(12, 0);
  const std::string text = "This copy of Lotmara has been altered and will not run.";
  con.Locate(12, 12);
  con.Write(text + "\r\n");
  // The same sentence goes to the console, the final words and the error log, while the caller
  // gets a general one. All of it has to happen before EndProgram, and the delay leaves the
  // console text up for three seconds.
  FinalWords() += text + "\n";
  AppendToErrorLog("Tabrix: " + text + "\r\n");
  TellCallerTheDoorCannotGoOn();
  Delay(3);
  EndProgram(kCannotGoOnExitCode);
}

// The announcements of mailing and deleting both belong to the one call that closes expired
// auctions. It runs before CheckMessages, so a message the closing may leave for this caller can
// turn up in the same visit.
void Maintenance() {
  ClearScreen(0);
  SayStep("Running Maintenance...");
  SayStep(" Sending Mail to Auctioners...");
  SayStep("  Deleting Items Past Bid Dates...");
  CloseExpiredAuctionsForCaller();
  SayStep("   Checking For Messages to You...");
  CheckMessages();
  PollLeagueAtStartUp();
  ShowNotices();
}

// The sysop's limits and times; a settings file the door cannot use stops the
// session before the caller meets a limit it does not mean.
void ApplySettings() {
  try {
    const AuctionSettings& settings = LoadSettings();
    // Runs after StartSession, so the sysop's value replaces the one the session began with;
    // unset, that one stays. The value must fit 16 bits by now, since the cast does not check it.
    if (settings.inactivitySeconds) Session().inactivitySeconds = static_cast<int16_t>(*settings.inactivitySeconds);
  } catch (const SettingsError& e) {
    const std::string text = std::string("Settings: ") + e.what();
    AppendToErrorLog(text + "\r\n");
    ConsoleModel& con = TheHost().console;
    con.SetColour(12, 0);
    con.Write(text + "\r\n");
    FinalWords() += text + "\n";
    TellCallerTheDoorCannotGoOn();
    Delay(3);
    EndProgram(kCannotGoOnExitCode);
  }
}

// The steps from the self-check to the main menu, under the auction's trap.
void RunAuction() {
  VerifySelf();
  ApplySettings();
  ClearScreen(0);
  ShowBanner();
  std::string opening = Session().ansiMode ? "open.ans" : "open.asc";
  ShowFile(opening, 0, 0);
  PressEnter();
  Disclaimer();
  Maintenance();
  CloseItemFile();
  MainMenu();
}

}  // namespace

std::vector<std::string> EnvironmentReport() {
  std::vector<std::string> lines;
  // Each probe reuses these variables, so it must write them every time, with a major of 0 for a
  // program not found. A probe that left them alone would repeat the version before it: with DOS
  // 5.0 and no Windows, the report would show Windows 5.0.
  int16_t major = 0, minor = 0, flag = 0, cls = 0;
  auto pair = [](int16_t a, int16_t b) { return ConsoleNumber(a) + ConsoleNumber(b); };
  DosVersion(major, minor);
  lines.push_back(" Dos Version : " + pair(major, minor));
  WindowsVersion(major, minor);
  if (major > 0) lines.push_back(" Windows Detected: " + pair(major, minor));
  CpuClass(cls);
  lines.push_back(std::string(" CPU : ") + CpuName(cls));
  EmsVersion(major, minor);
  if (major > 0) lines.push_back(" EMS Driver Detected : " + pair(major, minor));
  DesqviewVersion(major, minor);
  if (major > 0) {
    lines.push_back(" DesqView Detected : " + pair(major, minor));
    lines.push_back(" Initializing OS2/2.x, DesqView and Windows Time Sharing");
  }
  ShareLoaded(flag);
  lines.push_back(flag == 0 ? " Share.EXE NOT Active." : " Share.EXE Active.");
  return lines;
}

int RunStartup(const Arguments& args) {
  StartSelfCheck(kOwnExecutable);  // hashed while the session starts
  DoorSession& s = Session();
  s.startedLocal = args.command.local;
  const bool qemm = args.command.qemm;
  InstallLineSignals();
  OpenSysopTerminal(args);
  int exitCode = 0;
  // The outer try is there for ProgramExit. An exception thrown inside a handler is not offered to
  // the handlers beside it, so an exit raised while a fault is being reported still arrives here,
  // as does one from deep in a menu.
  try {
    try {
      s.doorTitle = "Morvex's Lotmara";
      s.doorVersion = "1.0.0";
      TheHost().console.ClearAll();
      ShowEnvironmentReport(SysopViewOpen(), qemm);
      StartSession(args);
      FlushInput(0);
      ClearScreen(0);
      SayStep("Detecting Graphics..");
      DetectGraphics();
      if (s.ansiMode) s.graphicsOn = true;
    } catch (const DoorError& e) {
      ReportError(e);
    } catch (const std::bad_alloc&) {
      ReportError(0, kErrOutOfMemory);
    }
    try {
      RunAuction();
    } catch (const AuctionBusy& e) {
      // Handlers are tried from the top, so this one and the next must stay above DoorError:
      // should their types derive from it, the trap would otherwise take them as program errors.
      EndSessionOnFault(e, "Sorry, The Auction is Busy.  Please Call Again Later.");
    } catch (const NotARegularFile& e) {
      EndSessionOnFault(e, kTellTheSysop);
    } catch (const DoorError& e) {
      AuctionErrorTrap(qemm, e);
    } catch (const std::bad_alloc&) {
      AuctionErrorTrap(qemm, 0, kErrOutOfMemory);
    }
  } catch (const ProgramExit& end) {
    exitCode = end.code;
  }
  CloseSysopTerminal();
  return exitCode;
}

void MainMenu() {
  struct Entry {
    int row;
    const char* text;
  };
  static const Entry kEntries[] = {
      {10, " [@1@] View / Bid on Items "},
      {11, " [@2@] View / Delete Items You've Entered "},
      {12, " [@3@] Add Items to the Auction "},
      {13, " [@4@] QuickScan Items and Top Bids "},
      {14, " [@5@] View Items You Have Top Bid On "},
  };
  for (;;) {
    // Closed at the top of each round, so a file that a menu choice left open is not held while
    // the caller thinks at the prompt.
    CloseItemFile();
    ClearScreen(0);
    ShowTitleBars();
    BoxIt(5, 5, 7, 40, 2, 13, 0, 0, 0, 32, 5, "", 0, 0);
    PrintAt(" Lotmara Main Menu ", {.fg = kLightCyan, .row = 6, .col = 10, .markup = true});
    for (const Entry& e : kEntries)
      PrintAt(e.text, {.fg = kCyan, .row = e.row, .col = 6, .markup = true});
    PrintAt(" [@6@] Quit to " + ShownText(Caller().boardName),
            {.fg = kCyan, .row = 15, .col = 6, .markup = true});
    ReleaseTimeSlice();
    const std::string choice =
        PromptAndRead(SelectionPrompt({.echoFg = kLightGreen,
                                       .echoBg = kGreen,
                                       .prompt = " Please Enter Selection : ",
                                       .promptFg = kLightRed,
                                       .promptBg = kRed,
                                       .promptRow = 18,
                                       .promptCol = 7}));
    // An answer other than 1 to 6, an empty one included, matches nothing and simply draws the
    // menu again; so does the return from choices 1 to 5.
    if (choice == "1") ViewBidMenu();
    else if (choice == "2") SellerItems();
    else if (choice == "3") AddItem();
    else if (choice == "4") QuickScan();
    else if (choice == "5") MyTopBids();
    else if (choice == "6") QuitToBbs();
  }
}

// Declared noreturn in the header, so ReturnToBbs must never come back here; MainMenu's loop
// counts on this and has no break.
void QuitToBbs() {
  ClearScreen(0);
  ReturnToBbs("Y");
}

}  // namespace lotmara
