// PCBOARD.SYS, USERS.SYS, PCBOARD.DAT and the caller's record of PCBoard's
// users file: the binary drop files of the PCBoard formats.
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/process_state.h"
#include "records/session.h"
#include "dropfiles/common.h"
#include "dropfiles/dropfiles.h"
#include "system/door_error.h"
#include "system/files.h"
#include "system/host.h"
#include "system/numbers.h"
#include "system/services.h"

namespace lotmara {

namespace {

// One field of a fixed-length record. Every byte of a record belongs to one
// row, unused ones included, so a layout can be checked for gaps.
enum class Kind {
  kSwitch,  // two characters: "-1" on, " 0" off
  kChar,    // one character
  kText,    // fixed width, blank-padded
  kInt16,   // little-endian two's complement
  kByte,    // unsigned 0-255
  kUnused,  // held and written back as read
};
struct ByteField {
  int offset;
  int size;
  const char* name;
  Kind kind;
};

constexpr bool Contiguous(std::span<const ByteField> rows, int length) {
  int at = 0;
  for (const ByteField& r : rows) {
    if (r.offset != at || r.size < 1) return false;
    if ((r.kind == Kind::kSwitch || r.kind == Kind::kInt16) && r.size != 2) return false;
    if ((r.kind == Kind::kChar || r.kind == Kind::kByte) && r.size != 1) return false;
    at += r.size;
  }
  return at == length;
}

// PCBOARD.SYS, record 1:
//   OFFSET SIZE DESCRIPTION
//        0    2 display switch                 <-> localDisplay
//        2    2 printer switch                 <-> printerOn
//        4    2 page-bell switch               <-> pageBell
//        6    2 caller-alarm switch            <-> callerAlarm
//        8    1 sysop flag " ", "N" or "X"     <-> sysopNextFlag
//        9    2 error-corrected switch          -> errorCorrecting (1)
//       11    1 graphics, "Y" for colour       <-> graphicsMode
//       13    5 port speed                      -> lockedBaud
//       18    5 connect speed or "Local"        -> baudRate
//       23    2 user record number              -> userRecord
//       25   15 first name                      -> firstName
//       40   12 password                        -> password (PCBOARD.SYS sessions)
//       52    2 logon minute of the day         -> logonMinute
//       54    2 minutes used                   <-  minutesUsedToday
//       56    5 logon time hh:mm                -> logonTime
//       80    4 language extension             <-  trimmed (PCBOARD.SYS sessions)
//       84   25 full name                       -> fullName (PCBOARD.SYS sessions)
//      109    2 minutes left                   <-> timeLimit / minutesLeftNow
//      111    1 node number                     -> node
//      125    1 port number as a digit          -> comPort
enum PcbSys {
  kDisplay, kPrinter, kPageBell, kCallerAlarm, kSysopFlag, kErrorCorrected, kGraphics,
  kPcbUnused12, kPortSpeed, kConnectSpeed, kUserRecordNo, kFirstName, kPassword, kLogonMinute,
  kMinutesUsed, kLogonTime, kPcbUnused61, kLanguage, kFullName, kMinutesLeft, kNode,
  kPcbUnused112, kPortDigit, kPcbUnused126,
};
constexpr int kPcbSysLength = 128;
constexpr ByteField kPcbSys[] = {
    {0, 2, "display switch", Kind::kSwitch},
    {2, 2, "printer switch", Kind::kSwitch},
    {4, 2, "page-bell switch", Kind::kSwitch},
    {6, 2, "caller-alarm switch", Kind::kSwitch},
    {8, 1, "sysop flag", Kind::kChar},
    {9, 2, "error-corrected switch", Kind::kSwitch},
    {11, 1, "graphics", Kind::kChar},
    {12, 1, "unused", Kind::kUnused},
    {13, 5, "port speed", Kind::kText},
    {18, 5, "connect speed", Kind::kText},
    {23, 2, "user record number", Kind::kInt16},
    {25, 15, "first name", Kind::kText},
    {40, 12, "password", Kind::kText},
    {52, 2, "logon minute", Kind::kInt16},
    {54, 2, "minutes used", Kind::kInt16},
    {56, 5, "logon time", Kind::kText},
    {61, 19, "unused", Kind::kUnused},
    {80, 4, "language extension", Kind::kText},
    {84, 25, "full name", Kind::kText},
    {109, 2, "minutes left", Kind::kInt16},
    {111, 1, "node number", Kind::kByte},
    {112, 13, "unused", Kind::kUnused},
    {125, 1, "port digit", Kind::kChar},
    {126, 2, "unused", Kind::kUnused},
};
static_assert(std::size(kPcbSys) == kPcbUnused126 + 1 && Contiguous(kPcbSys, kPcbSysLength));

// PCBoard's users file, one record per caller (record n at (n-1)*400):
//   OFFSET SIZE DESCRIPTION
//       25   24 city                    87    6 last call, yymmdd
//       61   13 business/data phone     98    1 expert mode
//       74   13 home/voice phone        99    1 protocol letter
//      101    6 last new-files scan    107    1 security level (byte)
//      108    2 times on               110    1 page length (byte)
//      111    2 uploads                113    2 downloads
//      123   30 user comment           185    6 subscription expiry, yymmdd
enum UsersFile {
  kUfName, kUfCity, kUfPassword, kUfDataPhone, kUfHomePhone, kUfLastDate, kUfUnused93,
  kUfExpert, kUfProtocol, kUfUnused100, kUfScanDate, kUfSecurity, kUfTimesOn, kUfPageLength,
  kUfUploads, kUfDownloads, kUfUnused115, kUfComment, kUfUnused153, kUfExpiry, kUfUnused191,
};
constexpr int kUsersFileLength = 400;
constexpr ByteField kUsersFile[] = {
    {0, 25, "name (not used)", Kind::kUnused},
    {25, 24, "city", Kind::kText},
    {49, 12, "password (not used)", Kind::kUnused},
    {61, 13, "data phone", Kind::kText},
    {74, 13, "home phone", Kind::kText},
    {87, 6, "date of last call", Kind::kText},
    {93, 5, "unused", Kind::kUnused},
    {98, 1, "expert mode", Kind::kChar},
    {99, 1, "protocol", Kind::kChar},
    {100, 1, "unused", Kind::kUnused},
    {101, 6, "last new-files scan", Kind::kText},
    {107, 1, "security level", Kind::kByte},
    {108, 2, "times on", Kind::kInt16},
    {110, 1, "page length", Kind::kByte},
    {111, 2, "uploads", Kind::kInt16},
    {113, 2, "downloads", Kind::kInt16},
    {115, 8, "unused", Kind::kUnused},
    {123, 30, "user comment", Kind::kText},
    {153, 32, "unused", Kind::kUnused},
    {185, 6, "subscription expiry", Kind::kText},
    {191, 209, "unused", Kind::kUnused},
};
static_assert(std::size(kUsersFile) == kUfUnused191 + 1 && Contiguous(kUsersFile, kUsersFileLength));

// USERS.SYS, record 1; from version 1500 on followed by the alias fields:
//   OFFSET SIZE DESCRIPTION
//        0    2 version                 39    1 marker, written as 1
//       40   26 caller's name           66   25 city
//       91   13 password               104   14 data phone
//      118   14 home phone             134    6 time of last call, "hh:mm "
//      140    1 expert flag (1 = Y)    141    1 protocol letter
//      145    2 security level         147    2 times on
//      149    1 page length            150    2 uploads
//      152    2 downloads              158   31 user comment
//      220    2 minutes used today     222    2 expiry as a day number
//      258    1 alias switch ("0": none) 259 26 alias
enum UsersSys {
  kUsVersion, kUsUnused2, kUsMarker, kUsName, kUsCity, kUsPassword, kUsDataPhone, kUsHomePhone,
  kUsUnused132, kUsLastTime, kUsExpert, kUsProtocol, kUsUnused142, kUsSecurity, kUsTimesOn,
  kUsPageLength, kUsUploads, kUsDownloads, kUsUnused154, kUsComment, kUsUnused189, kUsElapsed,
  kUsExpiryDay, kUsUnused224, kUsAliasSwitch, kUsAlias,
};
constexpr int kUsersSysShort = 258;
constexpr int kUsersSysLong = 285;
constexpr int kAliasVersion = 1500;
constexpr ByteField kUsersSys[] = {
    {0, 2, "version", Kind::kInt16},
    {2, 37, "unused", Kind::kUnused},
    {39, 1, "marker", Kind::kByte},
    {40, 26, "name", Kind::kText},
    {66, 25, "city", Kind::kText},
    {91, 13, "password", Kind::kText},
    {104, 14, "data phone", Kind::kText},
    {118, 14, "home phone", Kind::kText},
    {132, 2, "unused", Kind::kUnused},
    {134, 6, "time of last call", Kind::kText},
    {140, 1, "expert flag", Kind::kByte},
    {141, 1, "protocol", Kind::kChar},
    {142, 3, "unused", Kind::kUnused},
    {145, 2, "security level", Kind::kInt16},
    {147, 2, "times on", Kind::kInt16},
    {149, 1, "page length", Kind::kByte},
    {150, 2, "uploads", Kind::kInt16},
    {152, 2, "downloads", Kind::kInt16},
    {154, 4, "unused", Kind::kUnused},
    {158, 31, "user comment", Kind::kText},
    {189, 31, "unused", Kind::kUnused},
    {220, 2, "minutes used today", Kind::kInt16},
    {222, 2, "expiry day number", Kind::kInt16},
    {224, 34, "unused", Kind::kUnused},
    {258, 1, "alias switch", Kind::kChar},
    {259, 26, "alias", Kind::kText},
};
static_assert(std::size(kUsersSys) == kUsAlias + 1 && Contiguous(kUsersSys, kUsersSysLong));
static_assert(kUsersSys[kUsAliasSwitch].offset == kUsersSysShort);

using Record = std::vector<uint8_t>;

std::string GetText(const Record& r, const ByteField& f) {
  return std::string(r.begin() + f.offset, r.begin() + f.offset + f.size);
}
int16_t GetInt16(const Record& r, const ByteField& f) {
  return static_cast<int16_t>(r[f.offset] | (r[f.offset + 1] << 8));
}
uint8_t GetByte(const Record& r, const ByteField& f) { return r[f.offset]; }
int16_t GetSwitch(const Record& r, const ByteField& f) { return GetText(r, f) == "-1" ? -1 : 0; }
// NUL bytes as blanks: hosts pad text fields with them as C strings end.
std::string NulsAsBlanks(std::string s) {
  for (char& ch : s)
    if (ch == '\0') ch = ' ';
  return s;
}
std::string GetBlanked(const Record& r, const ByteField& f) { return NulsAsBlanks(GetText(r, f)); }
// A text field as the door reads it: NULs as blanks, then trimmed.
std::string GetCString(const Record& r, const ByteField& f) { return Trim(GetBlanked(r, f)); }

void PutText(Record& r, const ByteField& f, const std::string& s) {
  for (int i = 0; i < f.size; ++i)
    r[f.offset + i] = static_cast<uint8_t>(static_cast<size_t>(i) < s.size() ? s[i] : ' ');
}
void PutInt16(Record& r, const ByteField& f, long v) {  // the low 16 bits
  r[f.offset] = static_cast<uint8_t>(v & 0xff);
  r[f.offset + 1] = static_cast<uint8_t>((v >> 8) & 0xff);
}
void PutSwitch(Record& r, const ByteField& f, int16_t v) {
  if (GetSwitch(r, f) == v) return;  // unchanged: the host's bytes stay
  PutText(r, f, (v < 0 ? "" : " ") + std::to_string(v));
}
// A text field the door may have changed: when the bytes there still read as
// s, they stay as the host wrote them (its padding, NULs included).
void PutTextKept(Record& r, const ByteField& f, const std::string& s) {
  if (GetCString(r, f) == Trim(NulsAsBlanks(s))) return;
  PutText(r, f, s);
}
void PutByte(Record& r, const ByteField& f, long v, int location, const std::string& path) {
  if (v < 0 || v > 255) throw DoorError(kErrOverflow, location, path);
  r[f.offset] = static_cast<uint8_t>(v);
}

// PCBOARD.SYS sessions report at location 50; USERS.SYS sessions have none.
int Location() { return Caller().dropFileFormat == kFormatPcboardSys ? 50 : 0; }

// The PCBOARD.SYS of the session: the drop file itself, or the one beside USERS.SYS.
std::string PcbSysPath() {
  const CallerInfo& c = Caller();
  return c.dropFileFormat == kFormatPcboardSys ? c.dropFilePath
                                               : ReplaceEnd(c.dropFilePath, 9, "PCBOARD.SYS");
}

// yymmdd as mm-dd-yy; a blank field stays empty so it goes back blank.
// NULs count as blanks.
std::string FromYymmdd(const std::string& field) {
  std::string t = Trim(NulsAsBlanks(field));
  if (t.empty()) return "";
  return Mid(t, 3, 2) + "-" + Mid(t, 5, 2) + "-" + Mid(t, 1, 2);
}
std::string ToYymmdd(const std::string& date) {
  if (date.empty()) return "";
  return Right(date, 2) + Left(date, 2) + Mid(date, 4, 2);
}

// Reads PCBOARD.SYS; a file shorter than its record, or one with a blank
// connect speed, is refused: the error screen and the log say which.
void ReadPcbSys(bool pcboardSession) {
  CallerInfo& c = Caller();
  const std::string path = PcbSysPath();
  const ReadPlace at{Location(), path};
  Record r = ReadBinaryFile(path, Location());
  if (r.size() < kPcbSysLength)
    Refuse(at, kErrInputPastEnd,
           "it has " + std::to_string(r.size()) + " of the 128 bytes of its record");
  c.pcboardSysRecord = r;
  c.lockedBaud = GetCString(r, kPcbSys[kPortSpeed]);
  c.baudRate = Upper(GetCString(r, kPcbSys[kConnectSpeed]));
  if (c.baudRate.empty()) Refuse(at, kErrInputPastEnd, "the connect speed is blank");

  Session().localDisplay = GetSwitch(r, kPcbSys[kDisplay]) == -1;
  c.printerOn = GetSwitch(r, kPcbSys[kPrinter]);
  c.pageBell = GetSwitch(r, kPcbSys[kPageBell]);
  c.callerAlarm = GetSwitch(r, kPcbSys[kCallerAlarm]);
  c.sysopNextFlag = GetText(r, kPcbSys[kSysopFlag]);
  c.errorCorrecting = GetSwitch(r, kPcbSys[kErrorCorrected]) ? 1 : 0;
  bool colour = GetText(r, kPcbSys[kGraphics]) == "Y";
  c.graphicsMode = colour ? "Y" : "N";
  Session().graphicsOn = colour;
  c.userRecord = GetInt16(r, kPcbSys[kUserRecordNo]);
  c.firstName = GetCString(r, kPcbSys[kFirstName]);
  if (pcboardSession) c.password = GetCString(r, kPcbSys[kPassword]);
  c.logonMinute = GetInt16(r, kPcbSys[kLogonMinute]);
  c.logonTime = GetBlanked(r, kPcbSys[kLogonTime]);
  if (pcboardSession) c.fullName = GetCString(r, kPcbSys[kFullName]);
  c.timeLimit = GetInt16(r, kPcbSys[kMinutesLeft]);
  c.node = GetByte(r, kPcbSys[kNode]);
  unsigned char digit = GetByte(r, kPcbSys[kPortDigit]);
  c.comPort = (digit >= '0' && digit <= '9') ? digit - '0' : 0;
}

// The byte offset of the caller's record, refusing numbers outside the file:
// the door never extends the BBS's users file.
off_t UsersRecordOffset() {
  const CallerInfo& c = Caller();
  if (c.userRecord < 1) throw DoorError(kErrBadRecordNumber, Location(), c.usersFilePath);
  return static_cast<off_t>(c.userRecord - 1) * kUsersFileLength;
}

void ReadUsersFileRecord(bool pcboardSession) {
  CallerInfo& c = Caller();
  const off_t at = UsersRecordOffset();
  Fd fd = OpenForReading(c.usersFilePath, Location());
  Record r(kUsersFileLength);
  const ssize_t n = ReadFullAt(fd.get(), r.data(), r.size(), at);
  if (n < 0) ThrowErrno(Location(), c.usersFilePath);
  if (n < kUsersFileLength) throw DoorError(kErrInputPastEnd, Location(), c.usersFilePath);
  c.usersFileRecord = r;
  c.lastDateOn = FromYymmdd(GetText(r, kUsersFile[kUfLastDate]));
  c.lastScanDate = GetText(r, kUsersFile[kUfScanDate]);
  c.expiryDate = GetText(r, kUsersFile[kUfExpiry]);
  if (!pcboardSession) return;
  c.city = GetCString(r, kUsersFile[kUfCity]);
  c.dataPhone = GetCString(r, kUsersFile[kUfDataPhone]);
  c.homePhone = GetCString(r, kUsersFile[kUfHomePhone]);
  c.expertMode = GetText(r, kUsersFile[kUfExpert]);
  c.protocol = GetText(r, kUsersFile[kUfProtocol]);
  c.securityLevel = GetByte(r, kUsersFile[kUfSecurity]);
  c.timesOn = GetInt16(r, kUsersFile[kUfTimesOn]);
  c.pageLength = GetByte(r, kUsersFile[kUfPageLength]);
  c.uploads = GetInt16(r, kUsersFile[kUfUploads]);
  c.downloads = GetInt16(r, kUsersFile[kUfDownloads]);
  c.userComment = GetBlanked(r, kUsersFile[kUfComment]);
}

// The records as the writers will put them back; built whole before any
// file is touched, so a value that does not fit leaves every file as it was.
struct PcbRecords {
  Record users, pcbSys;
};

PcbRecords BuildPcbRecords() {
  const CallerInfo& c = Caller();
  const DoorSession& s = Session();
  const int loc = Location();
  if ((!c.usersFileLeftOut && c.usersFileRecord.size() != kUsersFileLength) ||
      c.pcboardSysRecord.size() < kPcbSysLength)
    throw DoorError(kErrBadRecordNumber, loc, c.dropFilePath);
  PcbRecords out{c.usersFileRecord, c.pcboardSysRecord};

  // Without PCBOARD.DAT there is no users file to put the record back in.
  if (!c.usersFileLeftOut) {
    // Fields whose bytes still read as the record's value keep the host's form.
    Record& u = out.users;
    PutTextKept(u, kUsersFile[kUfCity], c.city);
    PutTextKept(u, kUsersFile[kUfDataPhone], c.dataPhone);
    PutTextKept(u, kUsersFile[kUfHomePhone], c.homePhone);
    if (FromYymmdd(GetText(u, kUsersFile[kUfLastDate])) != c.lastDateOn)
      PutText(u, kUsersFile[kUfLastDate], ToYymmdd(c.lastDateOn));
    PutTextKept(u, kUsersFile[kUfExpert], c.expertMode);
    PutTextKept(u, kUsersFile[kUfProtocol], c.protocol);
    PutTextKept(u, kUsersFile[kUfScanDate], c.lastScanDate);
    PutByte(u, kUsersFile[kUfSecurity], c.securityLevel, loc, c.usersFilePath);
    PutInt16(u, kUsersFile[kUfTimesOn], c.timesOn);
    PutByte(u, kUsersFile[kUfPageLength], c.pageLength, loc, c.usersFilePath);
    PutInt16(u, kUsersFile[kUfUploads], c.uploads);
    PutInt16(u, kUsersFile[kUfDownloads], c.downloads);
    PutTextKept(u, kUsersFile[kUfComment], c.userComment);
    PutTextKept(u, kUsersFile[kUfExpiry], c.expiryDate);
  }

  Record& p = out.pcbSys;
  PutSwitch(p, kPcbSys[kDisplay], s.localDisplay ? -1 : 0);
  PutSwitch(p, kPcbSys[kPrinter], c.printerOn);
  PutSwitch(p, kPcbSys[kPageBell], c.pageBell);
  PutSwitch(p, kPcbSys[kCallerAlarm], c.callerAlarm);
  PutText(p, kPcbSys[kSysopFlag], c.sysopNextFlag);
  if ((GetText(p, kPcbSys[kGraphics]) == "Y" ? "Y" : "N") != c.graphicsMode)
    PutText(p, kPcbSys[kGraphics], c.graphicsMode);
  PutInt16(p, kPcbSys[kMinutesUsed], s.minutesUsedToday);
  PutInt16(p, kPcbSys[kMinutesLeft], s.minutesLeftNow);
  if (c.dropFileFormat == kFormatPcboardSys)
    PutText(p, kPcbSys[kLanguage], TrimLeft(GetText(p, kPcbSys[kLanguage])));
  return out;
}

// Puts the caller's record back in place in the users file, which must
// already hold it.
void WriteUsersFileRecord(const Record& r) {
  const CallerInfo& c = Caller();
  WriteBackRecord(c.usersFilePath, r, UsersRecordOffset(), Location());
}

// Both files are checked before either is written: a swapped one leaves both as they were.
void WritePcbRecords(const PcbRecords& records) {
  const bool users = !Caller().usersFileLeftOut;
  if (users) CheckWriteBack(Caller().usersFilePath, Location());
  CheckWriteBack(PcbSysPath(), Location());
  if (users) WriteUsersFileRecord(records.users);
  WriteBack(PcbSysPath(), std::string(records.pcbSys.begin(), records.pcbSys.end()), Location());
}

// The alias of a long USERS.SYS record; none when its switch is "0".
std::string AliasOf(const Record& r) {
  return GetText(r, kUsersSys[kUsAliasSwitch]) == "0" ? "" : GetCString(r, kUsersSys[kUsAlias]);
}

// The USERS.SYS at path, refused when shorter than its record.
Record ReadUsersSysRecord(const std::string& path) {
  Record r = ReadBinaryFile(path, 0);
  if (r.size() < kUsersSysShort)
    Refuse({0, path}, kErrInputPastEnd,
           "it has " + std::to_string(r.size()) + " of the 258 bytes of its record");
  return r;
}

// The caller's account as USERS.SYS gives it: what the users file gives a
// PCBOARD.SYS session.
void TakeAccount(const Record& r) {
  CallerInfo& c = Caller();
  c.city = GetCString(r, kUsersSys[kUsCity]);
  // The phones are C strings too: their NULs must not reach the users file.
  c.dataPhone = GetCString(r, kUsersSys[kUsDataPhone]);
  c.homePhone = GetCString(r, kUsersSys[kUsHomePhone]);
  c.expertMode = GetByte(r, kUsersSys[kUsExpert]) == 1 ? "Y" : "N";
  c.protocol = GetText(r, kUsersSys[kUsProtocol]);
  c.securityLevel = GetInt16(r, kUsersSys[kUsSecurity]);
  c.timesOn = GetInt16(r, kUsersSys[kUsTimesOn]);
  c.pageLength = GetByte(r, kUsersSys[kUsPageLength]);
  c.uploads = GetInt16(r, kUsersSys[kUsUploads]);
  c.downloads = GetInt16(r, kUsersSys[kUsDownloads]);
  c.userComment = GetCString(r, kUsersSys[kUsComment]);
}

// What a reader left out and the session survives, for the error log.
struct ReaderNotePart {
  std::optional<DoorError> note;
};

int32_t ExpiryDayNumber(const std::string& yymmdd);

}  // namespace

int32_t DayNumber(int year, int month, int day) {
  static constexpr int kDaysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // The whole part of 365.25 * (year - 1900); computed wide so no year overflows.
  int64_t days = (36525LL * year - 69397500LL) / 100 + day;
  if (month >= 1 && month <= 12) days += kDaysBefore[month];
  return static_cast<int32_t>(days);
}

namespace {
// The day number of a yymmdd expiry. Two-digit years are read as hosts read
// them: 00 to 79 are 2000 to 2079, 80 to 99 are 1980 to 1999. A date of all
// zeros (no expiry) stays day 0.
int32_t ExpiryDayNumber(const std::string& yymmdd) {
  const int yy = static_cast<int>(LeadingNumber(Left(yymmdd, 2)));
  const int mm = static_cast<int>(LeadingNumber(Mid(yymmdd, 3, 2)));
  const int dd = static_cast<int>(LeadingNumber(Mid(yymmdd, 5, 2)));
  if (yy == 0 && mm == 0 && dd == 0) return 0;
  return DayNumber((yy < 80 ? 2000 : 1900) + yy, mm, dd);
}
}  // namespace

std::string PcboardDatPath() {
  const CallerInfo& c = Caller();
  const char* env = std::getenv("PCBDAT");
  if (env && *env) return env;
  if (c.dropFileFormat == kFormatPcboardSys) return ReplaceEnd(c.dropFilePath, 3, "DAT");
  return ReplaceEnd(c.dropFilePath, 9, "PCBOARD.DAT");
}

std::optional<DoorError> TakeReaderNote() {
  std::optional<DoorError> note = std::move(ProcessPart<ReaderNotePart>().note);
  ProcessPart<ReaderNotePart>().note.reset();
  return note;
}

namespace {
// Hosts that emulate PCBoard write PCBOARD.SYS and USERS.SYS and no
// PCBOARD.DAT, and so name no users file: with USERS.SYS beside it, and no
// PCBDAT naming the file, the session runs on what those two hold, and the
// error log says so. True when it does.
bool WithoutPcboardDat() {
  CallerInfo& c = Caller();
  const char* env = std::getenv("PCBDAT");
  const std::string dat = PcboardDatPath();
  if ((env && *env) || !DosNameMatches(dat).empty()) return false;
  if (DosNameMatches(ReplaceEnd(PcbSysPath(), 11, "USERS.SYS")).empty()) return false;
  c.usersFileLeftOut = true;
  ProcessPart<ReaderNotePart>().note.emplace(
      kErrFileNotFound, Location(), dat,
      "is not there: the session runs on PCBOARD.SYS and USERS.SYS, without PCBoard's users file");
  return true;
}
}  // namespace

void ReadPcboardDat() {
  CallerInfo& c = Caller();
  const std::string path = PcboardDatPath();
  const ReadPlace at{Location(), path};
  TextLines dat = ReadTextLines(path, 78, false, at);
  if (dat.found < 78) throw DoorError(kErrInputPastEnd, at.location, path);
  c.usersFilePath = dat.lines[28];
  if (LeadingNumber(dat.lines[77]) == -1 && c.sysopNextFlag == " ") c.sysopNextFlag = "X";
}

void ReadPcboardSys() {
  CallerInfo& c = Caller();
  c.dropFileFormat = kFormatPcboardSys;
  CheckDropFile(c.dropFilePath, Location());
  ReadPcbSys(true);
  if (WithoutPcboardDat()) {
    TakeAccount(ReadUsersSysRecord(ReplaceEnd(c.dropFilePath, 11, "USERS.SYS")));
    return;
  }
  ReadPcboardDat();
  ReadUsersFileRecord(true);
}

void WritePcboardSys() { WritePcbRecords(BuildPcbRecords()); }

void ReadUsersSys() {
  CallerInfo& c = Caller();
  c.dropFileFormat = kFormatUsersSys;
  ReadPcbSys(false);
  if (!WithoutPcboardDat()) {
    ReadPcboardDat();
    ReadUsersFileRecord(false);
  }

  Record r = ReadUsersSysRecord(c.dropFilePath);
  c.usersSysVersion = GetInt16(r, kUsersSys[kUsVersion]);
  // Hosts of version 1500 and later also write the short record: it has no
  // alias, and goes back in the length it came in.
  const bool withAlias = c.usersSysVersion >= kAliasVersion && r.size() >= kUsersSysLong;
  c.fullName = GetCString(r, kUsersSys[kUsName]);
  c.city = GetCString(r, kUsersSys[kUsCity]);
  c.password = GetCString(r, kUsersSys[kUsPassword]);
  TakeAccount(r);
  c.elapsedTimeOn = GetInt16(r, kUsersSys[kUsElapsed]);
  if (withAlias) c.alias = AliasOf(r);
  c.usersSysRecord = r;
}

void WriteUsersSys() {
  const CallerInfo& c = Caller();
  PcbRecords records = BuildPcbRecords();
  if (c.usersSysRecord.size() < kUsersSysShort)
    throw DoorError(kErrBadRecordNumber, 0, c.dropFilePath);
  Record u = c.usersSysRecord;
  u[kUsersSys[kUsMarker].offset] = 1;
  PutText(u, kUsersSys[kUsLastTime], NowHhMm() + " ");
  // The minutes the sysop took from the caller are charged to the day.
  PutInt16(u, kUsersSys[kUsElapsed], long{Session().sysopTimeAdjust} + c.elapsedTimeOn);
  // The expiry comes from the users file; without it the host's stands.
  if (!c.usersFileLeftOut) PutInt16(u, kUsersSys[kUsExpiryDay], ExpiryDayNumber(c.expiryDate));
  if (c.usersSysVersion >= kAliasVersion && u.size() >= kUsersSysLong &&
      AliasOf(u) != c.alias)
    PutText(u, kUsersSys[kUsAlias], c.alias);
  CheckWriteBack(c.dropFilePath, 0);
  WritePcbRecords(records);
  WriteBack(c.dropFilePath, std::string(u.begin(), u.end()), 0);
}

}  // namespace lotmara
