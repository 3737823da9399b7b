// What every format shares: choosing the format, the missing-file screen,
// finding a file whatever its letter case, and which writer runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "dropfiles/helpers.h"
#include "system/file_ops.h"
#include "system/files.h"
#include "system/host.h"
#include "system/text.h"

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
  // Text put on the screen beforehand gives the later check at row 1, column 1 something to find
  // if the screen was not cleared.
  TheHost().console.Write("old text");
  const int64_t start = clock.MonotonicMs();
  DoorError e = ErrorOf([] { ReadDoorSys(); });
  EXPECT_EQ(e.code(), kErrFileNotFound);
  EXPECT_EQ(e.location(), 30);
  // With no key waiting the pause runs its full length, at least 4 and under 5 seconds by the
  // test's clock.
  EXPECT_GE(clock.MonotonicMs() - start, 4000);
  EXPECT_LT(clock.MonotonicMs() - start, 5000);
  ConsoleModel& con = TheHost().console;
  EXPECT_EQ(con.TakeBells(), 1);
  EXPECT_EQ(con.At(1, 1).ch, ' ');  // the screen was cleared
  // The message is 27 characters long and starts at row 19, column 20, so the loop checks columns
  // 20 to 46. Attribute 0x0C is light red on black.
  const std::string text = "Error reading System File!!";
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(con.At(19, 20 + static_cast<int>(i)).ch, static_cast<uint8_t>(text[i]));
    EXPECT_EQ(con.At(19, 20 + static_cast<int>(i)).attr, 0x0C);
  }
  EXPECT_EQ(DirEntries(dir), std::vector<std::string>{});
}

TEST_F(DropFileCommonTest, KeyEndsTheMissingFilePauseEarly) {
  // A key queued before the call ends the pause at once, and the pause takes it from the queue.
  // The empty path counts as a missing file, and the location reported is the number passed in.
  keyboard.keys.push_back("x");
  const int64_t start = clock.MonotonicMs();
  EXPECT_EQ(ErrorOf([] { CheckDropFile("", 20); }).location(), 20);
  EXPECT_LT(clock.MonotonicMs() - start, 1000);
  EXPECT_TRUE(keyboard.keys.empty());
}

TEST_F(DropFileCommonTest, DirectoryIsNoDropFile) {
  // The path exists here, so a plain test for existence would let it through. The queued key just
  // cuts the pause short.
  keyboard.keys.push_back("x");
  EXPECT_EQ(ErrorOf([&] { CheckDropFile(dir, 30); }).code(), kErrFileNotFound);
}

TEST_F(DropFileCommonTest, FileIsFoundWhateverItsLetterCaseAndWrittenBackInPlace) {
  WriteBytes(dir + "/door.sys", ShortDoorSys());
  Caller().dropFilePath = dir + "/DOOR.SYS";
  ReadDoorSys();
  EXPECT_EQ(Caller().baudRate, "2400");
  WriteDoorSys();
  // A writer that used the path as given would leave a second file, DOOR.SYS, next to the host's
  // door.sys. The host would then go on reading the old one.
  EXPECT_EQ(DirEntries(dir), std::vector<std::string>{"door.sys"});
  EXPECT_EQ(LinesOf(ReadBytes(dir + "/door.sys")).size(), 32u);
}

// The exact name wins; two names that match only in another letter case are
// refused, naming both, and neither is touched.
TEST_F(DropFileCommonTest, ExactNameFirstAndTwoOtherMatchesAreAnError) {
  // The two names differ in letter case alone, so this test needs a file system that tells them
  // apart. On one that does not, the second write would replace the first file.
  WriteBytes(dir + "/door.sys", ShortDoorSys());
  WriteBytes(dir + "/DOOR.SYS", ShortDoorSys());
  Caller().dropFilePath = dir + "/DOOR.SYS";
  ReadDoorSys();
  EXPECT_EQ(Caller().fullName, "JOHN DOE");

  // Door.Sys equals neither name exactly but matches both when case is ignored, so there is no
  // telling which file the host meant.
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

  WriteBytes(dir + "/DOOR.SYS", ShortDoorSys());
  Caller().dropFilePath = dir + "/DOOR.SYS";
  ReadDoorSys();
  EXPECT_TRUE(WriteDropFile());
  EXPECT_EQ(DirEntries(dir), std::vector<std::string>{"DOOR.SYS"});
}

