// The error trap: the screen, the log line and its form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <utility>

#include "door/error_trap.h"
#include "records/session.h"
#include "door/startup.h"
#include "support/door_arguments.h"
#include "support/fakes.h"
#include "system/door_error.h"
#include "system/file_ops.h"
#include "system/host.h"

namespace lotmara::testing {
namespace {

std::string Log() {
  std::ifstream in("TABRIX.ERR", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ErrorTrapTest : public DoorTest {};


TEST_F(ErrorTrapTest, MissingConfigurationFileLogsCode53AtItsLocation) {
  try {
    StartSession(ArgumentsOf({"nowhere.cfg"}));
  } catch (const DoorError& e) {
    EXPECT_THROW(ReportError(e), ProgramExit);
  }
  // The log's fixed form, then on the same line what failed and why, and
  // where the door raised it.
  const std::string log = Log();
  EXPECT_EQ(log.substr(0, log.find(" (raised at ")),
            "Tabrix: ERROR #  53  in Line 10  ON 12-22-2026 AT 10:00:02 nowhere.cfg: No such file or "
            "directory");
  EXPECT_NE(log.find(" (raised at door/"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 3), ")\r\n");
  EXPECT_NE(TheHost().console.Dump().find("File not found  Aborting......."), std::string::npos);
  EXPECT_EQ(TheHost().console.At(20, 20).attr, 0x8C);  // light red, blinking
  EXPECT_EQ(TheHost().console.At(8, 20).ch == '#' || TheHost().console.At(9, 20).ch == '#', true);
}

// The caller on the line reads one sentence, without the file or the
// reason, and the program ends with status 1.
TEST_F(ErrorTrapTest, TheCallerIsToldOneSentenceAndTheStatusIsOne) {
  ConnectCaller();
  TakeSent();
  try {
    ReportError(DoorError(53, 10, "/srv/bbs/node7/DOOR.SYS", "No such file or directory"));
    FAIL() << "returned";
  } catch (const ProgramExit& end) {
    EXPECT_EQ(end.code, 1);
  }
  EXPECT_EQ(TakeSent(), std::string("\r\n") + kTellTheSysop + "\r\n");
  EXPECT_NE(Log().find("/srv/bbs/node7/DOOR.SYS: No such file or directory"), std::string::npos);
}

TEST_F(ErrorTrapTest, UnknownCodeIsUndefinedAndEveryFailureAddsALine) {
  EXPECT_THROW(ReportError(0, 8), ProgramExit);
  EXPECT_NE(TheHost().console.Dump().find("Undefined error"), std::string::npos);
  EXPECT_THROW(ReportError(45, 62), ProgramExit);
  EXPECT_EQ(Log(),
            "Tabrix: ERROR #  8  in Line 0  ON 12-22-2026 AT 10:00:02\r\n"
            "Tabrix: ERROR #  62  in Line 45  ON 12-22-2026 AT 10:00:04\r\n");
}

TEST_F(ErrorTrapTest, AnErrorLogThatCannotBeWrittenIsReportedOnStandardError) {
  std::filesystem::create_directory("TABRIX.ERR");  // in the way even for root
  FinalWords().clear();
  const DoorError failure(70, 1130, "auction.lck", "Permission denied");
  const std::string raised = "raised at error_trap_test.cpp:" + std::to_string(failure.where().line());
  EXPECT_THROW(ReportError(failure), ProgramExit);
  EXPECT_EQ(FinalWords(),
            "Lotmara: Permission denied (auction.lck): Permission denied\n"
            "Lotmara: cannot write the error log " + dir +
                "/TABRIX.ERR: it is a directory, not a regular file\n"
            "Lotmara: Tabrix: ERROR #  70  in Line 1130  ON 12-22-2026 AT 10:00:02 auction.lck: "
            "Permission denied (" + raised + ")\n");
}

// A disk that fills up under the log: every write to it fails, or the first
// one is cut short. The sysop is told on standard error, with the line the
// log should have had, and what the log held before is kept.
TEST_F(ErrorTrapTest, AnErrorLogWriteThatFailsIsReportedOnStandardErrorAndTheLogKept) {
  struct Restore {
    ~Restore() { Ops() = SystemFileOps(); }
  } restore;
  const std::string earlier = "Tabrix: ERROR #  53  in Line 10  ON 12-21-2026 AT 09:00:00\r\n";
  for (bool cutShort : {false, true}) {
    SCOPED_TRACE(cutShort ? "cut short" : "refused");
    std::ofstream("TABRIX.ERR", std::ios::binary | std::ios::trunc) << earlier;
    static bool cut;
    cut = cutShort;
    Ops().write = [](int fd, const void* b, std::size_t n) -> ssize_t {
      if (std::exchange(cut, false)) return SystemFileOps().write(fd, b, std::min<std::size_t>(n, 10));
      errno = ENOSPC;
      return -1;
    };
    FinalWords().clear();
    const DoorError failure(61, 1104, "auction.dat", "No space left on device");
    const std::string raised = "raised at error_trap_test.cpp:" + std::to_string(failure.where().line());
    EXPECT_THROW(ReportError(failure), ProgramExit);
    const WallTime t = TheHost().clock->Now();  // the time the log line was made
    std::string line = ErrorLogLine(61, 1104, t.month, t.day, t.year, t.hour, t.minute, t.second);
    line.resize(line.size() - 2);
    line += " auction.dat: No space left on device (" + raised + ")";
    // The reason is told once for the session, the line each time.
    const std::string told = cutShort ? "" : "Lotmara: cannot write the error log " + dir +
                                                 "/TABRIX.ERR: No space left on device\n";
    EXPECT_EQ(FinalWords(), "Lotmara: Disk Full (auction.dat): No space left on device\n" + told +
                                "Lotmara: " + line + "\n");
    EXPECT_EQ(Log(), earlier + (cutShort ? line.substr(0, 10) : ""));
    Ops() = SystemFileOps();
  }
}

// The error screen and the log name the source line that raised the failure
// (the door's own files by their path below src/, as the first test shows);
// the log's fixed form is unchanged.
TEST_F(ErrorTrapTest, TheScreenAndTheLogNameWhereTheFailureWasRaised) {
  const DoorError failure(61, 1104, "auction.dat", "No space left on device");
  const std::string raised = "raised at error_trap_test.cpp:" + std::to_string(failure.where().line());
  EXPECT_THROW(ReportError(failure), ProgramExit);
  EXPECT_EQ(Log(), "Tabrix: ERROR #  61  in Line 1104  ON 12-22-2026 AT 10:00:02 auction.dat: No "
                   "space left on device (" + raised + ")\r\n");
  EXPECT_NE(TheHost().console.Dump().find(raised), std::string::npos) << TheHost().console.Dump();
}

TEST(ErrorTextTest, CodesAndTheirTexts) {
  EXPECT_STREQ(ErrorText(53), "File not found");
  EXPECT_STREQ(ErrorText(61), "Disk Full");
  EXPECT_STREQ(ErrorText(76), "Path not found");
  EXPECT_STREQ(ErrorText(8), "Undefined error");
  EXPECT_STREQ(ErrorText(-1), "Undefined error");
  EXPECT_EQ(ErrorLogLine(-5, 7, 1, 2, 2026, 3, 4, 5),
            "Tabrix: ERROR # -5  in Line 7  ON 01-02-2026 AT 03:04:05\r\n");
}

}  // namespace
}  // namespace lotmara::testing
