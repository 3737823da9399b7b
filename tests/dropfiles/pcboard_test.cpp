// PCBOARD.SYS and USERS.SYS sessions: the records, PCBOARD.DAT and the users
// file, read and written back byte for byte.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "dropfiles/helpers.h"
#include "support/pcboard_records.h"
#include "system/host.h"

namespace lotmara::testing {
namespace {

// PCBOARD.SYS for caller record 2, 45 minutes left, node 3 on COM2, with
// eight bytes some hosts add after the record.
std::string PcboardSys() {
  // The record is 128 bytes at fixed offsets, and what is not set below stays blank. Put writes
  // text, Put16 a two-byte number.
  std::string r(128, ' ');
  // Five fields in nine bytes: four two-character flags, -1 for yes and 0 for no (display,
  // printer, page bell, caller alarm), then the blank sysop-next flag at offset 8.
  Put(r, 0, "-1 0-1 0 ");
  Put(r, 9, "-1Y");
  Put(r, 13, "38400");
  Put(r, 18, "14400");
  Put16(r, 23, 2);
  Put(r, 25, "JOHN");
  Put(r, 40, "SECRET");
  // The logon as minutes since midnight, 9 * 60 + 50; the same time stands as text at 56.
  Put16(r, 52, 590);
  Put16(r, 54, 5);
  Put(r, 56, "09:50");
  Put(r, 80, "EN");
  Put(r, 84, "JOHN DOE");
  Put16(r, 109, 45);
  // The node is one binary byte, while the port at 125 is the digit as a character.
  r[111] = 3;
  r[112] = '\x7f';
  r[125] = '2';
  // The length is given because the string holds a NUL, which would otherwise end it after host.
  return r + std::string("\x01\x02host\x00\xff", 8);
}

// A users file of three records; the caller's is the second.
std::string UsersFile() {
  // Levels 101, 102 and 103 tell the records apart, so a reader on the wrong record is noticed.
  std::string f;
  for (int n = 1; n <= 3; ++n)
    f += UsersFileBytes({.fill = '\0', .name = "CALLER " + std::to_string(n),
                         .city = "SPRINGFIELD, IL         ", .password = "PASSWORD    ",
                         .dataPhone = "217-555-1212 ", .homePhone = "217-555-3434 ",
                         .security = 100 + n, .comment = "Likes antiques                ",
                         .expiry = "271231"});
  return f;
}

// Two lines matter here: 29 names the users file, and 78 set to -1 asks for an exit after the
// caller. The index is one less than the line number.
std::vector<std::string> PcboardDat(const std::string& usersPath, const std::string& line78) {
  std::vector<std::string> lines(78, "0");
  lines[28] = usersPath;
  lines[77] = line78;
  return lines;
}

// A PCBoard session spans several files: PCBOARD.SYS holds the session, PCBOARD.DAT tells where
// the users file is, and the caller's record is looked up there by the number in PCBOARD.SYS.
// Install writes these three, the test calls a reader, EndAfter sets the minutes a session leaves,
// and a writer follows. USERS.SYS is added by the tests that need it.
class PcboardTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // A PCBDAT from the surrounding environment would lead the reader away from the test's own
    // PCBOARD.DAT.
    unsetenv("PCBDAT");
  }
  void TearDown() override {
    // setenv outlasts a test, so the variable is cleared here even when the test failed.
    unsetenv("PCBDAT");
    DoorTest::TearDown();
  }
  // The BBS's files in the test directory, named as on a Linux host.
  void Install(const std::string& pcb, const std::string& line78 = "0",
               const std::string& names = "PCBOARD") {
    // names chooses only the case of two names on disk; a value other than PCBOARD gives small
    // letters. dropFilePath keeps its capitals, so small letters make the reader find the files
    // under a name of another case.
    pcbPath = dir + "/" + (names == "PCBOARD" ? "PCBOARD.SYS" : "pcboard.sys");
    usersPath = dir + "/USERS";
    WriteBytes(pcbPath, pcb);
    WriteBytes(usersPath, UsersFile());
    WriteBytes(dir + "/" + (names == "PCBOARD" ? "PCBOARD.DAT" : "pcboard.dat"),
               Joined(PcboardDat(usersPath, line78)));
    Caller().dropFilePath = dir + "/PCBOARD.SYS";
  }
  void EndAfter(int left, int used) {
    Session().minutesLeftNow = static_cast<int16_t>(left);
    Session().minutesUsedToday = static_cast<int16_t>(used);
  }
  std::string pcbPath, usersPath;
};