TEST_F(DropFileCommonTest, RewriteKeepsTheFilesPermissions) {
  const std::string path = dir + "/DOOR.SYS";
  WriteBytes(path, ShortDoorSys());
  // Owner read and write plus group read, mode 0640. A rewrite that puts a new file in place of
  // the old one gets default permissions unless it copies these.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  Caller().dropFilePath = path;
  ReadDoorSys();
  WriteDoorSys();
  // The mask leaves the permission bits alone to be compared.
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
  // Renaming a new file over the link would replace the link itself and leave the host's file in
  // node1 unchanged. The checks below want the link still there and the 32 written lines in its
  // target.
  std::filesystem::create_symlink(dir + "/node1/DOOR.SYS", dir + "/DOOR.SYS");
  Caller().dropFilePath = dir + "/DOOR.SYS";
  ReadDoorSys();
  WriteDoorSys();
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/DOOR.SYS"));
  EXPECT_EQ(LinesOf(ReadBytes(dir + "/node1/DOOR.SYS")).size(), 32u);
}

// Whether a file call changes a file: a write, a removal, a new name or an
// open for writing.
bool Changes(const FileCall& call) {
  if (call.name == "open") return (call.flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
  return call.name != "read" && call.name != "pread" && call.name != "close" && call.name != "fsync" &&
         call.name != "fdatasync" && call.name != "syncfs";
}

std::string ChangesIn(const FileCallRecorder& recorder) {
  std::string made;
  for (const FileCall& call : recorder.calls())
    if (Changes(call)) made += call.name + " " + call.path + "; ";
  return made;
}

// Everything in the directory, name and bytes.
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> all;
  for (const std::string& name : DirEntries(dir)) all[name] = ReadBytes(dir + "/" + name);
  return all;
}

// Random bytes in place of each drop file. A reader does one of two things:
// it fills the caller (the format set, a name) or it refuses with a door error
// code; it never changes a file, and after a refusal the farewell's writer
// writes nothing back.
TEST_F(DropFileCommonTest, GarbageIsReadIntoTheCallerOrRefusedWithACodeAndNeverWritten) {
  const char* names[] = {"PCBOARD.SYS", "USERS.SYS", "DOOR.SYS", "CALLINFO.BBS", "DORINFO1.DEF",
                         "SFDOORS.DAT", "USERINFO.DAT", "GTUSER.BBS", "TRIBBS.SYS"};
  // The codes a refusal may carry: the drop files' own and the host layer's.
  const std::set<int> codes = {kErrIllegalFunctionCall, kErrTypeMismatch, kErrOutOfStringSpace,
                               kErrBadFileMode,         kErrOverflow,     kErrOutOfMemory,
                               kErrBadFileNumber,       kErrFileNotFound, kErrDeviceIo,
                               kErrDiskFull,            kErrInputPastEnd, kErrBadRecordNumber,
                               kErrBadFileName,         kErrDeviceUnavailable, kErrPermission,
                               kErrPathAccess,          kErrPathNotFound};
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7fff; };
  int read = 0, refused = 0;
  for (const char* name : names) {
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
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
      const std::map<std::string, std::string> before = Contents(dir);
      std::optional<int> code;
      {
        FileCallRecorder recorder;
        try {
          ReadDropFile(FormatForPath(name));
        } catch (const DoorError& e) {
          code = e.code();
          EXPECT_NE(e.file(), "") << "a refusal names its file";
        } catch (const ProgramExit&) {
          ADD_FAILURE() << "the reader ended the program";
        }
        EXPECT_EQ(ChangesIn(recorder), "") << "the reader changed a file";
      }
      if (!code) {
        ++read;
        EXPECT_EQ(Caller().dropFileFormat, FormatForPath(name));
        EXPECT_NE(Trim(Caller().fullName), "");
        continue;
      }
      ++refused;
      EXPECT_TRUE(codes.contains(*code)) << "code " << *code;
      FileCallRecorder recorder;
      try {
        WriteDropFile();
      } catch (const DoorError&) {
      }
      EXPECT_EQ(ChangesIn(recorder), "") << "written back after a refusal";
      EXPECT_EQ(Contents(dir), before);
    }
  }
  // Random bytes are refused nearly always: the refusals are what is tested.
  EXPECT_GT(refused, 300) << read << " read";
}

}  // namespace
}  // namespace lotmara::testing

