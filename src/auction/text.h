// Small text helpers of the auction screens: case, blanks and the caller's name.
#pragma once

#include <string>

#include "dropfiles/caller_info.h"

namespace lotmara {

// a-z in upper case; every other byte unchanged.
inline std::string UpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

inline std::string TrimTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

inline std::string CallerName() { return TrimTrailingBlanks(Caller().fullName); }

// A rule of count line characters (code 196).
inline std::string Rule(int count) { return std::string(count, static_cast<char>(196)); }

// The answer's leading number fits a signed 16-bit field.
inline bool FitsInt16(double v) { return v >= -32768.0 && v <= 32767.0; }

}  // namespace lotmara
