// PCBoard's binary records as a host writes them, built by field name: the
// USERS.SYS record and a record of the users file. The offsets are the host's
// layout, written here apart from the door's own tables, so a test built on
// them catches a mis-read field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lotmara::testing {

// Writes text at offset at, leaving the bytes after it as they are.
inline void Put(std::string& r, std::size_t at, const std::string& text) {
  r.replace(at, text.size(), text);
}

// Writes a little-endian 16-bit number at offset at.
inline void Put16(std::string& r, std::size_t at, int value) {
  r[at] = static_cast<char>(value & 0xff);
  r[at + 1] = static_cast<char>((value >> 8) & 0xff);
}

// USERS.SYS: version 1499 and before the 258-byte record, 1500 on adds the
// alias (285 bytes); a short record of a later version leaves it off.
struct UsersSysRecord {
  int version = 1500;
  int headerSize = 0;  // offset 6: what some versions give as the record's size
  int marker = 0;      // offset 39
  std::string name, city, password, dataPhone, homePhone;
  std::string lastCallTime = "08:15 ";
  int expert = 0;
  char protocol = 'Z';
  int security = 0, timesOn = 0, pageLength = 23, uploads = 0, downloads = 0;
  std::string comment;
  int minutesToday = 0;
  int expiryDay = 0;  // days from 31 December 1899
  bool withAlias = true;
  char aliasSwitch = '1';
  std::string alias;
};

inline std::string UsersSysBytes(const UsersSysRecord& f) {
  std::string r(f.withAlias ? 285 : 258, '\0');
  Put16(r, 0, f.version);
  Put16(r, 6, f.headerSize);
  r[39] = static_cast<char>(f.marker);
  Put(r, 40, f.name);
  Put(r, 66, f.city);
  Put(r, 91, f.password);
  Put(r, 104, f.dataPhone);
  Put(r, 118, f.homePhone);
  Put(r, 134, f.lastCallTime);
  r[140] = static_cast<char>(f.expert);
  r[141] = f.protocol;
  Put16(r, 145, f.security);
  Put16(r, 147, f.timesOn);
  r[149] = static_cast<char>(f.pageLength);
  Put16(r, 150, f.uploads);
  Put16(r, 152, f.downloads);
  Put(r, 158, f.comment);
  Put16(r, 220, f.minutesToday);
  Put16(r, 222, f.expiryDay);
  if (f.withAlias) {
    r[258] = f.aliasSwitch;
    Put(r, 259, f.alias);
  }
  return r;
}

// One 400-byte record of PCBoard's users file, its text fields as given over
// a record of fill.
struct UsersFileRecord {
  char fill = ' ';
  std::string name, city, password, dataPhone, homePhone;
  std::string lastCallDate = "261220";
  std::string expertAndProtocol = "NZ";  // offsets 98 and 99
  std::string lastScan = "261219";
  int security = 0, timesOn = 42, pageLength = 23, uploads = 10, downloads = 20;
  std::string comment;
  std::string expiry;
};

inline std::string UsersFileBytes(const UsersFileRecord& f) {
  std::string r(400, f.fill);
  Put(r, 0, f.name);
  Put(r, 25, f.city);
  Put(r, 49, f.password);
  Put(r, 61, f.dataPhone);
  Put(r, 74, f.homePhone);
  Put(r, 87, f.lastCallDate);
  Put(r, 98, f.expertAndProtocol);
  Put(r, 101, f.lastScan);
  r[107] = static_cast<char>(f.security);
  Put16(r, 108, f.timesOn);
  r[110] = static_cast<char>(f.pageLength);
  Put16(r, 111, f.uploads);
  Put16(r, 113, f.downloads);
  Put(r, 123, f.comment);
  Put(r, 185, f.expiry);
  return r;
}

}  // namespace lotmara::testing
