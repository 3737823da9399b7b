// Local key decoding: what ncurses delivers, as the PC key strings the door expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace lotmara {

// One input from ncurses' wget_wch: a function-key code (KEY_UP, KEY_F(3),
// ...) or a character (Unicode).
struct CursesInput {
  bool functionKey = false;
  uint32_t code = 0;
  bool operator==(const CursesInput&) const = default;
};

// The answer of the decoder for the inputs at the front of a queue. Complete:
// `key` (empty when the inputs mean no key the door knows, such as a
// character outside code page 437) from the first `used` inputs. Partial: the
// front may start a longer key (Esc before an Alt letter); call again when
// more input came or, with `inputEnded`, when none is coming.
struct KeyDecode {
  enum class Status { kComplete, kPartial } status;
  std::string key;
  size_t used = 0;
};

// Decodes the front of `pending`. `eraseChar` is the terminal's erase
// character (its VERASE), which gives Backspace like ^H and DEL do.
KeyDecode DecodeKey(std::span<const CursesInput> pending, int eraseChar, bool inputEnded);

}  // namespace lotmara
