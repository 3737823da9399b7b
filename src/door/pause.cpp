/*
 * Sends a prepared file to the caller in pieces, mirrored on the local screen when that is on, and
 * holds the pauses for Enter or a stop key. ShowFile looks for a key before each piece, so a long
 * display can be broken off, and then pauses as pauseMode asks.
 */
#include "door/pause.h"

#include <cctype>

#include "door/prompt.h"
#include "door/supervise.h"
#include "records/session.h"
#include "screen/caller_screen.h"
#include "screen/output.h"
#include "screen/print.h"
#include "system/door_error.h"
#include "system/files.h"
#include "system/host.h"
#include "system/regular_file.h"
#include "system/serial.h"
#include "system/services.h"
#include "system/text.h"

namespace lotmara {

namespace {

constexpr int kShowFileLocation = 90;  // error location: reading a displayed file

bool StopsDisplay(int c) {
  int u = std::toupper(c);
  return u == 'Q' || u == 'X' || u == ' ';
}

}  // namespace

std::string PressEnter() {
  DoorSession& s = Session();
  CallerScreen& screen = TheCallerScreen();
  // The line break comes before the cursor is noted, so the place put back later is the one after
  // it.
  if (screen.Row() == kTextRows) NewLines(1);
  const Cursor at = screen.At();
  if (s.ansiMode) {
    ClrEol(23, 1, 0);
    PrintAt(" Press (%}ENTER}) to Continue ",
            {.fg = kLightRed, .row = 23, .col = 1, .align = Align::kCentre, .markup = true});
  } else {
    if (screen.Row() < kTextRows) NewLines(1);
    PrintAt(std::string(27, ' ') + " Press (ENTER) to Continue ");
  }
  // Without this flag, which Finish clears, PromptAndRead would add a line break after Enter.
  s.skipInputNewline = true;
  std::string typed = PromptAndRead(kEnterWait);
  if (s.ansiMode) {
    ClrEol(23, 1, 0);
    screen.MoveTo(at);
  }
  return typed;
}

void ShowFile(std::string& path, int pauseMode, int nonStop) {
  DoorSession& s = Session();
  Host& host = TheHost();
  path = Trim(path);
  // Only a regular file is shown: a FIFO would hang the node, a link could
  // send the caller a file that is not the sysop's screen.
  if (const std::string kind = WhatIsAt(ResolveDosName(DosName(path))); !kind.empty())
    throw NotARegularFile(ResolveDosName(DosName(path)), kind, kShowFileLocation);
  // Here -1 means the file is there; other values lead to the message.
  if (FileExists(path) != -1) {
    NewLines(1);
    PrintAt("File not found!",
            {.fg = kLightRed, .beep = true, .newLine = true, .align = Align::kCentre});
    Delay(2);
    return;
  }
  const std::string name = ResolveDosName(DosName(path));
  Fd fd = OpenDoorFile(name, FileMode::kRead, kShowFileLocation);
  if (!fd) ThrowErrno(kShowFileLocation, name);
  host.console.SetWindow(1, 25);
  char piece[256];
  for (;;) {
    // With nonStop set, neither side's keys are read here; otherwise a caller's key that stops
    // nothing is read and lost.
    if (nonStop == 0 && !s.localMode && StopsDisplay(SerialReadChar())) break;
    if (nonStop == 0 && host.keyboard->KeyWaiting()) {
      // Taken off the keyboard so that the pause below does not see it.
      host.keyboard->ReadKey();
      break;
    }
    const ssize_t n = ReadSome(fd.get(), piece, sizeof piece);
    if (n < 0) {
      // Closing the file and resetting the window may change errno, which ThrowErrno needs.
      const int err = errno;
      fd.Reset();
      host.console.SetWindow(1, 23);
      errno = err;
      ThrowErrno(kShowFileLocation, name);
    }
    if (n == 0) break;
    std::string_view bytes(piece, static_cast<size_t>(n));
    if (s.localDisplay) host.console.WriteMirrored(bytes);
    SendToCaller(std::string(bytes));  // as is; a plain caller's cursor follows it
    // A short piece is the last: 600 bytes come as 256, 256 and 88, while 512 need a third read
    // that gives 0.
    if (n < static_cast<ssize_t>(sizeof piece)) break;
  }
  fd.Reset();
  host.console.SetWindow(1, 23);

  // A display that was broken off still pauses; with a pauseMode other than 1 or 2 there is no
  // pause.
  if (pauseMode == 1) {
    PressEnter();
  } else if (pauseMode == 2) {
    // A caller who hangs up here must not leave the door waiting for ever.
    for (;;) {
      if (!s.localMode && SerialCarrierLost()) CarrierLost();
      if (!s.localMode && StopsDisplay(SerialReadChar())) break;
      if (!host.keyboard->ReadKey().empty()) break;
      WaitForInput(MsToNextSecond());
    }
  }
}

}  // namespace lotmara
