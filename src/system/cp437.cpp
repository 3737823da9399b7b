#include "system/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lotmara {

namespace {

// The glyph of every byte as the PC screen draws it (IBM code page 437 with
// the symbols its font has for the control codes), one line per eight bytes.
// Byte 0 is drawn blank.
constexpr std::array<char32_t, 256> kGlyphs = {
    /* 0x00 */ U' ',  U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•',
    /* 0x08 */ U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    /* 0x10 */ U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨',
    /* 0x18 */ U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    /* 0x20 */ U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'',
    /* 0x28 */ U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    /* 0x30 */ U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7',
    /* 0x38 */ U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    /* 0x40 */ U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G',
    /* 0x48 */ U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    /* 0x50 */ U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W',
    /* 0x58 */ U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    /* 0x60 */ U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g',
    /* 0x68 */ U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    /* 0x70 */ U'p', U'q', U'r', U's', U't', U'u', U'v', U'w',
    /* 0x78 */ U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    /* 0x80 */ U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç',
    /* 0x88 */ U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
    /* 0x90 */ U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù',
    /* 0x98 */ U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
    /* 0xA0 */ U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º',
    /* 0xA8 */ U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    /* 0xB0 */ U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖',
    /* 0xB8 */ U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    /* 0xC0 */ U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟',
    /* 0xC8 */ U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    /* 0xD0 */ U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫',
    /* 0xD8 */ U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    /* 0xE0 */ U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ',
    /* 0xE8 */ U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    /* 0xF0 */ U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈',
    /* 0xF8 */ U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',  // no-break space
};

// Characters that look like a PC glyph under another code point: the Greek
// letters the PC font shares with Latin and mathematical signs.
struct Alias {
  char32_t ch;
  uint8_t byte;
};
constexpr Alias kAliases[] = {
    {U'β', 0xE1},  // beta drawn as sharp s
    {U'μ', 0xE6},  // Greek mu drawn as micro sign
    {U'Ω', 0xEA},  // ohm sign drawn as omega
    {U'∅', 0xED},  // empty set drawn as phi
    {U'ϕ', 0xED},
    {U'∈', 0xEE},  // element-of drawn as epsilon
    {U'∑', 0xE4},  // n-ary sum drawn as sigma
};

// Non-ASCII glyphs sorted by code point, for the reverse look-up.
using Reverse = std::array<std::pair<char32_t, uint8_t>, 256 - 95 + std::size(kAliases)>;
Reverse BuildReverse() {
  Reverse r{};
  size_t n = 0;
  for (int b = 0; b < 256; ++b)
    if (b < 0x20 || b > 0x7E) r[n++] = {kGlyphs[b], static_cast<uint8_t>(b)};
  for (const Alias& a : kAliases) r[n++] = {a.ch, a.byte};
  std::sort(r.begin(), r.end());
  return r;
}

constexpr char32_t kReplacement = U'\uFFFD';

}  // namespace

char32_t Cp437ToUnicode(uint8_t byte) { return kGlyphs[byte]; }

int UnicodeToCp437(char32_t ch) {
  if (ch < 0x80) return static_cast<int>(ch);
  static const Reverse reverse = BuildReverse();
  auto it = std::lower_bound(reverse.begin(), reverse.end(), std::pair<char32_t, uint8_t>{ch, 0});
  return it != reverse.end() && it->first == ch ? it->second : -1;
}

Utf8Char DecodeUtf8(std::string_view bytes) {
  using S = Utf8Char::Status;
  if (bytes.empty()) return {S::kPartial, 0, 0};
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return {S::kComplete, b0, 1};
  size_t need;
  char32_t ch, min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2, ch = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3, ch = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4, ch = b0 & 0x07, min = 0x10000;
  } else {
    return {S::kInvalid, 0, 1};  // a continuation byte, an overlong lead or past U+10FFFF
  }
  for (size_t i = 1; i < need; ++i) {
    if (i >= bytes.size()) return {S::kPartial, 0, 0};
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((b & 0xC0) != 0x80) return {S::kInvalid, 0, i};
    ch = (ch << 6) | (b & 0x3F);
    // Reject overlong forms, surrogates and values past U+10FFFF as soon as
    // the second byte shows them, so the bad sequence is skipped whole.
    if (i == 1) {
      char32_t top = ch << (6 * (need - 2));
      if (top + ((1u << (6 * (need - 2))) - 1) < min || (top >= 0xD800 && top <= 0xDFFF) ||
          top > 0x10FFFF)
        return {S::kInvalid, 0, 1};
    }
  }
  return {S::kComplete, ch, need};
}

void AppendUtf8(std::string& out, char32_t ch) {
  if ((ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF) ch = kReplacement;
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

std::string Cp437ToUtf8(std::string_view pc) {
  std::string out;
  for (unsigned char b : pc) AppendUtf8(out, Cp437ToUnicode(b));
  return out;
}

std::string Utf8ToCp437(std::string_view utf8, char missing) {
  std::string out;
  while (!utf8.empty()) {
    Utf8Char c = DecodeUtf8(utf8);
    if (c.status == Utf8Char::Status::kPartial) {
      out += missing;  // the text ends inside a character
      break;
    }
    if (c.status == Utf8Char::Status::kInvalid) {
      out += missing;
    } else {
      int b = UnicodeToCp437(c.ch);
      out += b < 0 ? missing : static_cast<char>(b);
    }
    utf8.remove_prefix(c.length);
  }
  return out;
}

}  // namespace lotmara
