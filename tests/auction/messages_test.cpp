// Message files are written whole or not at all.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "system/file_ops.h"
#include "auction/days.h"
#include "auction/item_file.h"
#include "auction/notices.h"
#include "auction/screens.h"
#include "auction/settings.h"
#include "records/caller_info.h"
#include "auction/items.h"
#include "support/fakes.h"

namespace lotmara::testing {
namespace {

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The file system without unnamed files (a network one, say): every open
// asking for one is refused as such a file system refuses it.
void WithoutUnnamedFiles() {
  Ops().open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return SystemFileOps().open(path, flags, mode);
  };
}

class MessageFileTest : public DoorTest {};

// Regression: a door killed between creating a message file and writing it
// left an empty or cut-short N.MSG beside the full repeat of the next start-up.
TEST_F(MessageFileTest, ALeftoverOfAKilledWriteIsNeverAMessageAndIsReplaced) {
  std::ofstream("message.$$$") << "Ada Lov";  // what a killed door left
  ItemRecord desk;
  desk.seller = "Ada Lovelace";
  desk.shortDescription = "Oak desk";
  EXPECT_EQ(WriteClosingMessage(desk), 1);
  EXPECT_FALSE(std::filesystem::exists("message.$$$"));
  const std::string text = Bytes("1.MSG");
  EXPECT_EQ(text.substr(0, 50), "Ada Lovelace" + std::string(38, ' '));
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 13);
  // A caller checking messages is shown only whole, numbered files.
  std::ofstream("message.$$$") << "Ada Lovelace\r\n";
  Caller().fullName = "Someone Else";
  CheckMessages();
  EXPECT_TRUE(std::filesystem::exists("1.MSG"));
  EXPECT_EQ(WriteClosingMessage(desk), 2);
}

// The message a closing writes is the thirteen lines as written out here.
TEST_F(MessageFileTest, ClosingMessageIsTheFixturesBytes) {
  int number = 0;
  for (const ClosingFixture& f : ClosingFixtures()) {
    SCOPED_TRACE(f.name);
    ASSERT_EQ(WriteClosingMessage(f.item), ++number);
    EXPECT_EQ(Bytes(std::to_string(number) + ".MSG"), f.message);
    EXPECT_EQ(MessageFor(f.item), f.message) << "the campaigns' expected message";
  }
}

// A file system without unnamed files (a network one, say) gets the message
// through the temporary name, and nothing is left under it.
TEST_F(MessageFileTest, WithoutUnnamedFilesTheTemporaryNameServes) {
  struct Restore {
    ~Restore() { Ops() = SystemFileOps(); }
  } restore;
  WithoutUnnamedFiles();
  ItemRecord item;
  item.seller = "Bo";
  EXPECT_EQ(WriteClosingMessage(item), 1);
  EXPECT_EQ(WriteClosingMessage(item), 2);
  EXPECT_FALSE(std::filesystem::exists("message.$$$"));
  EXPECT_EQ(Bytes("2.MSG"), Bytes("1.MSG"));
  EXPECT_EQ(Bytes("1.MSG").substr(0, 2), "Bo");
}

// Regression: with every message number taken the closing ended the session
// with error 6, telling nobody why. The items it cannot mail stay open, the
// error log says so once a closing, and those that find a number close.
TEST_F(MessageFileTest, WithNoMessageNumberFreeTheItemsStayOpenAndTheLogSaysWhy) {
  for (int k = 2; k <= 32767; ++k) std::ofstream(std::to_string(k) + ".MSG") << "Someone Else\r\n";
  const int32_t today = 2461397;  // the fixture's clock
  Store({Sample(today, "lamp"), Sample(today - 1, "vase"), Sample(today + 1, "open")});
  for (int expected : {1, 2}) {
    const ClosingOutcome outcome = CloseExpiredAuctions();
    EXPECT_EQ(outcome.closed, expected == 1 ? 1 : 0);
    EXPECT_EQ(outcome.leftOpen, 1);
    CloseItemFile();
    ASSERT_EQ(StoredItems().size(), 2u);
    EXPECT_EQ(StoredItems()[0].shortDescription.Trimmed(), "vase");
    const std::string log = Bytes("TABRIX.ERR");
    EXPECT_EQ(Occurrences(log, "Tabrix: ERROR #  6  in Line"), expected) << log;
    EXPECT_EQ(Occurrences(log, "  1 expired auction stays open: no message number is free "
                               "(1.MSG to 32767.MSG all exist)\r\n"), expected) << log;
  }
  EXPECT_EQ(Bytes("1.MSG").substr(0, 10), "Ann Seller");
}

