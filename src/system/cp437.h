// Code page 437, the PC character set, to and from Unicode and UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lotmara {

// The glyph the PC screen shows for a byte: the symbols for 1-31 and 127
// (smileys, card suits, arrows, the house), a blank for 0.
char32_t Cp437ToUnicode(uint8_t byte);

// The byte that shows a character, or -1 when code page 437 has none. ASCII
// (controls included) is itself; the PC symbols give 1-31 and 127.
int UnicodeToCp437(char32_t ch);

// A UTF-8 decoder takes bytes and answers complete, partial (a valid start,
// more bytes needed) or invalid (not UTF-8: skip `length` bytes).
struct Utf8Char {
  enum class Status { kComplete, kPartial, kInvalid } status;
  char32_t ch = 0;     // when complete
  size_t length = 0;   // bytes used when complete, bytes to skip when invalid
};
Utf8Char DecodeUtf8(std::string_view bytes);

// Appends the UTF-8 form of ch (a surrogate or a value past U+10FFFF gives U+FFFD).
void AppendUtf8(std::string& out, char32_t ch);

// A PC text as UTF-8, each byte as the screen shows it.
std::string Cp437ToUtf8(std::string_view pc);

// A UTF-8 text as PC bytes: a character without a byte, and each invalid
// or unfinished sequence, becomes `missing`.
std::string Utf8ToCp437(std::string_view utf8, char missing = '?');

}  // namespace lotmara
