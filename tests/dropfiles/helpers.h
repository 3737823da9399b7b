// Fixture files for the drop-file tests: writing lines, reading them back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "door/session.h"
#include "dropfiles/caller_info.h"
#include "dropfiles/common.h"
#include "dropfiles/dropfiles.h"
#include "support/fakes.h"
#include "system/door_error.h"

namespace lotmara::testing {

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string Joined(const std::vector<std::string>& lines, const char* end = "\r\n") {
  std::string s;
  for (const auto& l : lines) s += l + end;
  return s;
}

// The lines of a file, each end (CR LF or LF) removed; fails when ends are mixed
// differently from want.
inline std::vector<std::string> LinesOf(const std::string& bytes, const char* want = "\r\n") {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t lf = bytes.find('\n', pos);
    if (lf == std::string::npos) {
      ADD_FAILURE() << "last line has no end";
      out.push_back(bytes.substr(pos));
      break;
    }
    std::string line = bytes.substr(pos, lf - pos);
    bool cr = !line.empty() && line.back() == '\r';
    EXPECT_EQ(cr, std::string(want) == "\r\n") << "line " << out.size() + 1 << " ends wrongly";
    if (cr) line.pop_back();
    out.push_back(line);
    pos = lf + 1;
  }
  return out;
}

// lines with the 1-based entries of changes replaced.
inline std::vector<std::string> With(std::vector<std::string> lines,
                                     const std::map<int, std::string>& changes) {
  for (const auto& [n, text] : changes) {
    if (static_cast<size_t>(n) > lines.size()) lines.resize(n);
    lines[n - 1] = text;
  }
  return lines;
}

// Names in the directory, so a test can see that no stray file was left.
inline std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The 20 lines of DOOR.SYS the door needs, as a host writes them (CR LF).
inline std::string ShortDoorSys() {
  return Joined({"COM1:", "2400", "8", "1", "2400", "Y", "N", "N", "N", "JOHN DOE", "CITY",
                 "555-1212", "555-3434", "SECRET", "100", "42", "03/14/88", "2700", "45", "GR"});
}

// Runs f and returns the DoorError it throws; fails when it throws none.
template <typename F>
DoorError ErrorOf(F f) {
  try {
    f();
  } catch (const DoorError& e) {
    return e;
  }
  ADD_FAILURE() << "no DoorError";
  return DoorError(0, 0, "");
}

// A drop file in the test's directory, named as the BBS names it.
class DropFileTest : public DoorTest {
 protected:
  void Put(const std::string& name, const std::vector<std::string>& lines, const char* end = "\r\n") {
    path = dir + "/" + name;
    WriteBytes(path, Joined(lines, end));
    Caller().dropFilePath = path;
  }
  // The session's minute counters as the status line leaves them at the end.
  void Spent(int minutesLeft, int minutesUsed = 0) {
    Session().minutesLeftNow = static_cast<int16_t>(minutesLeft);
    Session().minutesUsedToday = static_cast<int16_t>(minutesUsed);
  }
  std::vector<std::string> Written(const char* end = "\r\n") { return LinesOf(ReadBytes(path), end); }
  void Fresh() {
    Session() = DoorSession{};
    Caller() = CallerInfo{};
  }

  std::string path;
};

}  // namespace lotmara::testing