// The winners' notices of a closing are written as its messages are: each
// whole before it takes the smallest free number, and synced (each file, or
// the whole file system for many) before the items leave the item file; with
// or without unnamed files, and nothing left under the temporary name.
TEST_F(MessageFileTest, AClosingsNoticesTakeFreeNumbersAndAreSyncedBeforeTheItemsLeave) {
  struct Restore {
    ~Restore() { Ops() = SystemFileOps(); }
  } restore;
  for (bool unnamed : {true, false}) {
    for (int sold : {3, 60}) {
      SCOPED_TRACE(std::string(unnamed ? "unnamed files" : "no unnamed files") + ", " +
                   std::to_string(sold) + " sold");
      Ops() = SystemFileOps();
      CloseItemFile();
      for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove(e.path());
      if (!unnamed) WithoutUnnamedFiles();
      Settings().bidderNotices = true;
      const int32_t today = TodayDayNumber();
      std::vector<ItemRecord> items = {Sample(today, "unsold"), Sample(today + 2, "open")};
      for (int i = 0; i < sold; ++i) {
        items.push_back(Sample(today - 1, "lot " + std::to_string(i)));
        items.back().highBid = static_cast<int16_t>(10 + i);
        items.back().highBidder = "Winner " + std::to_string(i);
      }
      Store(items);
      PutFile("1.NTC", "Somebody\r\nOUTBID\r\nvase\r\n 5\r\nAnn\r\n\r\n");
      PutFile("3.NTC", "Somebody\r\nOUTBID\r\nvase\r\n 5\r\nAnn\r\n\r\n");
      std::vector<FileCall> calls;
      {
        FileCallRecorder recorder;
        CloseExpiredAuctions();
        calls = recorder.calls();
      }
      CloseItemFile();
      EXPECT_EQ(StoredItems().size(), 1u);
      EXPECT_FALSE(std::filesystem::exists("notice.$$$"));
      EXPECT_FALSE(std::filesystem::exists("message.$$$"));
      std::vector<NoticeSummary> won;
      for (const NoticeSummary& n : ListNotices())
        if (n.number != 1 && n.number != 3) won.push_back(n);
      ASSERT_EQ(won.size(), static_cast<std::size_t>(sold));
      for (int i = 0; i < sold; ++i) {
        const NoticeSummary& n = won[static_cast<std::size_t>(i)];
        EXPECT_EQ(n.number, i == 0 ? 2 : i + 3);
        EXPECT_EQ(n.addressee, "Winner " + std::to_string(i));
        EXPECT_EQ(n.kind, "WON");
        EXPECT_EQ(n.subject, "lot " + std::to_string(i));
      }

      std::size_t rename = calls.size();
      for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].name == "rename" && calls[i].to == kItemFileName) rename = i;
      ASSERT_LT(rename, calls.size());
      int linked = 0;
      for (std::size_t i = 0; i < calls.size(); ++i) {
        const FileCall& c = calls[i];
        if (c.name != "link" || NoticeNumberOf(c.to) == 0) continue;
        ++linked;
        EXPECT_LT(i, rename);
        // The notice's descriptor: named in the link, or the temporary's open
        // (a closing writes its notices under its messages' temporary name).
        int fd = -1;
        if (c.path.rfind("/proc/self/fd/", 0) == 0) fd = std::stoi(c.path.substr(14));
        for (std::size_t j = i; fd < 0 && j-- > 0;)
          if (calls[j].name == "open" && (calls[j].path == "notice.$$$" || calls[j].path == "message.$$$"))
            fd = static_cast<int>(calls[j].result);
        std::size_t wrote = calls.size();
        for (std::size_t j = i; wrote == calls.size() && j-- > 0;)
          if (calls[j].name == "write" && calls[j].fd == fd) wrote = j;
        const bool written = wrote < i;
        bool synced = false;
        for (std::size_t j = wrote; written && j < rename; ++j)
          synced = synced || calls[j].name == "syncfs" || (calls[j].name == "fsync" && calls[j].fd == fd);
        EXPECT_TRUE(written) << c.to << " is written before its link";
        EXPECT_TRUE(synced) << c.to << " is synced before its item leaves";
      }
      EXPECT_EQ(linked, sold);
    }
  }
}

// A single notice (a bid's, a removal's) is synced before it is linked to its
// number, whether it was written in a file without a name (before the lock is
// taken) or under the temporary name; both give the same file.
TEST_F(MessageFileTest, ANoticeIsSyncedBeforeItIsNumberedWithOrWithoutUnnamedFiles) {
  struct Restore {
    ~Restore() { Ops() = SystemFileOps(); }
  } restore;
  ItemRecord item = Sample(TodayDayNumber() + 2, "vase");
  item.highBid = 30;
  std::string first;
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed files" : "no unnamed files");
    if (!unnamed) WithoutUnnamedFiles();
    std::vector<FileCall> calls;
    int k = 0;
    {
      FileCallRecorder recorder;
      k = WriteNotice(NoticeKind::kOutbid, "Bob Bidder", item);
      calls = recorder.calls();
    }
    EXPECT_EQ(k, unnamed ? 1 : 2);
    EXPECT_FALSE(std::filesystem::exists("notice.$$$"));
    const std::string bytes = Bytes(NoticeFileName(k));
    if (unnamed) first = bytes;
    EXPECT_EQ(bytes, first);
    EXPECT_EQ(bytes.substr(0, 12), "Bob Bidder\r\n");
    std::size_t sync = calls.size(), link = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].name == "fsync" && sync == calls.size()) sync = i;
      if (calls[i].name == "link" && calls[i].to == NoticeFileName(k)) link = i;
    }
    ASSERT_LT(link, calls.size());
    EXPECT_LT(sync, link);
  }
}

}  // namespace
}  // namespace lotmara::testing
