// A failing look, lock or listing call (stat, statx, statfs, fcntl lock,
// opendir, readdir, realpath) planned through the file-call table: where the
// door cannot go on, the error trap's log names the file and the system's
// reason; where it can (the file system's kind unknown), it goes on.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>

#include "auction/item_file.h"
#include "auction/lock.h"
#include "auction/notices.h"
#include "door/error_trap.h"
#include "dropfiles/common.h"
#include "support/fakes.h"
#include "system/door_error.h"
#include "faults.h"

namespace lotmara {
namespace {

using namespace lotmara::testing;

class LookupFaultTest : public DoorTest {};

std::string Bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(LookupFaultTest, AFailingLookLockOrListingReachesTheTrapWithTheFileAndTheReason) {
  struct Row {
    Call call;
    std::function<void()> before;  // unplanned: what the door did earlier
    std::function<void()> act;     // planned: the call's first use here fails
    std::string logged;            // "" where the door goes on
  };
  const auto readDropFile = [] {
    std::ofstream("DOOR.SYS") << "COM1:\r\n";
    OpenForReading("DOOR.SYS", 7);
  };
  const Row rows[] = {
      {Call::kFcntlLock, {}, [] { AuctionLock lock(LockMode::kShared); },
       "auction.lck: Input/output error"},
      {Call::kStatx, {}, [] { OpenItemFile(); }, "auction.dat: Input/output error"},
      {Call::kFstatfs, {}, [] { OpenItemFile(); }, ""},
      {Call::kOpendir, {}, [] { NoticeNumbers(); }, ".: Input/output error"},
      {Call::kReaddir, {}, [] { NoticeNumbers(); }, ".: Input/output error"},
      {Call::kFstatat, readDropFile, [] { CheckWriteBack("DOOR.SYS", 7); },
       "DOOR.SYS: cannot be looked at (Input/output error); nothing was written back"},
      {Call::kRealpath, {}, [&] { readDropFile(); WriteBack("DOOR.SYS", "x", 7); },
       "DOOR.SYS: could not be noted when read (Input/output error); nothing was written back"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(CallName(row.call));
    std::remove("TABRIX.ERR");
    CloseItemFile();
    if (row.before) row.before();
    bool trapped = false;
    {
      FaultPlan plan(row.call, 1, EIO);
      try {
        row.act();
      } catch (const DoorError& failure) {
        trapped = true;
        EXPECT_THROW(ReportError(failure), ProgramExit);
      }
      EXPECT_TRUE(plan.Fired());
    }
    EXPECT_EQ(trapped, !row.logged.empty());
    if (!row.logged.empty()) {
      EXPECT_NE(Bytes("TABRIX.ERR").find(row.logged), std::string::npos) << Bytes("TABRIX.ERR");
    }
  }
  CloseItemFile();
}

}  // namespace
}  // namespace lotmara
