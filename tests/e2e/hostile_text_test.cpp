// Texts from outside the door (a caller's name from the drop file, stored item
// fields, the message a closing writes) carry no control of their own to
// another caller: two callers on pty lines, the second one's raw bytes read.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/caller_session.h"
#include "support/door_files.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {


// A window title (OSC), the alternate screen (a private mode), the printer
// switch, a bare ESC, BEL and NUL.
const std::string kHostile = std::string("\x1b]0;owned\x07\x1b[?1049h\x1b[5i\x1b\x07\0", 25) + "x";
// The same as a caller is shown it.
const std::string kShown = "?]0;owned??[?1049h?[5i???x";
// A name holds all but the NUL (a drop file with a NUL is refused as damaged).
const std::string kHostileName = std::string("\x1b]0;owned\x07\x1b[?1049h\x1b[5i\x1b\x07") + "x";
const std::string kShownName = "?]0;owned??[?1049h?[5i??x";

// Overwrites a field of a 729-byte record: a text blank-filled to its width,
// or a little-endian integer.
void PutText(std::string& record, size_t offset, size_t width, const std::string& text) {
  record.replace(offset, width, text.substr(0, width) + std::string(width - std::min(width, text.size()), ' '));
}
void PutInt(std::string& record, size_t offset, int size, int64_t v) {
  for (int i = 0; i < size; ++i) record[offset + i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
}

// Every control byte in bytes must be one the door's own screens send: CR,
// LF, the form feed that clears a plain screen, the beep after a print's
// closing reset, and ESC opening a CSI of digits and semicolons that positions, colours
// or erases (or asks for the cursor). The first one that is not, described.
std::string ForeignControl(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r' || c == '\n' || c == '\f') continue;
    if (c == 0x07 && i >= 4 && bytes.compare(i - 4, 4, "\x1b[0m") == 0) continue;
    if (c == 0x1B) {
      size_t j = i + 1;
      if (j < bytes.size() && bytes[j] == '[') {
        ++j;
        while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) ++j;
        if (j < bytes.size() && std::string("fmJKn").find(bytes[j]) != std::string::npos) {
          i = j;
          continue;
        }
      }
    } else if (c >= 32 && c != 127) {
      continue;
    }
    return "byte " + std::to_string(c) + " at " + std::to_string(i) + " in \"" +
           bytes.substr(i > 20 ? i - 20 : 0, 50) + "\"";
  }
  return "";
}

// The text of the bytes without their CSI sequences.
std::string Plain(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      i += 2;
      while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~')) ++i;
      continue;
    }
    out += bytes[i];
  }
  return out;
}

// A DOOR.SYS for a caller of this name on COM1 (line 10 is the name).
std::string DoorSysFor(const std::string& name) {
  std::string ada = AdaDoorSys();
  const std::string from = "Ada Lovelace\r\n";
  return ada.replace(ada.find(from), from.size(), name + "\r\n");
}

class HostileTextTest : public ::testing::Test {
 protected:
  void Start(PtyDoor& door, const std::string& name) {
    WriteDoorSysFiles(door, DoorSysFor(name));
    ASSERT_TRUE(door.Start(DoorOnLine())) << door.Failure();
  }
  // Types keys on the caller's line and waits for the text that answers them.
  void Type(PtyDoor& door, const std::string& keys, const std::string& next) {
    std::size_t mark = 0;
    TypeOnLine(door, mark, keys, next);
  }
  void PassOpening(PtyDoor& door, const std::string& next) {
    ASSERT_TRUE(door.WaitForLine("to Continue", kDoorWaitMs)) << door.Describe();
    ASSERT_TRUE(door.WaitQuiet(kDoorQuietMs, kDoorWaitMs)) << door.Describe();
    ASSERT_NO_FATAL_FAILURE(Type(door, "\r", "either expressed or implied."));
    ASSERT_NO_FATAL_FAILURE(Type(door, "\r", next));
  }
};

