#include "door/prompt.h"

#include <cstdlib>
#include <string>

#include "door/line_editor.h"
#include "door/supervise.h"
#include "door/sysop.h"
#include "records/session.h"
#include "screen/caller_screen.h"
#include "screen/output.h"
#include "screen/print.h"
#include "screen/status.h"
#include "system/host.h"
#include "system/serial.h"

namespace lotmara {

namespace {

// Bytes of one escape sequence arrive together; a byte that comes later than
// this after the one before it starts afresh, so a lone Esc never swallows
// the key typed after it.
constexpr int64_t kSequenceGapMs = 500;

bool Printable(const std::string& key) {
  return !key.empty() && static_cast<unsigned char>(key[0]) >= 32;
}

// Backspace, and DEL, which most terminals send for the same key.
bool Erase(const std::string& key) { return key == "\b" || key == "\x7f"; }

// The caller's cursor and function keys arrive as escape sequences (ESC [
// parameters final, ESC O final, ESC and a key for Alt), and a terminal may
// send strings (ESC ] ... BEL, or ESC ] ... ESC backslash). Each is taken whole and means
// nothing at a prompt, so none of its bytes is typed into an answer or taken
// as a menu key. A control byte or a high byte ends an unfinished sequence and
// counts as itself.
class CallerSequence {
 public:
  // True when c is part of a sequence (and so consumed).
  bool Consume(unsigned char c, int64_t nowMs) {
    if (state_ != kNone && nowMs - lastMs_ > kSequenceGapMs) state_ = kNone;
    lastMs_ = nowMs;
    switch (state_) {
      case kNone:
        if (c != 0x1B) return false;
        state_ = kEsc;
        return true;
      case kEsc:
        if (c == '[' || c == 'O') {
          state_ = kControl;
        } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
          state_ = kString;
        } else if (c == 0x1B) {
          state_ = kEsc;  // the first Esc was alone
        } else if (c >= 0x20 && c <= 0x7E) {
          state_ = kNone;  // Alt and a key
        } else {
          state_ = kNone;
          return false;
        }
        return true;
      case kControl:
        if (c >= 0x20 && c <= 0x3F) return true;  // parameters and intermediates
        if (c >= 0x40 && c <= 0x7E) {
          state_ = kNone;  // the final byte
          return true;
        }
        state_ = c == 0x1B ? kEsc : kNone;
        return c == 0x1B;
      case kString:
        if (c == 0x07 || c == 0x18 || c == 0x1A) state_ = kNone;  // BEL ends, CAN and SUB cancel
        else if (c == 0x1B) state_ = kStringEsc;
        return true;
      case kStringEsc:
        if (c == '\\') {
          state_ = kNone;
          return true;
        }
        state_ = kEsc;  // the string ended without its terminator: a new sequence
        return Consume(c, nowMs);
    }
    return false;
  }

 private:
  enum State { kNone, kEsc, kControl, kString, kStringEsc } state_ = kNone;
  int64_t lastMs_ = 0;
};

// The key a pass gives the editor: an erase (Backspace or DEL) from either
// side first, then Enter; of two printable keys the local one wins and the
// remote one is lost.
std::string KeyOfPass(const std::string& remote, const std::string& local) {
  if (Erase(remote) || Erase(local)) return "\b";
  if (remote == "\r" || local == "\r") return "\r";
  if (Printable(local)) return local;
  if (Printable(remote)) return remote;
  return "";
}

// The caller's byte of this pass, if one was waiting: a NUL carries nothing
// (the BIOS read gives 0 for none), a FOSSIL driver's "*" is dropped, and an
// escape sequence is taken whole and means nothing. Sets lastKeyCode.
struct RemoteRead {
  bool read = false;  // a byte came off the line
  std::string key;
};
RemoteRead ReadRemote(CallerSequence& sequence) {
  DoorSession& s = Session();
  RemoteRead in;
  if (s.localMode) return in;
  if (SerialCarrierLost()) CarrierLost();
  if (SerialCharWaiting()) {
    in.read = true;
    const int c = SerialReadChar();
    if (c > 0 && !(s.useFossil && c == '*') &&
        !sequence.Consume(static_cast<unsigned char>(c), TheHost().clock->MonotonicMs()))
      in.key = std::string(1, static_cast<char>(c));
  }
  if (!in.key.empty()) KeyCodeOf(in.key);
  return in;
}

// The sysop's status rows, drawn again once in every second that is a
// multiple of 30.
class StatusRefresh {
 public:
  void Pass(int32_t now) {
    if (now % 30 != 0) {
      refreshed_ = false;
    } else if (!refreshed_) {
      DrawStatusLine();
      refreshed_ = true;
    }
  }

