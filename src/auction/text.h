// Small text helpers of the auction screens: case, blanks and the caller's name.
#pragma once

#include <string>

#include "dropfiles/caller_info.h"
#include "system/text.h"

namespace lotmara {

inline std::string TrimTrailingBlanks(const std::string& text) { return TrimRight(text); }

// The caller's name as the item file and the messages store it: cut to the
// 50 characters of a name field, without trailing blanks. Every comparison
// with a stored name takes this form, so a longer name still finds its own.
inline constexpr std::size_t kStoredNameWidth = 50;
inline std::string CallerName() {
  return TrimTrailingBlanks(Caller().fullName.substr(0, kStoredNameWidth));
}

// A rule of count line characters (code 196).
inline std::string Rule(int count) { return std::string(count, static_cast<char>(196)); }

// The answer's leading number fits a signed 16-bit field.
inline bool FitsInt16(double v) { return v >= -32768.0 && v <= 32767.0; }

}  // namespace lotmara