namespace lotmara::testing {
namespace {

// The directory takes no new file: both the unnamed and the named temporary
// file are refused, as for a door that may write the drop file but not its
// directory.
int OpenNoNewFile(const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EACCES;
    return -1;
  }
  return SystemFileOps().open(path, flags, mode);
}
int NoTemporaryFile(char*, int) {
  errno = EACCES;
  return -1;
}

// What a neighbour who may write the node's directory swaps in for DOOR.SYS
// after the door read it; the write-back writes nothing through any of it.
struct Swap {
  const char* what;
  void (*make)(const std::string& node, const std::string& dir);
  std::string change;  // the error's detail, with "<dir>" for the test's directory
};

void Replace(const std::string& node, const std::function<void(const std::string&)>& make) {
  std::filesystem::remove(node + "/DOOR.SYS");
  make(node + "/DOOR.SYS");
}

const Swap kSwaps[] = {
    {"a link to the item file",
     [](const std::string& node, const std::string& dir) {
       Replace(node, [&](const std::string& at) { std::filesystem::create_symlink(dir + "/auction.dat", at); });
     },
     "now leads to <dir>/auction.dat, not to the file the door read"},
    {"a link out of the directory",
     [](const std::string& node, const std::string& dir) {
       Replace(node, [&](const std::string& at) { std::filesystem::create_symlink(dir + "/home/keys", at); });
     },
     "now leads to <dir>/home/keys, not to the file the door read"},
    {"a hard link to the item file",
     [](const std::string& node, const std::string& dir) {
       Replace(node, [&](const std::string& at) { std::filesystem::create_hard_link(dir + "/auction.dat", at); });
     },
     "is now another file than the one the door read"},
    {"a FIFO",
     [](const std::string& node, const std::string&) {
       Replace(node, [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); });
     },
     "is now a FIFO, not the file the door read"},
    {"a second name for the file read",
     [](const std::string& node, const std::string& dir) {
       std::filesystem::create_hard_link(node + "/DOOR.SYS", dir + "/home/copy");
     },
     "now has 2 hard links where it had 1"},
    {"nothing", [](const std::string& node, const std::string&) { std::filesystem::remove(node + "/DOOR.SYS"); },
     "is gone since the door read it"},
};

class WriteBackTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    node = dir + "/node";
    std::filesystem::create_directories(node);
    std::filesystem::create_directories(dir + "/home");
    WriteBytes(dir + "/auction.dat", kItems);
    WriteBytes(dir + "/home/keys", kKeys);
  }
  void TearDown() override {
    Ops() = SystemFileOps();
    DoorTest::TearDown();
  }
  // The directory may or may not take a new file.
  void NewFilesAllowed(bool allowed) {
    Ops() = SystemFileOps();
    if (allowed) return;
    Ops().open = OpenNoNewFile;
    Ops().mkostemp = NoTemporaryFile;
  }
  static constexpr const char* kItems = "the items, 729 bytes each";
  static constexpr const char* kKeys = "ssh-ed25519 AAAA the sysop's key";
  std::string node;
};

TEST_F(WriteBackTest, NothingIsWrittenThroughWhatWasSwappedIn) {
  for (bool newFiles : {true, false}) {
    for (const Swap& swap : kSwaps) {
      SCOPED_TRACE(std::string(swap.what) + (newFiles ? "" : ", in place"));
      std::filesystem::remove_all(node);
      std::filesystem::remove(dir + "/home/copy");
      std::filesystem::create_directories(node);
      WriteBytes(node + "/DOOR.SYS", ShortDoorSys());
      Caller() = CallerInfo{};
      Caller().dropFilePath = node + "/DOOR.SYS";
      ReadDoorSys();
      swap.make(node, dir);
      NewFilesAllowed(newFiles);
      DoorError e = ErrorOf([] { WriteDoorSys(); });
      NewFilesAllowed(true);
      std::string change = swap.change;
      if (auto at = change.find("<dir>"); at != std::string::npos) change.replace(at, 5, dir);
      EXPECT_EQ(e.code(), kErrPathAccess);
      EXPECT_EQ(e.location(), 30);
      EXPECT_EQ(e.file(), node + "/DOOR.SYS");
      EXPECT_EQ(e.detail(), change + "; nothing was written back");
      EXPECT_EQ(ReadBytes(dir + "/auction.dat"), kItems);
      EXPECT_EQ(ReadBytes(dir + "/home/keys"), kKeys);
      for (const std::string& name : DirEntries(node)) EXPECT_EQ(name, "DOOR.SYS");
    }
  }
}