 private:
  bool refreshed_ = false;
};

// Performs what the editor asked for on both screens. The echo is printed
// without markup, so typed marker characters show as typed.
void Perform(const EditEffect& e, const PromptOptions& o) {
  DoorSession& s = Session();
  ConsoleModel& console = TheHost().console;
  CallerScreen& screen = TheCallerScreen();
  const PrintOptions echo{.fg = o.echoFg, .bg = o.echoBg};
  switch (e.kind) {
    case EditEffect::kEcho:
      PrintAt(e.text, echo);
      return;
    case EditEffect::kBeep:
      PrintAt("", {.beep = true});
      return;
    case EditEffect::kEraseBack: {
      const Cursor erased = StepBack(screen.At());
      if (s.localDisplay) console.Put(erased.row, erased.col, ' ', console.Attribute());
      screen.MoveTo(erased);
      SendToCaller("\b \b");
      break;
    }
    case EditEffect::kEraseAtEnd:
      if (s.localDisplay) console.Put(screen.Row(), kTextCols, ' ', console.Attribute());
      if (s.ansiMode) {
        const std::string at = kEsc + "[" + std::to_string(screen.Row()) + ";80f";
        SendToCaller(at + " " + at);
      } else {
        SendToCaller("\b \b");
      }
      break;
    case EditEffect::kEraseSilent:
      break;
    case EditEffect::kWrap: {
      PrintAt(std::string(e.text.size(), ' '),
              {.fg = o.echoFg, .bg = o.echoBg, .row = e.at.row, .col = e.at.col, .newLine = true});
      PrintAt(e.text, {.fg = o.echoFg, .bg = o.echoBg, .row = screen.Row(), .col = screen.Col()});
      return;
    }
    case EditEffect::kBackToRow:
      PrintAt("", {.row = e.at.row, .col = e.at.col});
      return;
  }
  // After an erase the local cursor stands where the caller's does.
  console.Locate(screen.Row(), screen.Col());
  console.ShowCursor(true);
}

// The way out with an answer: the line break after it unless the caller
// asked for none.
std::string Finish(std::string answer) {
  DoorSession& s = Session();
  if (s.skipInputNewline) {
    s.skipInputNewline = false;
  } else {
    NewLines(1);
  }
  s.lastPromptTimedOut = false;
  return answer;
}

}  // namespace

void KeyCodeOf(const std::string& key) {
  std::string k = key + std::string(2, '\0');
  Session().lastKeyCode = static_cast<int16_t>(static_cast<unsigned char>(k[0]) |
                                               (static_cast<unsigned char>(k[1]) << 8));
}

std::string PromptAndRead(const PromptOptions& o) {
  DoorSession& s = Session();
  Host& host = TheHost();
  host.console.ShowCursor(true);
  if (!s.lastPromptTimedOut) s.lastActivitySec = SecondsOfDay();
  // The per-prompt time-out counts from here; time in the sysop's chat or
  // shell moves it on, so that time is not the caller's.
  int32_t startSec = SecondsOfDay();
  LineEditor editor({.maxLength = o.maxLength,
                     .autoReturn = o.autoReturn,
                     .echo = o.echo,
                     .firstLineCol = TheCallerScreen().Col()});
  CallerSequence sequence;
  StatusRefresh status;
  PrintAt(
      o.prompt,
      {.fg = o.promptFg, .bg = o.promptBg, .row = o.promptRow, .col = o.promptCol, .markup = true});

  for (;;) {
    SuperviseTime(s.lastActivitySec);
    const int32_t now = SecondsOfDay();
    status.Pass(now);

    const RemoteRead remote = ReadRemote(sequence);
    const std::string local = host.keyboard->ReadKey();

    const EditResult edit = editor.Key(KeyOfPass(remote.key, local), TheCallerScreen().At());
    if (edit.typed) s.lastActivitySec = now;
    for (const EditEffect& e : edit.effects) Perform(e, o);
    if (edit.finished) return Finish(editor.Answer());

    if (!local.empty()) {
      s.lastActivitySec = now;
      KeyCodeOf(local);
      if (local == kEsc && s.chatActive) {
        s.lastPromptTimedOut = false;
        return kEsc;
      }
      const int32_t before = SecondsOfDay();
      ServeSysopKey(s.lastKeyCode);
      startSec = (startSec + SecondsSince(before, SecondsOfDay())) % 86400;
    }

    if (o.timeoutSeconds != 0 &&
        SecondsSince(startSec, SecondsOfDay()) > std::abs(o.timeoutSeconds)) {
      s.lastPromptTimedOut = true;
      return "-1";
    }

    // Nothing more to do this pass: sleep until input arrives or the next second.
    if (!remote.read && local.empty()) WaitForInput(MsToNextSecond());
  }
}

}  // namespace lotmara
