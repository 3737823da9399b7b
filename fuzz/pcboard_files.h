// The PCBoard files a session reads besides its drop file, as a BBS leaves
// them: PCBOARD.SYS for caller record 2, PCBOARD.DAT naming the users file,
// and a users file of three records.
#pragma once

#include <string>

#include "fuzz_support.h"

namespace lotmara::fuzz {

inline void PutAt(std::string& r, size_t at, const std::string& s) { r.replace(at, s.size(), s); }
inline void Put16At(std::string& r, size_t at, int v) {
  r[at] = static_cast<char>(v & 0xff);
  r[at + 1] = static_cast<char>((v >> 8) & 0xff);
}

inline std::string PcboardSysBytes() {
  std::string r(128, ' ');
  PutAt(r, 0, "-1 0-1 0 ");
  PutAt(r, 9, "-1Y");
  PutAt(r, 13, "38400");
  PutAt(r, 18, "14400");
  Put16At(r, 23, 2);
  PutAt(r, 25, "JOHN");
  PutAt(r, 40, "SECRET");
  Put16At(r, 52, 590);
  Put16At(r, 54, 5);
  PutAt(r, 56, "09:50");
  PutAt(r, 80, "EN");
  PutAt(r, 84, "JOHN DOE");
  Put16At(r, 109, 45);
  r[111] = 3;
  r[125] = '2';
  return r;
}

inline std::string UsersFileBytes() {
  std::string f;
  for (int n = 1; n <= 3; ++n) {
    std::string r(400, '\0');
    PutAt(r, 0, "CALLER " + std::to_string(n));
    PutAt(r, 25, "SPRINGFIELD, IL         ");
    PutAt(r, 61, "217-555-1212 ");
    PutAt(r, 74, "217-555-3434 ");
    PutAt(r, 87, "261220");
    PutAt(r, 98, "NZ");
    PutAt(r, 101, "261219");
    r[107] = static_cast<char>(100 + n);
    Put16At(r, 108, 42);
    r[110] = 23;
    Put16At(r, 111, 10);
    Put16At(r, 113, 20);
    PutAt(r, 123, "Likes antiques");
    PutAt(r, 185, "271231");
    f += r;
  }
  return f;
}

// 78 lines; line 29 names the users file.
inline std::string PcboardDatBytes() {
  std::string s;
  for (int n = 1; n <= 78; ++n) s += (n == 29 ? std::string("USERS") : std::string("0")) + "\r\n";
  return s;
}

inline void PcboardDatAndUsers() {
  WriteFile("PCBOARD.DAT", PcboardDatBytes());
  WriteFile("USERS", UsersFileBytes());
}

inline void PcboardSysDatAndUsers() {
  WriteFile("PCBOARD.SYS", PcboardSysBytes());
  PcboardDatAndUsers();
}

inline void PcboardSysAndUsers() {
  WriteFile("PCBOARD.SYS", PcboardSysBytes());
  WriteFile("USERS", UsersFileBytes());
}

}  // namespace lotmara::fuzz
