#include "system/keys.h"

#define NCURSES_NOMACROS
#include <curses.h>

#include "system/cp437.h"

namespace lotmara {

namespace {

// An extended key of the PC keyboard: code 0 followed by the scan code.
std::string Extended(uint8_t scan) { return std::string(1, '\0') + static_cast<char>(scan); }

// ncurses function keys and the PC scan codes they stand for.
struct FunctionKeyRow {
  const char* name;
  int curses;
  uint8_t scan;
};
const FunctionKeyRow kFunctionKeys[] = {
    {.name = "Up", .curses = KEY_UP, .scan = 0x48},
    {.name = "Down", .curses = KEY_DOWN, .scan = 0x50},
    {.name = "Left", .curses = KEY_LEFT, .scan = 0x4B},
    {.name = "Right", .curses = KEY_RIGHT, .scan = 0x4D},
    {.name = "Home", .curses = KEY_HOME, .scan = 0x47},
    {.name = "End", .curses = KEY_END, .scan = 0x4F},
    {.name = "PgUp", .curses = KEY_PPAGE, .scan = 0x49},
    {.name = "PgDn", .curses = KEY_NPAGE, .scan = 0x51},
    {.name = "Ins", .curses = KEY_IC, .scan = 0x52},
    {.name = "Del", .curses = KEY_DC, .scan = 0x53},
    {.name = "F1", .curses = KEY_F(1), .scan = 0x3B},
    {.name = "F2", .curses = KEY_F(2), .scan = 0x3C},
    {.name = "F3", .curses = KEY_F(3), .scan = 0x3D},
    {.name = "F4", .curses = KEY_F(4), .scan = 0x3E},
    {.name = "F5", .curses = KEY_F(5), .scan = 0x3F},
    {.name = "F6", .curses = KEY_F(6), .scan = 0x40},
    {.name = "F7", .curses = KEY_F(7), .scan = 0x41},
    {.name = "F8", .curses = KEY_F(8), .scan = 0x42},
    {.name = "F9", .curses = KEY_F(9), .scan = 0x43},
    {.name = "F10", .curses = KEY_F(10), .scan = 0x44},
    // Some terminals send these for the keypad's Home and End.
    {.name = "Home (keypad)", .curses = KEY_A1, .scan = 0x47},
    {.name = "End (keypad)", .curses = KEY_C1, .scan = 0x4F},
};

// Alt with a letter: the scan code of the letter's key, A to Z.
constexpr uint8_t kAltLetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // A-M
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // N-Z
};

constexpr uint32_t kEsc = 0x1B;

// The letter of an Alt-letter pair, or -1.
int AltLetter(const CursesInput& in) {
  if (in.functionKey) return -1;
  if (in.code >= 'a' && in.code <= 'z') return static_cast<int>(in.code - 'a');
  if (in.code >= 'A' && in.code <= 'Z') return static_cast<int>(in.code - 'A');
  return -1;
}

// One input on its own.
std::string DecodeSingle(const CursesInput& in, int eraseChar) {
  if (in.functionKey) {
    if (in.code == static_cast<uint32_t>(KEY_ENTER)) return "\r";
    if (in.code == static_cast<uint32_t>(KEY_BACKSPACE)) return "\b";
    for (const FunctionKeyRow& row : kFunctionKeys)
      if (in.code == static_cast<uint32_t>(row.curses)) return Extended(row.scan);
    return "";
  }
  const uint32_t c = in.code;
  if (c == '\r' || c == '\n') return "\r";
  if (c == '\b' || c == 0x7F || (eraseChar > 0 && c == static_cast<uint32_t>(eraseChar)))
    return "\b";
  if (c == kEsc) return "\x1b";
  if (c >= 0x20 && c <= 0x7E) return std::string(1, static_cast<char>(c));
  // Above ASCII only the PC's own characters (0x80-0xFF) pass: a symbol
  // that code page 437 draws for a control code would arrive as that code.
  int pc = c >= 0x80 ? UnicodeToCp437(c) : -1;
  if (pc >= 0x80) return std::string(1, static_cast<char>(pc));
  return "";
}

}  // namespace

KeyDecode DecodeKey(std::span<const CursesInput> pending, int eraseChar, bool inputEnded) {
  using S = KeyDecode::Status;
  if (pending.empty()) return {S::kPartial, "", 0};
  const CursesInput& first = pending[0];
  if (!first.functionKey && first.code == kEsc) {
    if (pending.size() == 1) {
      if (!inputEnded) return {S::kPartial, "", 0};
      return {S::kComplete, "\x1b", 1};
    }
    // Alt arrives as Esc followed at once by the letter.
    if (int letter = AltLetter(pending[1]); letter >= 0)
      return {S::kComplete, Extended(kAltLetterScan[letter]), 2};
  }
  return {S::kComplete, DecodeSingle(first, eraseChar), 1};
}

}  // namespace lotmara
