// The libvterm-backed screen reader of the end-to-end tests.
#include "vterm_screen.h"

#include <vterm.h>


namespace lotmara::testing {
namespace {

// Code page 437, bytes 128-255.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Picks the sequence length by the size of c: U+2554 falls under 0x10000 and becomes E2 95 94.
// Surrogates and values past U+10FFFF are not filtered out here.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string ToUtf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) AppendUtf8(out, c);
  return out;
}

// Decodes UTF-8 leniently: a malformed byte stands for itself.
std::u32string FromUtf8(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's range gives the number of bytes that follow. A lone continuation byte (80 to
    // BF) gets 0 and so is kept as its own value.
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    // The mask strips the length bits from the lead byte: 0x1F for one following byte, 0x0F for
    // two, 0x07 for three.
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    // A sequence cut off by the end of the text keeps just its lead byte, so the loop below never
    // reads past the end.
    if (extra > 0 && i + extra >= text.size()) {
      extra = 0;
      c = b;
    }
    for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out += c;
    i += 1 + extra;
  }
  return out;
}

// ANSI palette order (red first) to PC order (blue first): bits 0 and 2 swap.
int AnsiToPc(int index) {
  // Indexes of 16 and above have no PC counterpart and pass through as they are.
  if (index < 0 || index > 15) return index;
  // Bits 1 (green) and 3 (bright) stay in place: 1 (red) becomes 4, and 9 (bright red) becomes 12.
  return (index & 0b1010) | ((index & 1) << 2) | ((index >> 2) & 1);
}

std::string Label(int row) { return (row < 10 ? " " : "") + std::to_string(row) + " |"; }

// libvterm calls this with user pointing at the screen's replies_. It appends, because one answer
// may come in several pieces.
void CollectReply(const char* bytes, size_t len, void* user) {
  static_cast<std::string*>(user)->append(bytes, len);
}

}  // namespace

// Bytes below 128 stay as they are, control codes included, so escape sequences still work after
// Feed converts a code page 437 stream.
char32_t Cp437Glyph(unsigned char byte) { return byte < 128 ? byte : kCp437High[byte - 128]; }

VtermScreen::VtermScreen(int rows, int cols, Charset charset)
    : rows_(rows), cols_(cols), charset_(charset) {
  vt_ = vterm_new(rows, cols);
  // UTF-8 is on for both charsets, since Feed turns code page 437 into UTF-8 before libvterm sees
  // it.
  vterm_set_utf8(vt_, 1);
  state_ = vterm_obtain_state(vt_);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
  // Bold on palette colours 0 to 7 is then stored as 8 to 15, which is how PcColour comes to
  // report the bright form.
  vterm_state_set_bold_highbright(state_, 1);
  // libvterm keeps the address of replies_, so this object must stay where it is; the deleted copy
  // operations ensure that.
  vterm_output_set_callback(vt_, &CollectReply, &replies_);
}

// The state and screen belong to vt_ and are freed with it.
VtermScreen::~VtermScreen() { vterm_free(vt_); }

// Bytes may be split anywhere between calls: code page 437 converts byte by byte, and libvterm
// keeps its parser state for an unfinished sequence.
void VtermScreen::Feed(std::string_view bytes) {
  if (charset_ == Charset::kCp437) {
    std::string utf8;
    utf8.reserve(bytes.size());
    for (char b : bytes) AppendUtf8(utf8, Cp437Glyph(static_cast<unsigned char>(b)));
    vterm_input_write(vt_, utf8.data(), utf8.size());
  } else {
    vterm_input_write(vt_, bytes.data(), bytes.size());
  }
  vterm_screen_flush_damage(screen_);
}

// Empties the buffer as it returns it, so each answer is handed over once.
std::string VtermScreen::TakeReplies() { return std::exchange(replies_, {}); }

