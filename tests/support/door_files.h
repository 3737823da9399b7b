// Files the end-to-end scenarios put in the door's directory before it
// starts: the configurations, a DOOR.SYS and a DOOR32.SYS as hosts write them, and item
// records laid out byte for byte as the door stores them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace lotmara::testing {

// The configuration file naming DOOR32.SYS and the board.
inline std::string Door32Config(const std::string& board) {
  return "DOOR32.SYS\r\n" + board + "\r\nSam\r\nSysop\r\n";
}

// The configuration file naming DOOR.SYS and the board.
inline std::string DoorSysConfig(const std::string& board) {
  return "DOOR.SYS\r\n" + board + "\r\nSam\r\nSysop\r\n";
}

// DOOR32.SYS: comm type (0 local, 2 telnet), the handle, and the time limit
// as the host writes it; an ANSI caller on node 1.
inline std::string Door32Sys(int commType, int handle, int timeLimit) {
  std::vector<std::string> lines = {std::to_string(commType), std::to_string(handle), "38400",
                                    "Test Host 1.0", "7", "Ada Lovelace", "Ada", "100",
                                    std::to_string(timeLimit), "1", "1"};
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// DOOR.SYS as a BBS writes it for a remote ANSI caller, Ada Lovelace, on
// COM1 with 45 minutes left; all 52 lines.
inline std::string AdaDoorSys() {
  std::vector<std::string> lines = {
      "COM1:", "38400", "8", "1", "38400", "Y", "N", "N", "N", "Ada Lovelace", "London, UK",
      "555-0101", "555-0102", "SECRET", "100", "5", "12/01/26", "2700", "45", "GR", "24", "N",
      "1,2,3", "1", "12/31/27", "7", "Z", "0", "0", "0", "9999", "12/10/85", "C:\\BBS",
      "C:\\BBS\\GEN", "Sam Sysop", "Ada", "00:00", "Y", "N", "N", "7", "0", "12/01/26", "09:58",
      "09:00", "100", "0", "0", "0", "", "3", "0"};
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// The Julian day number of today's local date (the door's own day count).
inline int32_t TodayJulianDay() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int64_t year = local.tm_year + 1900, month = local.tm_mon + 1, day = local.tm_mday;
  int64_t a = (14 - month) / 12, y = year + 4800 - a, m = month + 12 * a - 3;
  return static_cast<int32_t>(day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 -
                              32045);
}

// One 729-byte item record: listed yesterday, ending in 30 days, no bids;
// texts are code page 437 bytes, blank-filled.
inline std::string ItemRecordBytes(const std::string& seller, const std::string& shortDescription,
                                   int16_t minimumBid = 10) {
  std::string r;
  auto int32 = [&](int32_t v) {
    for (int i = 0; i < 4; ++i) r += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  };
  auto int16 = [&](int16_t v) {
    for (int i = 0; i < 2; ++i) r += static_cast<char>((static_cast<uint16_t>(v) >> (8 * i)) & 0xFF);
  };
  auto text = [&](const std::string& s, size_t width) {
    r += s.substr(0, width) + std::string(width - std::min(width, s.size()), ' ');
  };
  const int32_t today = TodayJulianDay();
  int32(today - 1);
  int32(today + 30);
  text(seller, 50);
  text(shortDescription, 60);
  int16(minimumBid);
  text("A long description", 75);
  text("", 75);
  text("", 75);
  int16(0);
  text("NONE", 50);
  text("", 60);
  text("", 60);
  text("", 20);
  int16(0);
  text("NONE", 50);
  text("", 60);
  text("", 60);
  text("", 20);
  return r;
}

}  // namespace lotmara::testing
