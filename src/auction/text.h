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

// The number a numbered file's name stands for ("12.MSG" with suffix ".MSG":
// 12): decimal digits without a leading zero, then the suffix; 0 when the name
// is not one or the number passes most.
inline int NumberedFileOf(const std::string& name, const std::string& suffix, int most) {
  if (name.size() <= suffix.size() || name.size() > suffix.size() + 5) return 0;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return 0;
  if (name[0] == '0') return 0;
  int k = 0;
  for (std::size_t i = 0; i + suffix.size() < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    k = k * 10 + (name[i] - '0');
  }
  return k <= most ? k : 0;
}

// The answer's leading number fits a signed 16-bit field.
inline bool FitsInt16(double v) { return v >= -32768.0 && v <= 32767.0; }

}  // namespace lotmara