int VtermScreen::PcColour(const void* vtermColour, bool foreground) const {
  VTermColor c = *static_cast<const VTermColor*>(vtermColour);
  // Defaults are tested first because a default colour also carries an ordinary colour value,
  // which would otherwise be reported instead of 7 or 0.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) {
    return foreground ? 7 : 0;
  }
  if (VTERM_COLOR_IS_INDEXED(&c)) return AnsiToPc(c.indexed.idx);
  for (int i = 0; i < 16; ++i) {  // a direct colour: find it in the palette
    VTermColor p;
    vterm_state_get_palette_color(state_, i, &p);
    // Converted so that the rgb fields compared below are valid even for an entry held as an
    // index.
    vterm_state_convert_color_to_rgb(state_, &p);
    if (p.rgb.red == c.rgb.red && p.rgb.green == c.rgb.green && p.rgb.blue == c.rgb.blue) {
      return AnsiToPc(i);
    }
  }
  // A direct colour that matches none of the 16 entries; Dump shows it as '?'.
  return -1;
}

ScreenCell VtermScreen::Cell(int row, int col) const {
  ScreenCell out;
  // Positions off the screen read as a blank in 7 on 0, so Text may run past the right edge and
  // gets spaces there.
  if (row < 1 || row > rows_ || col < 1 || col > cols_) return out;
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
  uint32_t c = cell.chars[0];
  // 0 is an empty cell and 0xFFFFFFFF the right half of a double-width character. Both become a
  // space, so every cell yields exactly one code point and an offset in RowCells is always the
  // column minus 1.
  out.ch = (c == 0 || c == 0xFFFFFFFFu) ? U' ' : static_cast<char32_t>(c);
  out.fg = PcColour(&cell.fg, true);
  out.bg = PcColour(&cell.bg, false);
  out.bold = cell.attrs.bold;
  out.blink = cell.attrs.blink;
  out.reverse = cell.attrs.reverse;
  return out;
}

std::u32string VtermScreen::RowCells(int row) const {
  std::u32string out;
  for (int col = 1; col <= cols_; ++col) out += Cell(row, col).ch;
  return out;
}

std::string VtermScreen::RowText(int row, bool trim) const {
  std::u32string cells = RowCells(row);
  if (trim) {
    size_t end = cells.find_last_not_of(U' ');
    cells.resize(end == std::u32string::npos ? 0 : end + 1);
  }
  return ToUtf8(cells);
}

std::string VtermScreen::Text(int row, int col, int n) const {
  std::u32string out;
  for (int i = 0; i < n; ++i) out += Cell(row, col + i).ch;
  return ToUtf8(out);
}

int VtermScreen::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return pos.row + 1;
}

int VtermScreen::CursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return pos.col + 1;
}

std::optional<std::pair<int, int>> VtermScreen::Find(std::string_view text) const {
  // The search runs on code points, not bytes: in a row starting "║ A", the A is found at offset
  // 2, column 3, though it is the fifth byte in UTF-8.
  std::u32string wanted = FromUtf8(text);
  for (int row = 1; row <= rows_; ++row) {
    // Each row is searched alone, so text that wraps onto the next row is not found. The topmost
    // match wins, and empty text matches at 1,1.
    size_t at = RowCells(row).find(wanted);
    if (at != std::u32string::npos) return std::pair{row, static_cast<int>(at) + 1};
  }
  return std::nullopt;
}

std::string VtermScreen::Dump() const {
  static constexpr char kHex[] = "0123456789abcdef";
  auto layer = [&](const char* name, auto digit) {
    std::string out = std::string(name) + ":\n";
    for (int row = 1; row <= rows_; ++row) {
      out += Label(row);
      for (int col = 1; col <= cols_; ++col) out += digit(Cell(row, col));
      out += "|\n";
    }
    return out;
  };
  std::string out = "text (cursor at " + std::to_string(CursorRow()) + "," +
                    std::to_string(CursorCol()) + "):\n";
  for (int row = 1; row <= rows_; ++row) {
    out += Label(row) + RowText(row) + "|\n";
  }
  // Palette indexes above 15 and the -1 of an unmatched colour do not fit one hex digit and show
  // as '?'.
  auto hex = [](int v) { return v >= 0 && v < 16 ? kHex[v] : '?'; };
  out += layer("foreground", [&](const ScreenCell& c) { return hex(c.fg); });
  out += layer("background", [&](const ScreenCell& c) { return hex(c.bg); });
  // One character per cell, so a cell with several flags shows only the first of blink, reverse
  // and bold.
  out += layer("flags (B blink, R reverse, b bold)", [](const ScreenCell& c) {
    return c.blink ? 'B' : c.reverse ? 'R' : c.bold ? 'b' : '.';
  });
  return out;
}

}  // namespace lotmara::testing
