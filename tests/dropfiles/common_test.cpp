// What every format shares: choosing the format, the missing-file screen,
// finding a file whatever its letter case, and which writer runs.
#include "dropfiles/helpers.h"
#include "system/host.h"

namespace lotmara::testing {
namespace {

using DropFileCommonTest = DoorTest;

TEST_F(DropFileCommonTest, FormatIsChosenByTheEndOfThePathInAnyCase) {
  const std::pair<const char*, DropFileFormat> cases[] = {
      {"/bbs/node1/pcboard.sys", kFormatPcboardSys},
      {"/bbs/USERS.SYS", kFormatUsersSys},
      {"/home/bbs/node1/door.sys", kFormatDoorSys},
      {"/bbs/XDOOR.SYS", kFormatDoorSys},
      {"/bbs/CallInfo.bbs", kFormatCallinfo},
      {"/bbs/DORINFO1.DEF", kFormatDorinfo},
      {"/bbs/dorinfo.def", kFormatDorinfo},
      {"/bbs/DORINFO12.DEF", kFormatNone},  // "DORINFO" no longer in the last 12
      {"/bbs/SFDOORS.DAT", kFormatSfdoors},
      {"/bbs/userinfo.dat", kFormatUserinfo},
      {"/bbs/GTUSER.BBS", kFormatGtuser},
      {"/bbs/tribbs.sys", kFormatTribbs},
      {"/bbs/node1/chain.txt", kFormatChainTxt},
      {"/bbs/CHAIN.DAT", kFormatNone},
      {"", kFormatNone},
  };
  for (const auto& [path, format] : cases) EXPECT_EQ(FormatForPath(path), format) << path;
}

TEST_F(DropFileCommonTest, MissingFileShowsTheErrorWaitsAndReportsFileNotFound) {
  Caller().dropFilePath = dir + "/DOOR.SYS";
  TheHost().console.Write("old text");
  const int64_t start = clock.MonotonicMs();
  DoorError e = ErrorOf([] { ReadDoorSys(); });
  EXPECT_EQ(e.code(), kErrFileNotFound);
  EXPECT_EQ(e.location(), 30);
  EXPECT_GE(clock.MonotonicMs() - start, 4000);
  EXPECT_LT(clock.MonotonicMs() - start, 5000);
  ConsoleModel& con = TheHost().console;
  EXPECT_EQ(con.TakeBells(), 1);
  EXPECT_EQ(con.At(1, 1).ch, ' ');  // the screen was cleared
  const std::string text = "Error reading System File!!";
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(con.At(19, 20 + static_cast<int>(i)).ch, static_cast<uint8_t>(text[i]));
    EXPECT_EQ(con.At(19, 20 + static_cast<int>(i)).attr, 0x0C);
  }
  EXPECT_EQ(DirEntries(dir), std::vector<std::string>{});
}

TEST_F(DropFileCommonTest, KeyEndsTheMissingFilePauseEarly) {
  keyboard.keys.push_back("x");
  const int64_t start = clock.MonotonicMs();
  EXPECT_EQ(ErrorOf([] { CheckDropFile("", 20); }).location(), 20);
  EXPECT_LT(clock.MonotonicMs() - start, 1000);
  EXPECT_TRUE(keyboard.keys.empty());
}

TEST_F(DropFileCommonTest, DirectoryIsNoDropFile) {
  keyboard.keys.push_back("x");
  EXPECT_EQ(ErrorOf([&] { CheckDropFile(dir, 30); }).code(), kErrFileNotFound);
}

TEST_F(DropFileCommonTest, FileIsFoundWhateverItsLetterCaseAndWrittenBackInPlace) {
  WriteBytes(dir + "/door.sys", ShortDoorSys());
  Caller().dropFilePath = dir + "/DOOR.SYS";
  ReadDoorSys();
  EXPECT_EQ(Caller().baudRate, "2400");
  WriteDoorSys();
  EXPECT_EQ(DirEntries(dir), std::vector<std::string>{"door.sys"});
  EXPECT_EQ(LinesOf(ReadBytes(dir + "/door.sys")).size(), 32u);
}

// The exact name wins; two names that match only in another letter case are
// refused, naming both, and neither is touched.
TEST_F(DropFileCommonTest, ExactNameFirstAndTwoOtherMatchesAreAnError) {
  WriteBytes(dir + "/door.sys", ShortDoorSys());
  WriteBytes(dir + "/DOOR.SYS", ShortDoorSys());
  Caller().dropFilePath = dir + "/DOOR.SYS";
  ReadDoorSys();
  EXPECT_EQ(Caller().fullName, "JOHN DOE");

  Caller() = CallerInfo{};
  Caller().dropFilePath = dir + "/Door.Sys";
  DoorError e = ErrorOf([] { ReadDoorSys(); });
  EXPECT_EQ(e.code(), kErrBadFileName);
  EXPECT_EQ(e.location(), 30);
  EXPECT_NE(e.detail().find("DOOR.SYS and door.sys"), std::string::npos) << e.detail();
  EXPECT_EQ(DirEntries(dir), (std::vector<std::string>{"DOOR.SYS", "door.sys"}));
}

TEST_F(DropFileCommonTest, WriterRunsByFormatCode) {
  Caller().dropFileFormat = kFormatNone;
  EXPECT_FALSE(WriteDropFile());
  Caller().dropFileFormat = 13;
  EXPECT_FALSE(WriteDropFile());
  Caller().dropFilePath = dir + "/GTUSER.BBS";
  for (int16_t code : {int16_t{5}, int16_t{kFormatGtuser}, int16_t{kFormatDoor32}}) {
    Caller().dropFileFormat = code;
    EXPECT_TRUE(WriteDropFile());
  }
  EXPECT_EQ(DirEntries(dir), std::vector<std::string>{});

  Caller().dropFileFormat = kFormatDoorSys;
  Caller().dropFilePath = dir + "/DOOR.SYS";
  EXPECT_TRUE(WriteDropFile());
  EXPECT_EQ(DirEntries(dir), std::vector<std::string>{"DOOR.SYS"});
}

TEST_F(DropFileCommonTest, RewriteKeepsTheFilesPermissions) {
  const std::string path = dir + "/DOOR.SYS";
  WriteBytes(path, ShortDoorSys());
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  Caller().dropFilePath = path;
  ReadDoorSys();
  WriteDoorSys();
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
}

}  // namespace
}  // namespace lotmara::testing