TEST_F(PcboardTest, RoundTripChangesOnlyTheMinutesAndKeepsTheBytesAfterTheRecord) {
  Install(PcboardSys());
  ReadPcboardSys();
  const CallerInfo& c = Caller();
  EXPECT_EQ(c.dropFileFormat, kFormatPcboardSys);
  EXPECT_TRUE(Session().localDisplay);
  EXPECT_EQ(c.printerOn, 0);
  EXPECT_EQ(c.pageBell, -1);
  EXPECT_EQ(c.callerAlarm, 0);
  EXPECT_EQ(c.sysopNextFlag, " ");
  EXPECT_EQ(c.errorCorrecting, 1);
  EXPECT_EQ(c.graphicsMode, "Y");
  EXPECT_TRUE(Session().graphicsOn);
  EXPECT_EQ(c.lockedBaud, "38400");
  EXPECT_EQ(c.baudRate, "14400");
  EXPECT_EQ(c.userRecord, 2);
  EXPECT_EQ(c.firstName, "JOHN");
  EXPECT_EQ(c.password, "SECRET");
  EXPECT_EQ(c.logonMinute, 590);
  EXPECT_EQ(c.logonTime, "09:50");
  EXPECT_EQ(c.fullName, "JOHN DOE");
  EXPECT_EQ(c.timeLimit, 45);
  EXPECT_EQ(c.node, 3);
  EXPECT_EQ(c.comPort, 2);
  EXPECT_EQ(c.usersFilePath, usersPath);
  // From here the values come from the second users record, whose level is 100 + 2. The city loses
  // its padding, while the comment keeps its trailing blanks.
  EXPECT_EQ(c.city, "SPRINGFIELD, IL");
  EXPECT_EQ(c.homePhone, "217-555-3434");
  EXPECT_EQ(c.lastDateOn, "12-20-26");
  EXPECT_EQ(c.securityLevel, 102);
  EXPECT_EQ(c.timesOn, 42);
  EXPECT_EQ(c.userComment, "Likes antiques                ");
  EXPECT_EQ(c.expiryDate, "271231");

  EndAfter(35, 25);
  WritePcboardSys();
  // The expected file is built from the fixture, so a change at an offset other than 54 (minutes
  // used) or 109 (minutes left) fails, the eight bytes after the record included.
  std::string want = PcboardSys();
  Put16(want, 54, 25);
  Put16(want, 109, 35);
  EXPECT_EQ(ReadBytes(pcbPath), want);
  // Nothing in the caller's record changed, so the users file must stay byte for byte.
  EXPECT_EQ(ReadBytes(usersPath), UsersFile());
}

