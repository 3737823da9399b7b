// Message files are written whole or not at all.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "system/file_ops.h"
#include "auction/item_file.h"
#include "auction/screens.h"
#include "records/caller_info.h"
#include "auction/items.h"
#include "support/fakes.h"

namespace lotmara::testing {
namespace {

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class MessageFileTest : public DoorTest {};

// Regression: a door killed between creating a message file and writing it
// left an empty or cut-short N.MSG beside the full repeat of the next start-up.
TEST_F(MessageFileTest, ALeftoverOfAKilledWriteIsNeverAMessageAndIsReplaced) {
  std::ofstream("message.$$$") << "Ada Lov";  // what a killed door left
  Item() = ItemRecord{};
  Item().seller = "Ada Lovelace";
  Item().shortDescription = "Oak desk";
  EXPECT_EQ(WriteClosingMessage(), 1);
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
  EXPECT_EQ(WriteClosingMessage(), 2);
}

// A file system without unnamed files (a network one, say) gets the message
// through the temporary name, and nothing is left under it.
TEST_F(MessageFileTest, WithoutUnnamedFilesTheTemporaryNameServes) {
  struct Restore {
    ~Restore() { Ops() = SystemFileOps(); }
  } restore;
  Ops().open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return SystemFileOps().open(path, flags, mode);
  };
  Item() = ItemRecord{};
  Item().seller = "Bo";
  EXPECT_EQ(WriteClosingMessage(), 1);
  EXPECT_EQ(WriteClosingMessage(), 2);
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

}  // namespace
}  // namespace lotmara::testing
