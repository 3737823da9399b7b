// TRIBBS.SYS: untrimmed lines, the "0" speeds and the sysop's name.
#include "dropfiles/helpers.h"

namespace lotmara::testing {
namespace {

// Line 2 ends with a blank, as some BBSes pad the name.
const std::vector<std::string> kTribbs = {
    "57", "JOHN DOE ", "SECRET", "100", "N", "Y", "45", "217-555-1212", "SPRINGFIELD, IL",
    "01/01/70", "3", "2", "14400", "38400", "N81", "Y", "THE ANTIQUE ATTIC", "ALICE VAN SYSOP"};

using TribbsTest = DropFileTest;

TEST_F(TribbsTest, RoundTripKeepsBlanksAndChangesOnlyTheMinutesLeft) {
  Put("TRIBBS.SYS", kTribbs);
  ReadTribbs();
  const CallerInfo& c = Caller();
  EXPECT_EQ(c.dropFileFormat, kFormatTribbs);
  EXPECT_EQ(c.fullName, "JOHN DOE ");
  EXPECT_EQ(c.firstName, "JOHN");
  EXPECT_EQ(c.baudRate, "14400");
  EXPECT_EQ(c.lockedBaud, "38400");
  EXPECT_EQ(c.errorCorrecting, -1);
  EXPECT_EQ(c.sysopName, "ALICE VAN SYSOP");
  EXPECT_EQ(c.cfgSysopFirst, "ALICE");
  EXPECT_EQ(c.cfgSysopLast, "VAN SYSOP");
  EXPECT_EQ(c.timesOn, 1);
  EXPECT_EQ(c.lastDateOn, "01-01-80");
  EXPECT_TRUE(Session().ansiMode);
  Spent(35);
  WriteTribbs();
  EXPECT_EQ(Written(), With(kTribbs, {{7, "35"}}));
}

TEST_F(TribbsTest, ZeroSpeeds) {
  const struct {
    std::string line13, line14, baud, locked, back14;
  } cases[] = {
      {"0", "0", "LOCAL", "LOCAL", "0"},
      {"2400", "0", "2400", "2400", "0"},  // the port speed takes the connect speed
  };
  for (const auto& k : cases) {
    Fresh();
    auto input = With(kTribbs, {{13, k.line13}, {14, k.line14}});
    Put("TRIBBS.SYS", input, "\n");
    ReadTribbs();
    EXPECT_EQ(Caller().baudRate, k.baud);
    EXPECT_EQ(Caller().lockedBaud, k.locked);
    Spent(45);
    WriteTribbs();
    EXPECT_EQ(Written("\n"), With(input, {{14, k.back14}}));
  }
}

// Lines after the eighteen (one host adds the caller's handle) come back as read.
TEST_F(TribbsTest, ExtraLinesComeBackAsRead) {
  auto input = kTribbs;
  input.push_back("JD");
  Put("TRIBBS.SYS", input);
  ReadTribbs();
  Spent(35);
  WriteTribbs();
  EXPECT_EQ(Written(), With(input, {{7, "35"}}));
}

}  // namespace
}  // namespace lotmara::testing
