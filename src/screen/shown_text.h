// Text from outside the door made safe to show: no byte of it can act as a
// control on the caller's terminal or the local console.
#pragma once

#include <string>

namespace lotmara {

// What a control byte (0-31 and 127) is shown as.
inline constexpr char kControlStandIn = '?';

// text with every control byte replaced by the stand-in; the characters of
// code page 437 from 128 up are kept.
inline std::string ShownText(std::string text) {
  for (char& c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = kControlStandIn;
  }
  return text;
}

}  // namespace lotmara
