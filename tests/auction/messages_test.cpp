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

}  // namespace
}  // namespace lotmara::testing