TEST_F(WriteBackTest, ALinkThereFromTheStartIsWrittenThroughInPlaceToo) {
  for (bool newFiles : {true, false}) {
    SCOPED_TRACE(newFiles ? "replaced" : "in place");
    std::filesystem::remove_all(node);
    std::filesystem::create_directories(node);
    std::filesystem::remove(dir + "/home/DOOR.SYS");
    WriteBytes(dir + "/home/DOOR.SYS", ShortDoorSys());
    std::filesystem::create_symlink(dir + "/home/DOOR.SYS", node + "/DOOR.SYS");
    Caller() = CallerInfo{};
    Caller().dropFilePath = node + "/DOOR.SYS";
    ReadDoorSys();
    NewFilesAllowed(newFiles);
    WriteDoorSys();
    NewFilesAllowed(true);
    EXPECT_TRUE(std::filesystem::is_symlink(node + "/DOOR.SYS"));
    EXPECT_EQ(LinesOf(ReadBytes(dir + "/home/DOOR.SYS")).size(), 32u);
  }
}

// The new drop file has no name while it is written: it is named only at
// the last step, and renamed over the original at once. A name that a kill
// between the two left behind is removed when the drop file is next read;
// another user's file or a link of that form is not.
TEST_F(WriteBackTest, NoCopyOfTheDropFileIsLeftBehind) {
  const std::string path = node + "/DOOR.SYS";
  WriteBytes(path, ShortDoorSys());
  WriteBytes(node + "/.DOOR.SYS.Kx81Qa", ShortDoorSys());  // left by a kill
  WriteBytes(node + "/.DOOR.SYS.theirs", "another user's");
  ASSERT_EQ(::chown((node + "/.DOOR.SYS.theirs").c_str(), 65534, 65534), 0);
  std::filesystem::create_symlink(dir + "/home/keys", node + "/.DOOR.SYS.linked");
  WriteBytes(node + "/.DOOR.SYS.toolong1", "not of the form");
  Caller().dropFilePath = path;
  ReadDoorSys();
  EXPECT_EQ(DirEntries(node), (std::vector<std::string>{".DOOR.SYS.linked", ".DOOR.SYS.theirs",
                                                         ".DOOR.SYS.toolong1", "DOOR.SYS"}));
  FileCallRecorder recorder;
  WriteDoorSys();
  std::vector<std::string> steps;
  for (const FileCall& call : recorder.calls()) steps.push_back(call.name);
  ASSERT_GE(steps.size(), 3u);
  const auto link = std::find(steps.begin(), steps.end(), "link");
  ASSERT_NE(link, steps.end());
  EXPECT_EQ(std::vector<std::string>(link, link + 3), (std::vector<std::string>{"link", "close", "rename"}));
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "mkostemp"), 0);
  EXPECT_EQ(LinesOf(ReadBytes(path)).size(), 32u);
}

}  // namespace
}  // namespace lotmara::testing

namespace lotmara::testing {
namespace {

// A door killed at random moments while it writes the drop file back, again
// and again: the drop file is always whole (as read or as written), and once
// the next session has read it no copy of it is left beside it.
TEST_F(WriteBackTest, KilledAtAnyMomentLeavesNoCopyOnceReadAgain) {
  const std::string path = node + "/DOOR.SYS";
  WriteBytes(path, ShortDoorSys());
  uint32_t seed = 2027;
  int sawCopy = 0;
  for (int round = 0; round < 50; ++round) {
    const pid_t child = fork();
    if (child == 0) {
      Caller() = CallerInfo{};
      Caller().dropFilePath = path;
      ReadDoorSys();
      for (int16_t left = 0;; ++left) {
        Session().minutesLeftNow = left;
        WriteDoorSys();
      }
    }
    seed = seed * 1103515245 + 12345;
    usleep(2000 + (seed >> 16) % 8000);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    for (const std::string& name : DirEntries(node)) sawCopy += name != "DOOR.SYS";
    Caller() = CallerInfo{};
    Caller().dropFilePath = path;
    ReadDoorSys();  // the next session
    EXPECT_EQ(DirEntries(node), std::vector<std::string>{"DOOR.SYS"}) << "round " << round;
    const size_t lines = LinesOf(ReadBytes(path)).size();
    EXPECT_TRUE(lines == 20 || lines == 32) << lines << " lines in round " << round;
  }
  RecordProperty("copies seen before the next reading", sawCopy);
}

}  // namespace
}  // namespace lotmara::testing
