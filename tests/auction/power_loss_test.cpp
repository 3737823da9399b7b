// Durability: the order of the file calls, and a power loss after any of them.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "power_loss.h"
#include "support/fakes.h"

namespace lotmara::testing {
namespace {

using powerloss::Figures;
using powerloss::Rules;

class PowerLossTest : public DoorTest {};

// The index of the first call from `from` on that pred accepts; npos for none.
template <class Pred>
std::size_t Find(const std::vector<FileCall>& calls, Pred pred, std::size_t from = 0) {
  for (std::size_t i = from; i < calls.size(); ++i)
    if (pred(calls[i])) return i;
  return std::string::npos;
}

// Whether calls[at] syncs the file open as fd, or everything.
bool Syncs(const FileCall& c, int fd) {
  return ((c.name == "fsync" || c.name == "fdatasync") && c.fd == fd) || c.name == "syncfs";
}

// Whether the directory the door works in is synced between from and to.
bool DirectorySynced(const std::vector<FileCall>& calls, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to && i < calls.size(); ++i) {
    if (calls[i].name == "syncfs") return true;
    if (calls[i].name != "fsync") continue;
    // The descriptor's open, the latest before the sync.
    for (std::size_t j = i; j-- > 0;)
      if ((calls[j].name == "open" || calls[j].name == "mkostemp") && calls[j].result == calls[i].fd) {
        if ((calls[j].flags & O_DIRECTORY) && (calls[j].flags & O_TMPFILE) != O_TMPFILE) return true;
        break;
      }
  }
  return false;
}

// Whether fd is written after index at, before it is opened anew.
bool WrittenAfter(const std::vector<FileCall>& calls, int fd, std::size_t at) {
  for (std::size_t j = at + 1; j < calls.size(); ++j) {
    if ((calls[j].name == "open" || calls[j].name == "mkostemp") && calls[j].result == fd) return false;
    if (calls[j].name == "write" && calls[j].fd == fd) return true;
  }
  return false;
}

// The descriptor a call at index `at` works on was opened by this call.
std::size_t OpenOf(const std::vector<FileCall>& calls, int fd, std::size_t at) {
  for (std::size_t j = at; j-- > 0;)
    if ((calls[j].name == "open" || calls[j].name == "mkostemp") && calls[j].result == fd) return j;
  return std::string::npos;
}

TEST_F(PowerLossTest, AClosingSyncsDataThenNamesThenPublishesThenSyncsTheDirectory) {
  for (int closed : {3, 60}) {
    SCOPED_TRACE(std::to_string(closed) + " items closed");
    Rules rules;
    const auto calls = powerloss::RecordClosing(powerloss::Lots(closed * 2, 2), rules);
    const std::size_t rename = Find(calls, [](const FileCall& c) {
      return c.name == "rename" && c.path == kCompactFileName && c.to == kItemFileName;
    });
    ASSERT_NE(rename, std::string::npos);
    const std::size_t target = Find(calls, [](const FileCall& c) {
      return c.name == "open" && c.path == kCompactFileName && c.result >= 0;
    });
    ASSERT_NE(target, std::string::npos);
    const int targetFd = static_cast<int>(calls[target].result);
    const std::size_t lastWrite = [&] {
      std::size_t last = target;
      for (std::size_t i = target; i < rename; ++i)
        if (calls[i].name == "pwrite" && calls[i].fd == targetFd) last = i;
      return last;
    }();
    EXPECT_NE(Find(calls, [&](const FileCall& c) { return Syncs(c, targetFd); }, lastWrite), std::string::npos);
    EXPECT_LT(Find(calls, [&](const FileCall& c) { return Syncs(c, targetFd); }, lastWrite), rename)
        << "the compacted file is synced before it replaces the item file";

    // Every message: its number in the journal and written whole before its
    // number is linked to it, its bytes synced and its name made durable
    // before its item leaves; the journal synced with them.
    int messages = 0;
    std::size_t lastLink = 0;
    int journalFd = -1;
    std::string journal;  // what the journal holds so far
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const FileCall& c = calls[i];
      if (c.name == "open" && c.path == kJournalFileName) journalFd = static_cast<int>(c.result);
      if (c.name == "write" && c.fd == journalFd) journal += c.data;
      if (c.name != "link" || MessageNumberOf(c.to) == 0) continue;
      EXPECT_NE(journal.find("M " + std::to_string(MessageNumberOf(c.to)) + " "), std::string::npos)
          << c.to << " is named in the journal before its link";
      ++messages;
      lastLink = i;
      EXPECT_LT(i, rename);
      const int fd = std::stoi(c.path.substr(c.path.rfind('/') + 1));
      const std::size_t opened = OpenOf(calls, fd, i);
      ASSERT_NE(opened, std::string::npos);
      EXPECT_FALSE(WrittenAfter(calls, fd, i)) << c.to << " is written whole before its link";
      EXPECT_LT(Find(calls, [&](const FileCall& s) { return Syncs(s, fd); }, opened), rename)
          << c.to << " is synced before the rename";
    }
    EXPECT_EQ(messages, closed);
    EXPECT_LT(Find(calls, [&](const FileCall& c) { return Syncs(c, journalFd); }, lastLink), rename)
        << "the journal is synced with the messages";
    EXPECT_TRUE(DirectorySynced(calls, lastLink, rename)) << "the messages' names are durable first";
    EXPECT_TRUE(DirectorySynced(calls, rename, calls.size())) << "the replacement is made durable";
  }
}

