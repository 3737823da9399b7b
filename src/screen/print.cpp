#include "screen/print.h"

#include <string_view>

#include "records/session.h"
#include "screen/caller_screen.h"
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
    // With a one-byte esc a selection is 10 bytes, such as esc[1;37;40m, so index 2 holds the
    // attribute digit and index 12 the same digit of the second copy.
    out[12] = '5';
  } else {
    out = sel;
    if (blink) out[2] = '5';
  }
  out += text;
  return out;
}

std::string ApplyCase(std::string text, Case caseMode) {
  for (char& c : text) {
    if (caseMode == Case::kUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (caseMode == Case::kLower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Removes the first occurrence of c from text, up to twice.
void EraseMarkerPair(std::string& text, char c) {
  // The prefix pass may already have taken the opening marker, so finding only one left is normal.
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
  // The bound keeps the starting length while text shrinks, so the tests inside check against the
  // current size.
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

void PrintAt(std::string text, const PrintOptions& o) {
  const int fg = o.fg, bg = o.bg;
  DoorSession& s = Session();
  CallerScreen& screen = TheCallerScreen();
  ConsoleModel& console = TheHost().console;
  bool positioned = o.row != 0 || o.col != 0;
  screen.MoveTo(o.row != 0 ? o.row : screen.Row(), o.col != 0 ? o.col : screen.Col());

  text = ApplyCase(std::move(text), o.caseMode);
  std::string colourText = Selected(fg, bg, o.blink, text);
  std::string plainText = text;

  if (o.markup) {
    size_t star = text.find('*'), percent = text.find('%');
    if (star != std::string::npos || percent != std::string::npos) {
      size_t first = star < percent ? star : percent;
      plainText = StripMarkupPrefixes(plainText, static_cast<int>(first) + 1);
    }
    if (!s.markupSuppress) RenderSpans(colourText, plainText, fg, bg, o.blink);
  }

  const int plainLength = static_cast<int>(plainText.size());
  if (o.align == Align::kCentre && plainLength <= 80) {
    int room = 80 - plainLength;
    screen.MoveTo(screen.Row(), room <= 1 ? 1 : room / 2);
    positioned = true;
  }
  const Cursor at = screen.At();

  std::string output;
  if (s.ansiMode) {
    output = kEsc + "[" + std::to_string(at.row) + ";" + std::to_string(at.col) + "f" +
             (s.graphicsOn ? colourText : plainText) + kEsc + "[0m";
  } else {
    output = plainText;
  }

  if (s.localDisplay) {
    console.Locate(at.row, at.col);
    console.WriteMirrored(output);
  }
  // A plain caller's terminal is taken to a positioned text's place; text
  // that continues follows what came before, as it always has.
  std::string toCaller = !s.localMode && !s.ansiMode && positioned && !plainText.empty()
                             ? screen.PlainMoveTo(at) + output
                             : output;
  if (o.beep) toCaller += '\x07';
  SendToCaller(toCaller);

  screen.Advance(plainLength);
  if (o.newLine) NewLines(1);

  console.SetColour(15, 0);
  s.markupSuppress = false;
}

}  // namespace lotmara