TEST_F(PcboardTest, EdgeCasesReadAndWrittenBack) {
  // change alters the fixture before the reading, check looks at the caller, and written applies
  // to the same bytes what the door itself changes. An empty written means the file goes back
  // exactly as it was.
  struct Case {
    const char* name;
    std::function<void(std::string&)> change;
    std::string line78;
    std::function<void()> check;
    std::function<void(std::string&)> written;
  };
  const Case cases[] = {
      {"Local connect speed", [](std::string& r) { Put(r, 18, "Local"); }, "0",
       [] { EXPECT_EQ(Caller().baudRate, "LOCAL"); }, [](std::string&) {}},
      {"graphics 7 is no colour and goes back as read", [](std::string& r) { r[11] = '7'; }, "0",
       [] {
         // The caller gets N, but the 7 goes back to the file because the field did not change
         // during the session.
         EXPECT_EQ(Caller().graphicsMode, "N");
         EXPECT_FALSE(Session().graphicsOn);
       },
       [](std::string&) {}},
      // One host pads its text fields with NULs.
      {"NUL padding", [](std::string& r) {
         // The lengths are spelt out so that the NULs are part of the string.
         Put(r, 18, std::string("2400\0", 5));
         Put(r, 25, std::string("JOHN\0\0\0\0\0\0\0\0\0\0\0", 15));
         Put(r, 84, "JOHN DOE" + std::string(17, '\0'));
       }, "0",
       [] {
         EXPECT_EQ(Caller().baudRate, "2400");
         EXPECT_EQ(Caller().firstName, "JOHN");
         EXPECT_EQ(Caller().fullName, "JOHN DOE");
       },
       [](std::string&) {}},
      {"line 78 -1 asks for an exit after the caller", [](std::string&) {}, "-1",
       [] { EXPECT_EQ(Caller().sysopNextFlag, "X"); }, [](std::string& r) { r[8] = 'X'; }},
      {"line 78 -1 leaves a sysop-next request", [](std::string& r) { r[8] = 'N'; }, "-1",
       [] { EXPECT_EQ(Caller().sysopNextFlag, "N"); }, [](std::string&) {}},
      {"language is left-aligned", [](std::string& r) { Put(r, 80, " EN "); }, "0", [] {},
       [](std::string& r) { Put(r, 80, "EN  "); }},
      {"port letter is no port", [](std::string& r) { r[125] = 'X'; }, "0",
       [] { EXPECT_EQ(Caller().comPort, 0); }, [](std::string&) {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Session() = DoorSession{};
    Caller() = CallerInfo{};
    std::string pcb = PcboardSys();
    k.change(pcb);
    Install(pcb, k.line78);
    ReadPcboardSys();
    k.check();
    // 45 left and 5 used are the values already in the record, so the minutes add no difference of
    // their own.
    EndAfter(45, 5);
    WritePcboardSys();
    // pcb turns from input into expected output here, so this must come after Install.
    k.written(pcb);
    EXPECT_EQ(ReadBytes(pcbPath), pcb);
  }
}

TEST_F(PcboardTest, PcboardDatComesFromPcbdatWhenItIsSet) {
  Install(PcboardSys());
  std::filesystem::create_directory(dir + "/cfg");
  WriteBytes(dir + "/cfg/main.dat", Joined(PcboardDat(dir + "/cfg/USERS", "-1"), "\n"));
  WriteBytes(dir + "/cfg/USERS", UsersFile());
  setenv("PCBDAT", (dir + "/cfg/main.dat").c_str(), 1);
  ReadPcboardSys();
  EXPECT_EQ(Caller().usersFilePath, dir + "/cfg/USERS");
  EXPECT_EQ(Caller().sysopNextFlag, "X");
}

// A short PCBOARD.SYS or a blank connect speed, in either format: refused,
// naming the file and what is wrong, and nothing is written.
TEST_F(PcboardTest, ShortPcboardSysOrBlankSpeedIsRefused) {
  std::string blank = PcboardSys();
  Put(blank, 18, "     ");
  std::string nuls = PcboardSys();
  // Five NULs count as blank too, for hosts that pad with them.
  Put(nuls, 18, std::string(5, '\0'));
  const std::pair<std::string, const char*> damaged[] = {
      {PcboardSys().substr(0, 100), "it has 100 of the 128 bytes of its record"},
      {"", "it has 0 of the 128 bytes"},
      {blank, "the connect speed is blank"},
      {nuls, "the connect speed is blank"},
  };
  for (DropFileFormat format : {kFormatPcboardSys, kFormatUsersSys}) {
    for (const auto& [pcb, detail] : damaged) {
      SCOPED_TRACE(std::to_string(format) + ": " + detail);
      Session() = DoorSession{};
      Caller() = CallerInfo{};
      Install(pcb);
      // USERS.SYS is not written at all, yet the error names PCBOARD.SYS: its damage is reported
      // before the missing drop file.
      if (format == kFormatUsersSys) Caller().dropFilePath = dir + "/USERS.SYS";
      DoorError e = ErrorOf([&] { ReadDropFile(format); });
      EXPECT_EQ(e.code(), kErrInputPastEnd);
      EXPECT_EQ(e.location(), format == kFormatPcboardSys ? 50 : 0);
      EXPECT_EQ(e.file(), pcbPath);
      EXPECT_NE(e.detail().find(detail), std::string::npos) << e.detail();
      EXPECT_EQ(ReadBytes(pcbPath), pcb);
    }
  }
}

TEST_F(PcboardTest, DamagedFilesEndInDoorErrorAndNothingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(std::string& pcb, std::vector<std::string>& dat)> damage;
    int code;
  };
  // Record numbers count from 1, so 0 and -2 are bad numbers, while 4 is a possible number past
  // the end of a three-record file; the codes differ accordingly.
  const Case cases[] = {
      {"record number 0", [](std::string& p, auto&) { Put16(p, 23, 0); }, kErrBadRecordNumber},
      {"record number past the users file", [](std::string& p, auto&) { Put16(p, 23, 4); },
       kErrInputPastEnd},
      {"negative record number", [](std::string& p, auto&) { Put16(p, 23, -2); },
       kErrBadRecordNumber},
      {"PCBOARD.DAT without line 78", [](std::string&, auto& d) { d.resize(77); }, kErrInputPastEnd},
      {"users file missing", [](std::string&, auto& d) { d[28] += ".gone"; }, kErrFileNotFound},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Caller() = CallerInfo{};
    std::string pcb = PcboardSys();
    Install(pcb);
    auto dat = PcboardDat(usersPath, "0");
    k.damage(pcb, dat);
    WriteBytes(pcbPath, pcb);
    WriteBytes(dir + "/PCBOARD.DAT", Joined(dat));
    DoorError e = ErrorOf([] { ReadPcboardSys(); });
    EXPECT_EQ(e.code(), k.code);
    EXPECT_EQ(e.location(), 50);
    EXPECT_EQ(ReadBytes(pcbPath), pcb);
    EXPECT_EQ(ReadBytes(usersPath), UsersFile());
  }
}

TEST_F(PcboardTest, LevelAboveAByteIsAnOverflowAndNoFileIsTouched) {
  Install(PcboardSys());
  ReadPcboardSys();
  // The users record keeps the level in one byte, 255 at most.
  Caller().securityLevel = 300;
  EndAfter(35, 25);
  EXPECT_EQ(ErrorOf([] { WritePcboardSys(); }).code(), kErrOverflow);
  // The overflow must be found before the first write: had PCBOARD.SYS been written by then, its
  // minutes would already be changed.
  EXPECT_EQ(ReadBytes(pcbPath), PcboardSys());
  EXPECT_EQ(ReadBytes(usersPath), UsersFile());
}

// Day 1 is 1 January 1900. The quirk: 29 February 1996 and 1 March 1996 share day 35124. The
// result needs more than a signed 16-bit number, as 46751 shows.
TEST(DayNumberTest, CountsFrom1899WithTheLeapYearQuirk) {
  const struct {
    int y, m, d;
    int32_t want;
  } cases[] = {{1994, 1, 1, 34334}, {1996, 3, 1, 35124}, {1996, 2, 29, 35124},
               {1900, 1, 1, 1},     {1900, 0, 0, 0},     {2027, 12, 31, 46751}};
  for (const auto& k : cases) EXPECT_EQ(DayNumber(k.y, k.m, k.d), k.want) << k.y << "-" << k.m << "-" << k.d;
}

// USERS.SYS: version 1499 has the 258-byte record, 1500 adds the alias.
std::string UsersSys(int version) {
  // The tail after the record has to survive the write-back; withAlias adds the alias from version
  // 1500 on.
  return UsersSysBytes({.version = version, .name = "JOHN DOE", .city = "SPRINGFIELD, IL",
                        .password = "SECRET", .dataPhone = "217-555-1212  ",
                        .homePhone = "217-555-3434  ", .expert = 1, .security = 110, .timesOn = 42,
                        .uploads = 10, .downloads = 20, .comment = "Likes antiques",
                        .minutesToday = 25, .withAlias = version >= 1500, .alias = "JD"}) +
         "tail";
}

TEST_F(PcboardTest, UsersSysByVersionReadAndWrittenBack) {
  for (int version : {1499, 1500}) {
    SCOPED_TRACE(version);
    Session() = DoorSession{};
    Caller() = CallerInfo{};
    // Lower-case names on disk, as on a Linux host.
    Install(PcboardSys(), "0", "lower");
    const std::string usersSys = dir + "/users.sys";
    WriteBytes(usersSys, UsersSys(version));
    Caller().dropFilePath = dir + "/USERS.SYS";
    ReadDropFile(FormatForPath(Caller().dropFilePath));
    const CallerInfo& c = Caller();
    EXPECT_EQ(c.dropFileFormat, kFormatUsersSys);
    EXPECT_EQ(c.usersSysVersion, version);
    EXPECT_EQ(c.fullName, "JOHN DOE");
    EXPECT_EQ(c.password, "SECRET");
    EXPECT_EQ(c.expertMode, "Y");
    // USERS.SYS gives 110 and wins over the 102 of the users file.
    EXPECT_EQ(c.securityLevel, 110);
    EXPECT_EQ(c.elapsedTimeOn, 25);
    EXPECT_EQ(c.alias, version >= 1500 ? "JD" : "");
    EXPECT_EQ(c.lastDateOn, "12-20-26");  // from the users file
    EXPECT_EQ(c.expiryDate, "271231");
    EXPECT_EQ(c.firstName, "JOHN");
    EXPECT_EQ(c.timeLimit, 45);

    Session().sysopTimeAdjust = 10;  // the sysop took ten minutes
    EndAfter(25, 45);
    WriteDropFile();
    std::string want = UsersSys(version);
    want[39] = 1;
    Put(want, 134, "10:00 ");
    // The minutes at 220 go from 25 to 35 with the adjustment of 10; in the tests that leave it at
    // 0 the 25 stays.
    Put16(want, 220, 35);
    // The users record has the expiry as 271231; USERS.SYS takes it as a day number, 46751, in two
    // bytes.
    Put16(want, 222, DayNumber(2027, 12, 31));  // 00 to 79 are 2000 to 2079
    EXPECT_EQ(ReadBytes(usersSys), want);
    std::string pcb = PcboardSys();
    Put16(pcb, 54, 45);
    Put16(pcb, 109, 25);
    EXPECT_EQ(ReadBytes(pcbPath), pcb);
    // The users file takes the caller's expert flag and level from USERS.SYS.
    std::string users = UsersFile();
    // Users records are 400 bytes long, so 400 is the start of the caller's, the second.
    users[400 + 98] = 'Y';
    users[400 + 107] = 110;
    EXPECT_EQ(ReadBytes(usersPath), users);
    EXPECT_EQ(DirEntries(dir), (std::vector<std::string>{"USERS", "pcboard.dat", "pcboard.sys", "users.sys"}));
  }
}

// Each of the BBS's files a PCBoard session writes back, swapped after the
// reading for a link to another file or a hard link to it: nothing is
// written through it, and neither is any other of the session's files.
TEST_F(PcboardTest, ASwappedFileStopsTheWholeWriteBack) {
  struct Case {
    const char* session;  // the drop file
    const char* swapped;  // the file swapped, in the test directory
    bool hardLink;
  } cases[] = {
      {"PCBOARD.SYS", "PCBOARD.SYS", false}, {"PCBOARD.SYS", "USERS", false},
      {"PCBOARD.SYS", "USERS", true},        {"USERS.SYS", "USERS.SYS", false},
      {"USERS.SYS", "PCBOARD.SYS", true},
  };
  const std::string victim = "the sysop's own file";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.session) + ", " + c.swapped + (c.hardLink ? " hard-linked" : " linked"));
    Session() = DoorSession{};
    Caller() = CallerInfo{};
    // A link left by the case before must go first: Install opens files by name and would write
    // through it into the victim. remove takes away the link itself, not its target.
    for (const std::string& name : DirEntries(dir)) std::filesystem::remove(dir + "/" + name);
    Install(PcboardSys());
    WriteBytes(dir + "/USERS.SYS", UsersSys(1500));
    WriteBytes(dir + "/victim", victim);
    Caller().dropFilePath = dir + "/" + c.session;
    ReadDropFile(FormatForPath(Caller().dropFilePath));
    std::map<std::string, std::string> before;
    for (const std::string& name : DirEntries(dir)) before[name] = ReadBytes(dir + "/" + name);
    const std::string at = dir + "/" + c.swapped;
    // A link cannot be made where the name already exists.
    std::filesystem::remove(at);
    if (c.hardLink)
      std::filesystem::create_hard_link(dir + "/victim", at);
    else
      std::filesystem::create_symlink(dir + "/victim", at);
    EndAfter(20, 40);
    DoorError e = ErrorOf([] { WriteDropFile(); });
    EXPECT_EQ(e.code(), kErrPathAccess);
    // The error names the swapped file, even when it is not the drop file of the session.
    EXPECT_EQ(e.file(), at);
    EXPECT_NE(e.detail().find("; nothing was written back"), std::string::npos) << e.detail();
    // The swapped name now shows the victim's bytes, so it is left out here; the victim is
    // compared below.
    for (const auto& [name, bytes] : before)
      if (name != c.swapped) {
        EXPECT_EQ(ReadBytes(dir + "/" + name), bytes) << name;
      }
    EXPECT_EQ(ReadBytes(dir + "/victim"), victim);
  }
}

