// Blank trimming and upper case, the way the door compares answers and fields:
// only the blank (code 32) is trimmed and only a-z change case, so code page
// 437 letters and other bytes stay as they are.
#pragma once

#include <string>

namespace lotmara {

inline std::string TrimLeft(const std::string& s) {
  auto b = s.find_first_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b);
}

inline std::string TrimRight(const std::string& s) {
  auto e = s.find_last_not_of(' ');
  return e == std::string::npos ? "" : s.substr(0, e + 1);
}

inline std::string Trim(const std::string& s) { return TrimLeft(TrimRight(s)); }

inline std::string Upper(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

}  // namespace lotmara