TEST_F(PowerLossTest, ADropFileRewriteSyncsItsFileBeforeTheRenameAndTheDirectoryAfter) {
  powerloss::Files before;
  Rules rules;
  const auto calls = powerloss::RecordDropFileRewrite(before, rules);
  const std::size_t made = Find(calls, [](const FileCall& c) { return c.name == "mkostemp" && c.result >= 0; });
  ASSERT_NE(made, std::string::npos);
  const int fd = static_cast<int>(calls[made].result);
  const std::size_t rename = Find(calls, [&](const FileCall& c) {
    return c.name == "rename" && c.path == calls[made].path;
  });
  ASSERT_NE(rename, std::string::npos);
  EXPECT_NE(calls[rename].to.find("DOOR.SYS"), std::string::npos);
  const std::size_t write = Find(calls, [&](const FileCall& c) { return c.name == "write" && c.fd == fd; });
  const std::size_t sync = Find(calls, [&](const FileCall& c) { return Syncs(c, fd); }, write);
  EXPECT_LT(write, sync);
  EXPECT_LT(sync, rename);
  EXPECT_TRUE(DirectorySynced(calls, rename, calls.size()));
}

// Every operation, the power cut after every call: the files keep their rules.
TEST_F(PowerLossTest, EveryPrefixOfEveryOperationLeavesTheFilesWhole) {
  const Figures f = powerloss::PowerLossCampaign();
  for (const std::string& fault : f.faults) ADD_FAILURE() << fault;
  EXPECT_EQ(f.operations, 11);
  EXPECT_GT(f.points, 300);
  EXPECT_EQ(f.held, f.points);
}

// The model is not blind: without the syncs the same calls lose data.
TEST_F(PowerLossTest, WithTheSyncsLeftOutThePowerLossIsSeen) {
  // The calls without the syncs of files (the directory's stay).
  auto withoutSyncs = [](const std::vector<FileCall>& calls) {
    std::vector<FileCall> kept;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const FileCall& c = calls[i];
      if (c.name == "syncfs") continue;
      if ((c.name == "fsync" || c.name == "fdatasync") && !DirectorySynced(calls, i, i + 1)) continue;
      kept.push_back(c);
    }
    return kept;
  };
  for (int closed : {3, 60}) {
    Rules rules;
    const auto items = powerloss::Lots(closed * 2, 2);
    const auto calls = powerloss::RecordClosing(items, rules);
    const powerloss::Files before = {{kItemFileName, powerloss::Encoded(items)}};
    Figures f;
    powerloss::Replay("closing", before, withoutSyncs(calls), rules, f);
    EXPECT_LT(f.held, f.points) << closed << " closed, the files' own syncs left out";
  }
  powerloss::Files before;
  Rules rules;
  const auto calls = powerloss::RecordDropFileRewrite(before, rules);
  Figures f;
  powerloss::Replay("drop file", before, withoutSyncs(calls), rules, f);
  EXPECT_LT(f.held, f.points);
}

// A closing run again after a kill, with its fsync number leftOut removed.
std::vector<FileCall> RecordClosingAfterKill(powerloss::Files& files, Rules& rules, int leftOut) {
  return powerloss::RecordClosingAfterKill(powerloss::Lots(9, 3), files, rules, leftOut);
}

// One sync removed through the fault plan, beneath the recording, as a door
// that lacked it would run: the replay of every durable write finds the
// loss, and with nothing removed it finds none.
TEST_F(PowerLossTest, ASyncRemovedThroughTheFaultPlanIsSeenByTheReplay) {
  struct Case {
    const char* what;
    std::vector<FileCall> (*record)(powerloss::Files&, Rules&, int);
    int leftOut;  // the fsync removed, from 1; 0 for none
    bool lost;
  };
  const Case cases[] = {
      {"notice", powerloss::RecordOutbidNotice, 0, false},
      {"notice", powerloss::RecordOutbidNotice, 1, true},  // the notice's own
      {"notice", powerloss::RecordOutbidNotice, 2, true},  // its directory's
      {"page", powerloss::RecordPageExport, 0, false},
      {"page", powerloss::RecordPageExport, 1, true},      // the new page's own
      {"page", powerloss::RecordPageExport, 2, true},      // its directory's
      {"deletion", powerloss::RecordDeletion, 0, false},
      {"deletion", powerloss::RecordDeletion, 1, true},    // the compacted file's own
      {"deletion", powerloss::RecordDeletion, 2, true},    // its directory's, after the rename
      {"rerun", RecordClosingAfterKill, 0, false},
      {"rerun", RecordClosingAfterKill, 1, true},          // the compacted file's own
      {"rerun", RecordClosingAfterKill, 2, true},          // the journal's replacement's own
      // Its directory's: the closing syncs the directory again before any
      // name the journal guards is made durable.
      {"rerun", RecordClosingAfterKill, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", fsync #" + std::to_string(c.leftOut) + " removed");
    powerloss::Files before;
    Rules rules;
    const auto calls = c.record(before, rules, c.leftOut);
    Figures f;
    powerloss::Replay(c.what, before, calls, rules, f);
    if (c.lost) EXPECT_LT(f.held, f.points);
    else EXPECT_EQ(f.held, f.points) << (f.faults.empty() ? "" : f.faults.front());
  }
}

}  // namespace
}  // namespace lotmara::testing