// Two-digit expiry years as hosts read them, and no expiry as day 0.
TEST_F(PcboardTest, ExpiryDayNumberReadsTwoDigitYearsInAWindow) {
  // The window turns at 80: 791231 is in 2079 and 800101 in 1980.
  const std::pair<const char*, int32_t> cases[] = {{"261231", DayNumber(2026, 12, 31)},
                                                   {"791231", DayNumber(2079, 12, 31)},
                                                   {"800101", DayNumber(1980, 1, 1)},
                                                   {"991231", DayNumber(1999, 12, 31)},
                                                   {"000000", 0},
                                                   {"      ", 0}};
  for (const auto& [expiry, day] : cases) {
    SCOPED_TRACE(expiry);
    Session() = DoorSession{};
    Caller() = CallerInfo{};
    Install(PcboardSys());
    std::string users = UsersFile();
    Put(users, 400 + 185, expiry);
    WriteBytes(usersPath, users);
    WriteBytes(dir + "/USERS.SYS", UsersSys(1500));
    Caller().dropFilePath = dir + "/USERS.SYS";
    ReadUsersSys();
    EndAfter(45, 5);
    WriteUsersSys();
    const std::string written = ReadBytes(dir + "/USERS.SYS");
    // The field is 16 bits, low byte first, and the casts to uint8_t keep a byte above 127 from
    // turning negative. 31 December 2079 is day 65744, of which 208 is left.
    EXPECT_EQ(static_cast<int16_t>(static_cast<uint8_t>(written[222]) | (static_cast<uint8_t>(written[223]) << 8)),
              static_cast<int16_t>(day & 0xffff));
  }
}

