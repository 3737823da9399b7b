#include "door/prompt.h"

#include <cstdlib>
#include <vector>

#include "records/session.h"
#include "door/supervise.h"
#include "door/sysop.h"
#include "screen/output.h"
#include "screen/print.h"
#include "screen/status.h"
#include "screen/video.h"
#include "system/host.h"
#include "system/serial.h"

namespace lotmara {

namespace {

constexpr size_t kMaxWrappedRows = 20;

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

// Where the blanks of the answer's current row are, so that a word wrap finds
// the last one without scanning the row.
void FindBlanks(const std::string& text, std::vector<size_t>& blanks) {
  blanks.clear();
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == ' ') blanks.push_back(i);
}

// Where the cell before the tracked cursor is, when the local screen does not
// say it (the local display is off).
void StepBack(DoorSession& s) {
  if (s.cursorCol > 1) {
    --s.cursorCol;
  } else if (s.cursorRow > 1) {
    --s.cursorRow;
    s.cursorCol = 80;
  }
}

}  // namespace

void KeyCodeOf(const std::string& key) {
  std::string k = key + std::string(2, '\0');
  Session().lastKeyCode = static_cast<int16_t>(static_cast<unsigned char>(k[0]) |
                                               (static_cast<unsigned char>(k[1]) << 8));
}

