// Files planted in the door's directory by someone who may write there: a
// FIFO, a directory or a symbolic link in place of each file the door opens.
// None hangs the node, nothing is written through a link, no link target is
// sent, and what cannot be used is named with what it is.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "auction/closing_journal.h"
#include "auction/days.h"
#include "auction/item_file.h"
#include "auction/items.h"
#include "auction/lock.h"
#include "auction/screens.h"
#include "door/error_trap.h"
#include "door/pause.h"
#include "records/caller_info.h"
#include "support/fakes.h"
#include "system/host.h"
#include "system/regular_file.h"

namespace lotmara {
namespace {

using namespace lotmara::testing;
namespace fs = std::filesystem;

constexpr const char* kSecret = "elsewhere/secret";
constexpr const char* kSecretText = "ROOT ONLY 0600";

enum class Kind { kFifo, kDirectory, kLink };
const char* KindText(Kind k) {
  return k == Kind::kFifo ? "a FIFO" : k == Kind::kDirectory ? "a directory" : "a symbolic link";
}

void Plant(const std::string& name, Kind kind) {
  if (kind == Kind::kFifo) {
    ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);
  }
  if (kind == Kind::kDirectory) fs::create_directory(name);
  if (kind == Kind::kLink) fs::create_symlink(fs::absolute(kSecret), name);
}

class PlantedTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ConnectCaller(true);
    Caller().fullName = "Ann Seller";
    fs::create_directory("elsewhere");
    PutFile(kSecret, kSecretText);
    ::chmod(kSecret, 0600);
  }
  void TearDown() override {
    CloseItemFile();
    DoorTest::TearDown();
  }
};

// What the door does with the file, and whether it may go on: a leftover of
// an interrupted compaction or message is removed whatever it is (a link is
// removed, not followed); a directory there, and any other file not a
// regular one, ends the work with NotARegularFile.
struct Case {
  const char* file;
  std::function<void()> use;
  bool leftover;
};

TEST_F(PlantedTest, EveryFileTheDoorOpensIsUsedOnlyWhenRegular) {
  const int32_t today = TodayDayNumber();
  const Case cases[] = {
      {kItemFileName, [] { OpenItemFile(); CountItems(); }, false},
      {kLockFileName, [] { AuctionLock lock(LockMode::kShared); }, false},
      {"1.MSG", [] { CheckMessages(); }, false},
      {"open.ans", [] { std::string path = "open.ans"; ShowFile(path, 0, 0); }, false},
      {kCompactFileName, [] { CloseExpiredAuctions(); }, true},
      {"message.$$$", [] { CloseExpiredAuctions(); }, true},
      {kJournalFileName, [] { CloseExpiredAuctions(); }, false},
      {kJournalFileName, [] { CheckMessages(); }, false},
  };
  for (const Case& c : cases) {
    for (Kind kind : {Kind::kFifo, Kind::kDirectory, Kind::kLink}) {
      SCOPED_TRACE(std::string(c.file) + " as " + KindText(kind));
      CloseItemFile();
      for (const auto& e : fs::directory_iterator("."))
        if (e.path().filename() != "elsewhere") fs::remove_all(e.path());
      Store({Sample(today, "closing"), Sample(today + 3, "open")});
      fs::remove(c.file);
      Plant(c.file, kind);
      TakeSent();
      std::string thrown;
      try {
        RunScreen(c.use);
      } catch (const NotARegularFile& e) {
        EXPECT_EQ(e.file(), c.file);
        EXPECT_EQ(e.kind(), KindText(kind));
        thrown = e.what();
      }
      if (c.leftover && kind != Kind::kDirectory) {
        EXPECT_EQ(thrown, "");
        EXPECT_EQ(WhatIsAt(c.file), "") << "the planted leftover was kept";
        EXPECT_EQ(StoredItems().size(), 1u);
      } else {
        EXPECT_EQ(thrown, std::string(c.file) + " is " + KindText(kind) + ", not a regular file");
      }
      EXPECT_EQ(FileBytes(kSecret), kSecretText);
      EXPECT_EQ(TakeSent().find(kSecretText), std::string::npos);
    }
  }
}

// The error log is the last resort: a planted one is not written, and the
// sysop is told so on standard error.
TEST_F(PlantedTest, ThePlantedErrorLogIsNotWrittenAndTheSysopIsTold) {
  for (Kind kind : {Kind::kFifo, Kind::kDirectory, Kind::kLink}) {
    SCOPED_TRACE(KindText(kind));
    fs::remove_all("TABRIX.ERR");
    FinalWords().clear();
    Plant("TABRIX.ERR", kind);
    AppendToErrorLog("Tabrix: ERROR #  53  in Line 0\r\n");
    EXPECT_EQ(FileBytes(kSecret), kSecretText);
    EXPECT_NE(FinalWords().find(std::string("TABRIX.ERR: it is ") + KindText(kind)), std::string::npos)
        << FinalWords();
  }
  FinalWords().clear();
}

}  // namespace
}  // namespace lotmara