// A host of version 1500 or later that writes the short record: no alias,
// and the record goes back in the length it came in.
TEST_F(PcboardTest, ShortRecordOfALaterVersionHasNoAliasAndKeepsItsLength) {
  Install(PcboardSys());
  // The 1499 form has no alias; the version number is then raised to 1530, so that version and
  // record length disagree.
  std::string bytes = UsersSys(1499);
  Put16(bytes, 0, 1530);
  Put16(bytes, 6, 218);
  bytes.resize(258);
  WriteBytes(dir + "/USERS.SYS", bytes);
  Caller().dropFilePath = dir + "/USERS.SYS";
  ReadUsersSys();
  EXPECT_EQ(Caller().alias, "");
  EXPECT_EQ(Caller().fullName, "JOHN DOE");
  EndAfter(45, 5);
  WriteUsersSys();
  const std::string written = ReadBytes(dir + "/USERS.SYS");
  // A longer file would mean that an alias had been added on the strength of the version alone.
  ASSERT_EQ(written.size(), 258u);
  std::string want = bytes;
  Put(want, 134, "10:00 ");
  Put16(want, 222, DayNumber(2027, 12, 31));
  want[39] = 1;
  EXPECT_EQ(written, want);
}

TEST_F(PcboardTest, UsersSysShorterThanItsVersionsRecordIsAnError) {
  // 257 is one byte short even of the record without an alias, so version 1500 cannot pass it off
  // as the short form.
  for (auto [version, size] : {std::pair{1499, 200}, std::pair{1500, 257}}) {
    Caller() = CallerInfo{};
    Install(PcboardSys());
    const std::string bytes = UsersSys(version).substr(0, size);
    WriteBytes(dir + "/USERS.SYS", bytes);
    Caller().dropFilePath = dir + "/USERS.SYS";
    EXPECT_EQ(ErrorOf([] { ReadUsersSys(); }).code(), kErrInputPastEnd) << version;
    EXPECT_EQ(ReadBytes(dir + "/USERS.SYS"), bytes);
  }
}

}  // namespace
}  // namespace lotmara::testing

