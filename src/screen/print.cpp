#include "screen/print.h"

#include <string_view>

#include "records/session.h"
#include "screen/output.h"
#include "system/host.h"

namespace lotmara {

namespace {

// ANSI colour digits for the PC colours 0-7 (blue is 4 in ANSI, red is 1).
constexpr char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// The markers, each with the colour of its span.
struct Marker {
  char ch;
  int colour;
};
constexpr Marker kMarkers[] = {{'@', 11}, {'^', 12}, {'|', 13}, {'{', 14},
                               {'}', 15}, {'~', 9},  {'`', 10}};

int MarkerColour(char c) {
  for (const Marker& m : kMarkers)
    if (m.ch == c) return m.colour;
  return -1;
}
bool IsMarker(char c) { return MarkerColour(c) >= 0; }
bool IsPrefix(char c) { return c == '*' || c == '%'; }
bool IsDoublePrefix(std::string_view s) { return s == "%*" || s == "*%"; }

// The selection for colour on bg followed by text, blinking when asked: a
// bright colour keeps its brightness in a first selection and blinks in a
// second, a dark one blinks in place of its attribute digit.
std::string Selected(int colour, int bg, bool blink, std::string_view text) {
  auto [fgPart, bgPart] = AnsiColourCodes(colour, bg);
  std::string sel = fgPart + bgPart;
  std::string out;
  if (blink && colour >= 8) {
    out = sel + sel;
    out[12] = '5';
  } else {
    out = sel;
    if (blink) out[2] = '5';
  }
  out += text;
  return out;
}

std::string ApplyCase(std::string text, int caseMode) {
  for (char& c : text) {
    if (caseMode == 1 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (caseMode == -1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Removes the first occurrence of c from text, up to twice.
void EraseMarkerPair(std::string& text, char c) {
  for (int i = 0; i < 2; ++i) {
    size_t at = text.find(c);
    if (at == std::string::npos) return;
    text.erase(at, 1);
  }
}

size_t FindMarker(const std::string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i)
    if (IsMarker(text[i])) return i;
  return std::string::npos;
}

// Replaces each marker pair of colourText by its span colouring, followed by
// the base colouring again, and drops the pair's markers from plainText.
void RenderSpans(std::string& colourText, std::string& plainText, int fg, int bg, bool blink) {
  const std::string& esc = kEsc;
  size_t from = 0;
  for (;;) {
    size_t o = FindMarker(colourText, from);
    if (o == std::string::npos) return;
    const char marker = colourText[o];
    size_t c = colourText.find(marker, o + 1);
    if (c == std::string::npos) {
      from = o + 1;  // an unpaired marker stays as it is
      continue;
    }
    EraseMarkerPair(plainText, marker);
    int colour = MarkerColour(marker);
    bool spanBlinks = false;
    size_t headLen = o;
    if (o >= 2 && IsDoublePrefix(std::string_view(colourText).substr(o - 2, 2))) {
      headLen = o - 2;
      spanBlinks = true;
      colour -= 8;
    } else if (o >= 1 && colourText[o - 1] == '*') {
      headLen = o - 1;
      colour -= 8;
    } else if (o >= 1 && colourText[o - 1] == '%') {
      headLen = o - 1;
      spanBlinks = true;
    }
    std::string span = Selected(colour, bg, spanBlinks, colourText.substr(o + 1, c - o - 1));
    std::string tail = Selected(fg, bg, blink, colourText.substr(c + 1));
    colourText = colourText.substr(0, headLen) + esc + "[0m" + span + esc + "[0m" + tail;
    from = o + 1;
  }
}

// What takes a plain caller's terminal from where it stands to (row, col):
// line breaks down to the row, then blanks on along it or backspaces back.
// Such a terminal cannot go up: a text for a row above starts a new line,
// which counts as that row from then on.
std::string PlainMoveTo(DoorSession& s, int row, int col) {
  std::string out;
  if (row < s.plainRow) s.plainRow = static_cast<int16_t>(row - 1);
  int atCol = s.plainCol;
  if (row > s.plainRow) {
    for (int r = s.plainRow; r < row; ++r) out += kCrLf;
    atCol = 1;
  }
  if (col > atCol) out.append(static_cast<size_t>(col - atCol), ' ');
  if (atCol > 80) atCol = 80;
  if (col < atCol) out.append(static_cast<size_t>(atCol - col), '\b');
  return out;
}

}  // namespace

std::pair<std::string, std::string> AnsiColourCodes(int fg, int bg) {
  const std::string& esc = kEsc;
  if (!Session().graphicsOn) return {esc + "[1;37;", "40m"};
  std::string fgPart = esc + "[1;37;";
  if (fg >= 0 && fg <= 15) {
    fgPart = esc + "[" + (fg >= 8 ? "1" : "0") + ";3" + kAnsiDigit[fg % 8] + ";";
  }
  std::string bgPart = "40m";
  if (bg >= 1 && bg <= 7) bgPart = std::string("4") + kAnsiDigit[bg] + "m";
  return {fgPart, bgPart};
}

std::string StripMarkupPrefixes(std::string text, int start) {
  const int length = static_cast<int>(text.size());
  for (int pos = start < 1 ? 1 : start; pos <= length; ++pos) {
    size_t i = static_cast<size_t>(pos - 1);
    if (i + 2 < text.size() && IsDoublePrefix(std::string_view(text).substr(i, 2)) &&
        IsMarker(text[i + 2])) {
      text.erase(i, 3);
    }
    if (i + 1 < text.size() && IsPrefix(text[i]) && IsMarker(text[i + 1])) text.erase(i, 2);
  }
  return text;
}

void PrintAt(std::string text, int fg, int bg, int blink, int beep, int row, int col,
             int newLine, int centre, int caseMode, int markup) {
  DoorSession& s = Session();
  ConsoleModel& console = TheHost().console;
  if (row != 0) s.cursorRow = static_cast<int16_t>(row);
  if (col != 0) s.cursorCol = static_cast<int16_t>(col);
  bool positioned = row != 0 || col != 0;

  text = ApplyCase(std::move(text), caseMode);
  std::string colourText = Selected(fg, bg, blink != 0, text);
  std::string plainText = text;

  if (markup != 0) {
    size_t star = text.find('*'), percent = text.find('%');
    if (star != std::string::npos || percent != std::string::npos) {
      size_t first = star < percent ? star : percent;
      plainText = StripMarkupPrefixes(plainText, static_cast<int>(first) + 1);
    }
    if (!s.markupSuppress) RenderSpans(colourText, plainText, fg, bg, blink != 0);
  }

  if (s.cursorRow < 1) s.cursorRow = 1;
  if (s.cursorRow > 23) s.cursorRow = 23;
  if (s.cursorCol < 1) s.cursorCol = 1;
  if (s.cursorCol > 80) s.cursorCol = 80;

  const int plainLength = static_cast<int>(plainText.size());
  if (centre == 1 && plainLength <= 80) {
    int room = 80 - plainLength;
    s.cursorCol = static_cast<int16_t>(room <= 1 ? 1 : room / 2);
    positioned = true;
  }

  std::string output;
  if (s.ansiMode) {
    output = s.esc + "[" + std::to_string(s.cursorRow) + ";" + std::to_string(s.cursorCol) +
             "f" + (s.graphicsOn ? colourText : plainText) + s.esc + "[0m";
  } else {
    output = plainText;
  }

  if (s.localDisplay) {
    console.Locate(s.cursorRow, s.cursorCol);
    console.WriteMirrored(output);
  }
  // A plain caller's terminal is taken to a positioned text's place; text
  // that continues follows what came before, as it always has.
  std::string toCaller = !s.localMode && !s.ansiMode && positioned && !plainText.empty()
                             ? PlainMoveTo(s, s.cursorRow, s.cursorCol) + output
                             : output;
  if (beep != 0) toCaller += '\x07';
  SendToCaller(toCaller);

  int newCol = s.cursorCol + plainLength;
  s.cursorCol = static_cast<int16_t>(newCol > 80 ? 80 : newCol);
  if (newLine != 0) NewLines(1);

  console.SetColour(15, 0);
  s.markupSuppress = false;
}

}  // namespace lotmara