namespace lotmara::testing {
namespace {

TEST_F(DropFileCommonTest, RewriteGoesThroughASymbolicLink) {
  std::filesystem::create_directory(dir + "/node1");
  WriteBytes(dir + "/node1/DOOR.SYS", ShortDoorSys());
  std::filesystem::create_symlink(dir + "/node1/DOOR.SYS", dir + "/DOOR.SYS");
  Caller().dropFilePath = dir + "/DOOR.SYS";
  ReadDoorSys();
  WriteDoorSys();
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/DOOR.SYS"));
  EXPECT_EQ(LinesOf(ReadBytes(dir + "/node1/DOOR.SYS")).size(), 32u);
}

// Random bytes in place of each drop file: every reader, and the writer after
// a read that went through, ends normally or in the door's own errors.
TEST_F(DropFileCommonTest, GarbageNeverCrashesAReaderOrWriter) {
  const char* names[] = {"PCBOARD.SYS", "USERS.SYS", "DOOR.SYS", "CALLINFO.BBS", "DORINFO1.DEF",
                         "SFDOORS.DAT", "USERINFO.DAT", "GTUSER.BBS", "TRIBBS.SYS"};
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7fff; };
  for (const char* name : names) {
    for (int round = 0; round < 40; ++round) {
      Session() = DoorSession{};
      Caller() = CallerInfo{};
      keyboard.keys.assign(3, "x");
      std::string bytes(next() % 700, '\0');
      // Half the rounds printable, with line ends and blanks, so parsing goes deep.
      for (char& ch : bytes)
        ch = round % 2 ? static_cast<char>(next() % 256)
                       : " 0123456789-:,.ABCLOCALMNPYN\r\n"[next() % 30];
      WriteBytes(dir + "/" + name, bytes);
      WriteBytes(dir + "/PCBOARD.SYS", bytes);
      WriteBytes(dir + "/DOOR.SYS", bytes);
      WriteBytes(dir + "/PCBOARD.DAT", bytes);
      Caller().dropFilePath = dir + "/" + name;
      Caller().comPort = Caller().node = 1;
      try {
        ReadDropFile(FormatForPath(name));
        WriteDropFile();
      } catch (const DoorError&) {
      } catch (const ProgramExit&) {
      }
    }
  }
}

}  // namespace
}  // namespace lotmara::testing
