#include "door/prompt.h"

#include <cstdlib>
#include <vector>

#include "door/session.h"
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

bool Printable(const std::string& key) {
  return !key.empty() && static_cast<unsigned char>(key[0]) >= 32;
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

void PromptAndRead(int maxLength, int32_t timeoutSeconds, int echoFg, int echoBg,
                   int autoReturn, const std::string& prompt, int promptFg, int promptBg,
                   int promptRow, int promptCol, int echo) {
  DoorSession& s = Session();
  Host& host = TheHost();
  host.console.ShowCursor(true);
  s.inputLine.clear();
  if (s.lastPromptTimedOut == 0) s.lastActivitySec = SecondsOfDay();
  const int32_t startSec = SecondsOfDay();
  std::vector<std::string> wrapped;
  int wrappedLength = 0;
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
    if (s.localMode == 0) {
      if (SerialCarrierLost()) CarrierLost();
      if (SerialCharWaiting()) {
        int c = SerialReadChar();
        // A NUL from the line carries nothing (the BIOS read gives 0 for none).
        if (c != 0 && !(s.useFossil == 1 && c == '*')) r = std::string(1, static_cast<char>(c));
      }
      if (!r.empty()) KeyCodeOf(r);
    }
    k = host.keyboard->ReadKey();

    bool done = false;
    if (r == "\b" || k == "\b") {
      if (!s.inputLine.empty()) {
        if (s.localDisplay == -1) {
          int row = 0, col = 0;
          LocalBackspace(row, col);
          s.cursorRow = static_cast<int16_t>(row);
          s.cursorCol = static_cast<int16_t>(col);
        } else {
          StepBack(s);
        }
        SendToCaller("\b \b");
        s.inputLine.pop_back();
        host.console.Locate(s.cursorRow, s.cursorCol);
        host.console.ShowCursor(true);
      }
      if (s.inputLine.empty() && !wrapped.empty()) {
        s.inputLine = wrapped.back();
        const int len = static_cast<int>(s.inputLine.size());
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
      if (static_cast<unsigned char>(key[0]) <= 127) {
        s.lastActivitySec = now;
        s.markupSuppress = 1;
        const int held = static_cast<int>(s.inputLine.size()) + wrappedLength;
        const bool atLimit = maxLength > 0 && held == maxLength && autoReturn == 0;
        const bool outOfRows = wrapped.size() >= kMaxWrappedRows && s.cursorCol >= 79;
        if (atLimit || outOfRows) {
          PrintAt("", 15, 0, 0, 1, 0, 0, 0, 0, 0, 0);  // only a beep to the caller
        } else {
          if (echo == 1) PrintAt(key, echoFg, echoBg, 0, 0, 0, 0, 0, 0, 0, 0);
          s.markupSuppress = 0;
          s.inputLine += key;
          if (s.cursorCol >= 80) {
            const auto p = s.inputLine.rfind(' ');
            if (p != std::string::npos) {
              const int keep = static_cast<int>(p) + 1;  // the blank stays with its row
              std::string tail = s.inputLine.substr(keep);
              wrapped.push_back(s.inputLine.substr(0, keep));
              wrappedLength += keep;
              s.cursorCol = static_cast<int16_t>(s.cursorCol - static_cast<int>(s.inputLine.size()) + keep);
              s.markupSuppress = 1;
              PrintAt(std::string(tail.size(), ' '), echoFg, echoBg, 0, 0, s.cursorRow, s.cursorCol, 1, 0, 0, 0);
              s.markupSuppress = 1;
              PrintAt(tail, echoFg, echoBg, 0, 0, s.cursorRow, s.cursorCol, 0, 0, 0, 0);
              s.inputLine = tail;
            }
          }
          const int total = static_cast<int>(s.inputLine.size()) + wrappedLength;
          if (maxLength > 0 && total >= maxLength && autoReturn == 1) done = true;
        }
        s.markupSuppress = 0;
      }
    }

    if (done) {
      if (s.skipInputNewline == 1) {
        s.skipInputNewline = 0;
      } else {
        NewLines(1);
      }
      std::string whole;
      for (const auto& w : wrapped) whole += w;
      s.inputLine = whole + s.inputLine;
      s.lastPromptTimedOut = 0;
      return;
    }

    if (!k.empty()) {
      s.lastActivitySec = now;
      KeyCodeOf(k);
      if (k == "\x1b" && s.chatActive == 1) {
        s.inputLine = s.esc;
        s.lastPromptTimedOut = 0;
        return;
      }
      ServeSysopKey(s.lastKeyCode);
    }

    if (timeoutSeconds != 0 && SecondsSince(startSec, SecondsOfDay()) > std::abs(timeoutSeconds)) {
      s.inputLine = "-1";
      s.lastPromptTimedOut = 1;
      return;
    }

    // Nothing more to do this pass: sleep until input arrives or the next second.
    if (r.empty() && k.empty()) WaitForInput(MsToNextSecond());
  }
}

}  // namespace lotmara
