// Lines, blank trimming and upper case, the way the door compares answers and fields:
// only the blank (code 32) is trimmed and only a-z change case, so code page
// 437 letters and other bytes stay as they are.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

// Up to most lines of text: LF ends a line, a CR before it belongs to the
// end; a last line without LF counts, an LF at the very end starts none.
inline std::vector<std::string> SplitLines(const std::string& text,
                                           std::size_t most = std::string::npos) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size() && lines.size() < most;) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

inline std::string Upper(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

}  // namespace lotmara