namespace lotmara::testing {
namespace {

// Hosts that emulate PCBoard write PCBOARD.SYS and USERS.SYS and no
// PCBOARD.DAT: the session runs on those two, whichever the configuration
// names, the users file is neither looked for nor written, and the reader
// leaves one note for the error log naming the missing file.
TEST_F(PcboardTest, WithoutPcboardDatPcboardSysAndUsersSysGiveTheSession) {
  for (const char* named : {"PCBOARD.SYS", "USERS.SYS"}) {
    SCOPED_TRACE(named);
    // This dir hides the fixture's, so this-> is needed to reach that one. A directory of its own
    // for each round keeps the listing at the end exact.
    const std::string dir = this->dir + "/" + named + ".d";
    std::filesystem::create_directory(dir);
    Session() = DoorSession{};
    Caller() = CallerInfo{};
    const std::string pcbSys = dir + "/PCBOARD.SYS", usersSys = dir + "/USERS.SYS";
    WriteBytes(pcbSys, PcboardSys());
    WriteBytes(usersSys, UsersSys(1500));
    Caller().dropFilePath = dir + "/" + named;
    ReadDropFile(FormatForPath(Caller().dropFilePath));
    const CallerInfo& c = Caller();
    EXPECT_TRUE(c.usersFileLeftOut);
    EXPECT_EQ(c.fullName, "JOHN DOE");
    EXPECT_EQ(c.securityLevel, 110);  // from USERS.SYS, where the users file would give it
    EXPECT_EQ(c.city, "SPRINGFIELD, IL");
    EXPECT_EQ(c.timeLimit, 45);
    // Taking the note empties it, which the second call below checks.
    std::optional<DoorError> note = TakeReaderNote();
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->code(), kErrFileNotFound);
    EXPECT_EQ(note->file(), dir + "/PCBOARD.DAT");
    EXPECT_FALSE(TakeReaderNote().has_value()) << "one note, taken once";

    EndAfter(35, 25);
    WriteDropFile();
    std::string pcb = PcboardSys();
    // PCBOARD.SYS gets the minutes in both rounds, whichever file was named.
    Put16(pcb, 54, 25);
    Put16(pcb, 109, 35);
    EXPECT_EQ(ReadBytes(pcbSys), pcb);
    std::string users = UsersSys(1500);
    // USERS.SYS is written only when it is the drop file; in the other round it must stay as it
    // was.
    if (std::string(named) == "USERS.SYS") {
      users[39] = 1;
      Put(users, 134, "10:00 ");  // the expiry at 222 stays as the host wrote it
    }
    EXPECT_EQ(ReadBytes(usersSys), users);
    EXPECT_EQ(DirEntries(dir), (std::vector<std::string>{"PCBOARD.SYS", "USERS.SYS"}));
  }
}

// A level the users file could not hold (it keeps one byte) does not stop
// the write-back when there is no users file.
TEST_F(PcboardTest, WithoutPcboardDatALevelAboveAByteIsWrittenBack) {
  std::string users = UsersSys(1500);
  // Offset 145 is the level, two bytes wide in USERS.SYS, so 300 fits here.
  Put16(users, 145, 300);
  WriteBytes(dir + "/PCBOARD.SYS", PcboardSys());
  WriteBytes(dir + "/USERS.SYS", users);
  Caller().dropFilePath = dir + "/USERS.SYS";
  ReadDropFile(kFormatUsersSys);
  EXPECT_EQ(Caller().securityLevel, 300);
  EndAfter(35, 25);
  EXPECT_TRUE(WriteDropFile());
  // Only the two bytes of the level are compared; other parts of the record may change.
  EXPECT_EQ(ReadBytes(dir + "/USERS.SYS").substr(145, 2), users.substr(145, 2));
}

// Without USERS.SYS beside it, or with PCBDAT naming a file that is not
// there, a missing PCBOARD.DAT is the error it always was.
TEST_F(PcboardTest, MissingPcboardDatIsStillAnErrorWhenNothingStandsInForIt) {
  // The round without PCBDAT must come first, as the setenv below lasts until TearDown.
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "PCBDAT names it" : "no USERS.SYS");
    Caller() = CallerInfo{};
    const std::string dir = this->dir + (named ? "/named" : "/alone");
    std::filesystem::create_directory(dir);
    WriteBytes(dir + "/PCBOARD.SYS", PcboardSys());
    if (named) {
      // USERS.SYS is present this time, but an explicit PCBDAT rules out going on without the file
      // it names.
      WriteBytes(dir + "/USERS.SYS", UsersSys(1500));
      setenv("PCBDAT", (dir + "/cfg/PCBOARD.DAT").c_str(), 1);
    }
    Caller().dropFilePath = dir + "/PCBOARD.SYS";
    DoorError e = ErrorOf([] { ReadPcboardSys(); });
    EXPECT_EQ(e.code(), kErrFileNotFound);
    EXPECT_EQ(e.file(), named ? dir + "/cfg/PCBOARD.DAT" : dir + "/PCBOARD.DAT");
    // The missing file is thrown, not noted: a note goes with a session that runs on.
    EXPECT_FALSE(TakeReaderNote().has_value());
    EXPECT_FALSE(Caller().usersFileLeftOut);
  }
}

}  // namespace
}  // namespace lotmara::testing