std::string PromptAndRead(int maxLength, int32_t timeoutSeconds, int echoFg, int echoBg,
                   int autoReturn, const std::string& prompt, int promptFg, int promptBg,
                   int promptRow, int promptCol, int echo) {
  DoorSession& s = Session();
  Host& host = TheHost();
  host.console.ShowCursor(true);
  std::string answer;  // the row being typed; the rows wrapped before it are in wrapped
  if (!s.lastPromptTimedOut) s.lastActivitySec = SecondsOfDay();
  // The per-prompt time-out counts from here; time in the sysop's chat or
  // shell moves it on, so that time is not the caller's.
  int32_t startSec = SecondsOfDay();
  std::vector<std::string> wrapped;
  int wrappedLength = 0;
  std::vector<size_t> blanks;  // positions of the blanks in answer
  // The answer's row has no blank and its last character stands in column
  // 80: it cannot wrap, so it takes no more until a Backspace.
  bool rowFull = false;
  CallerSequence sequence;
  const int firstLineCol = s.cursorCol;
  PrintAt(prompt, promptFg, promptBg, 0, 0, promptRow, promptCol, 0, 0, 0, 1);
  bool refreshedThisSecond = false;

  for (;;) {
    SuperviseTime(s.lastActivitySec);
    const int32_t now = SecondsOfDay();
    if (now % 30 == 0) {
      if (!refreshedThisSecond) {
        DrawStatusLine();
        refreshedThisSecond = true;
      }
    } else {
      refreshedThisSecond = false;
    }

    std::string r, k;
    bool remoteRead = false;
    if (!s.localMode) {
      if (SerialCarrierLost()) CarrierLost();
      if (SerialCharWaiting()) {
        remoteRead = true;
        const int c = SerialReadChar();
        // A NUL from the line carries nothing (the BIOS read gives 0 for none).
        if (c > 0 && !(s.useFossil && c == '*') &&
            !sequence.Consume(static_cast<unsigned char>(c), host.clock->MonotonicMs()))
          r = std::string(1, static_cast<char>(c));
      }
      if (!r.empty()) KeyCodeOf(r);
    }
    k = host.keyboard->ReadKey();

    bool done = false;
    if (Erase(r) || Erase(k)) {
      if (!answer.empty()) {
        // Silent input showed nothing, so nothing is erased on either screen.
        if (echo == 1 && rowFull) {
          // The last character stands in column 80, where a terminal holds its
          // cursor until the next character wraps it; a Backspace from there
          // would leave column 80 as it was, so the cell is blanked in place.
          if (s.localDisplay) host.console.Put(s.cursorRow, 80, ' ', host.console.Attribute());
          if (s.ansiMode) {
            const std::string at = s.esc + "[" + std::to_string(s.cursorRow) + ";80f";
            SendToCaller(at + " " + at);
          } else {
            SendToCaller("\b \b");
          }
        } else if (echo == 1) {
          if (s.localDisplay) {
            int row = 0, col = 0;
            LocalBackspace(row, col);
            s.cursorRow = static_cast<int16_t>(row);
            s.cursorCol = static_cast<int16_t>(col);
          } else {
            StepBack(s);
          }
          SendToCaller("\b \b");
        }
        if (!blanks.empty() && blanks.back() == answer.size() - 1) blanks.pop_back();
        answer.pop_back();
        rowFull = false;
        host.console.Locate(s.cursorRow, s.cursorCol);
        host.console.ShowCursor(true);
      }
      if (answer.empty() && !wrapped.empty()) {
        answer = wrapped.back();
        FindBlanks(answer, blanks);
        const int len = static_cast<int>(answer.size());
        s.cursorCol = static_cast<int16_t>(wrapped.size() == 1 ? len + firstLineCol : len + 1);
        --s.cursorRow;
        PrintAt("", 15, 0, 0, 0, s.cursorRow, s.cursorCol, 0, 0, 0, 0);
        wrapped.pop_back();
        wrappedLength = 0;
        for (const auto& w : wrapped) wrappedLength += static_cast<int>(w.size());
      }
    } else if (r == "\r" || k == "\r") {
      done = true;
    } else if (Printable(k) || Printable(r)) {
      // The local key wins when both arrive in one pass; the remote one is lost.
      const std::string key = Printable(k) ? k : r;
      if (static_cast<unsigned char>(key[0]) < 127) {
        s.lastActivitySec = now;
        s.markupSuppress = true;
        const int held = static_cast<int>(answer.size()) + wrappedLength;
        const bool atLimit = maxLength > 0 && held >= maxLength && autoReturn == 0;
        const bool outOfRows = wrapped.size() >= kMaxWrappedRows && s.cursorCol >= 79;
        if (atLimit || outOfRows || rowFull) {
          PrintAt("", 15, 0, 0, 1, 0, 0, 0, 0, 0, 0);  // only a beep to the caller
        } else {
          const bool atLastColumn = s.cursorCol >= 80;
          if (echo == 1) PrintAt(key, echoFg, echoBg, 0, 0, 0, 0, 0, 0, 0, 0);
          s.markupSuppress = false;
          if (key == " ") blanks.push_back(answer.size());
          answer += key;
          // Silent input does not move the cursor and never wraps.
          if (echo == 1 && s.cursorCol >= 80) {
            if (!blanks.empty()) {
              const size_t p = blanks.back();
              const int keep = static_cast<int>(p) + 1;  // the blank stays with its row
              std::string tail = answer.substr(p + 1);
              wrapped.push_back(answer.substr(0, p + 1));
              wrappedLength += keep;
              s.cursorCol = static_cast<int16_t>(s.cursorCol - static_cast<int>(answer.size()) + keep);
              s.markupSuppress = true;
              PrintAt(std::string(tail.size(), ' '), echoFg, echoBg, 0, 0, s.cursorRow, s.cursorCol, 1, 0, 0, 0);
              s.markupSuppress = true;
              PrintAt(tail, echoFg, echoBg, 0, 0, s.cursorRow, s.cursorCol, 0, 0, 0, 0);
              answer = tail;
              blanks.clear();  // the tail follows the last blank
            } else if (atLastColumn) {
              rowFull = true;
            }
          }
          const int total = static_cast<int>(answer.size()) + wrappedLength;
          if (maxLength > 0 && total >= maxLength && autoReturn == 1) done = true;
        }
        s.markupSuppress = false;
      }
    }

    if (done) {
      if (s.skipInputNewline) {
        s.skipInputNewline = false;
      } else {
        NewLines(1);
      }
      std::string whole;
      for (const auto& w : wrapped) whole += w;
      s.lastPromptTimedOut = false;
      return whole + answer;
    }

    if (!k.empty()) {
      s.lastActivitySec = now;
      KeyCodeOf(k);
      if (k == "\x1b" && s.chatActive) {
        s.lastPromptTimedOut = false;
        return s.esc;
      }
      const int32_t before = SecondsOfDay();
      ServeSysopKey(s.lastKeyCode);
      startSec = (startSec + SecondsSince(before, SecondsOfDay())) % 86400;
    }

    if (timeoutSeconds != 0 && SecondsSince(startSec, SecondsOfDay()) > std::abs(timeoutSeconds)) {
      s.lastPromptTimedOut = true;
      return "-1";
    }

    // Nothing more to do this pass: sleep until input arrives or the next second.
    if (!remoteRead && k.empty()) WaitForInput(MsToNextSecond());
  }
}

}  // namespace lotmara