TEST_F(HostileTextTest, ASecondCallerGetsNoControlFromNamesItemsOrMessages) {
  const int32_t today = TodayJulianDay();
  // An item of Ada's, bid on by a caller with the hostile name and address,
  // ending today: the next start-up closes it and writes Ada its message.
  std::string sold = ItemRecordBytes("Ada Lovelace", "Lamp " + kHostile);
  PutInt(sold, 4, 4, today);
  PutInt(sold, 345, 2, 40);
  PutText(sold, 347, 50, "Mal " + kHostile);
  PutText(sold, 397, 60, "1 " + kHostile + " Road");
  // An open item whose every text holds the bytes.
  std::string open = ItemRecordBytes("Bob " + kHostile, "Vase " + kHostile);
  PutInt(open, 4, 4, today + 10);
  PutText(open, 120, 75, "Long " + kHostile);

  // The first caller, whose name holds the bytes, lists an item.
  PtyDoor first;
  first.WriteFile("auction.dat", open);
  ASSERT_NO_FATAL_FAILURE(Start(first, "Eve " + kHostileName));
  ASSERT_NO_FATAL_FAILURE(PassOpening(first, "Please Enter Selection"));
  ASSERT_NO_FATAL_FAILURE(Type(first, "3", "Of Item For Bid :"));
  ASSERT_NO_FATAL_FAILURE(Type(first, "Clock\r", "Of Item For Bid:"));
  ASSERT_NO_FATAL_FAILURE(Type(first, "5\r", "Is To Run :"));
  ASSERT_NO_FATAL_FAILURE(Type(first, "7\r", "1:"));
  ASSERT_NO_FATAL_FAILURE(Type(first, "/q\r", "bort Entry : "));
  ASSERT_NO_FATAL_FAILURE(Type(first, "S\r", "Please Enter Selection"));
  first.SendLine("6");
  ASSERT_EQ(first.WaitExit(kDoorWaitMs), 0) << first.Describe();
  const std::string items = first.ReadFile("auction.dat");
  ASSERT_EQ(items.size(), 2u * 729);
  EXPECT_EQ(items.substr(729 + 8, 50).find("Eve \x1b]0;owned\x07"), 0u) << "the item file keeps the bytes";

  // The second caller, Ada: her message at start-up, QuickScan, and both
  // items in full.
  PtyDoor second;
  second.WriteFile("auction.dat", sold + items);
  ASSERT_NO_FATAL_FAILURE(Start(second, "Ada Lovelace"));
  ASSERT_NO_FATAL_FAILURE(PassOpening(second, "to Continue"));
  EXPECT_NE(Plain(second.LineBytes()).find("From: Mal " + kShown), std::string::npos) << second.Describe();
  EXPECT_NE(Plain(second.LineBytes()).find("Street Address: 1 " + kShown + " Road"), std::string::npos)
      << second.Describe();
  ASSERT_NO_FATAL_FAILURE(Type(second, "\r", "Please Enter Selection"));
  ASSERT_NO_FATAL_FAILURE(Type(second, "4", "to Continue"));
  EXPECT_NE(Plain(second.LineBytes()).find("Description: Vase " + kShown), std::string::npos) << second.Describe();
  EXPECT_NE(Plain(second.LineBytes()).find("Auctioner: Eve " + kShownName), std::string::npos) << second.Describe();
  ASSERT_NO_FATAL_FAILURE(Type(second, "\r", "Please Enter Selection"));
  ASSERT_NO_FATAL_FAILURE(Type(second, "1", "Selection >"));
  ASSERT_NO_FATAL_FAILURE(Type(second, "2", "FORWARD"));
  ASSERT_NO_FATAL_FAILURE(Type(second, "1\r", "uit : "));
  EXPECT_NE(Plain(second.LineBytes()).find("Long " + kShown), std::string::npos) << second.Describe();
  ASSERT_NO_FATAL_FAILURE(Type(second, "N\r", "uit : "));
  EXPECT_NE(Plain(second.LineBytes()).find("Auctioneer :Eve " + kShownName), std::string::npos) << second.Describe();
  ASSERT_NO_FATAL_FAILURE(Type(second, "Q\r", "to Continue"));
  ASSERT_NO_FATAL_FAILURE(Type(second, "\r", "Selection >"));
  ASSERT_NO_FATAL_FAILURE(Type(second, "5", "Please Enter Selection"));
  second.SendLine("6");
  ASSERT_EQ(second.WaitExit(kDoorWaitMs), 0) << second.Describe();

  EXPECT_EQ(ForeignControl(second.LineBytes()), "");
  EXPECT_EQ(ForeignControl(first.LineBytes()), "") << "the first caller's own name likewise";
}

}  // namespace
}  // namespace lotmara::testing
