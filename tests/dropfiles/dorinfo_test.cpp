// DORINFOx.DEF: the node from the name, the local port, the blank-led numbers.
#include "dropfiles/helpers.h"

namespace lotmara::testing {
namespace {

// Lines 11 and 12 as BASIC prints numbers, with a leading blank.
const std::vector<std::string> kDorinfo = {
    "THE ANTIQUE ATTIC", "ALICE", "SYSOP", "COM1", "2400 BAUD,N,8,1", "0", "JOHN", "DOE",
    "SPRINGFIELD, IL", "1", " 100", " 45", "-1"};

using DorinfoTest = DropFileTest;

TEST_F(DorinfoTest, RoundTripChangesOnlyTheMinutesLeft) {
  Put("DORINFO1.DEF", kDorinfo);
  ReadDorinfo();
  const CallerInfo& c = Caller();
  EXPECT_EQ(c.dropFileFormat, kFormatDorinfo);
  EXPECT_EQ(c.comPort, 1);
  EXPECT_EQ(c.baudRate, "2400");
  EXPECT_EQ(c.lockedBaud, "2400");
  EXPECT_EQ(c.fullName, "JOHN DOE");
  EXPECT_EQ(c.securityLevel, 100);
  EXPECT_EQ(c.timeLimit, 45);
  EXPECT_EQ(c.node, 1);
  EXPECT_EQ(c.timesOn, 1);
  EXPECT_EQ(c.lastDateOn, "01-01-80");
  EXPECT_EQ(c.logonTime, "10:00");
  EXPECT_FALSE(Session().localMode);
  EXPECT_TRUE(Session().graphicsOn);
  Spent(35);
  WriteDorinfo();
  EXPECT_EQ(Written(), With(kDorinfo, {{12, " 35"}}));
}

TEST_F(DorinfoTest, NodeComesFromTheFileName) {
  const std::pair<const char*, int> cases[] = {
      {"DORINFO1.DEF", 1}, {"DORINFO3.DEF", 3}, {"dorinfo9.def", 9}, {"DORINFO.DEF", 1},
      {"DORINFOA.DEF", 1}, {"DORINFO0.DEF", 1}};
  for (const auto& [name, node] : cases) {
    Fresh();
    Put(name, kDorinfo);
    ReadDorinfo();
    EXPECT_EQ(Caller().node, node) << name;
  }
}

TEST_F(DorinfoTest, LocalPortOverridesTheSpeedAndLinesGoBackAsRead) {
  auto input = With(kDorinfo, {{4, "COM0"}, {10, "0"}, {11, "100"}, {13, ""}});
  Put("DORINFO2.DEF", input, "\n");
  ReadDorinfo();
  EXPECT_EQ(Caller().comPort, 0);
  EXPECT_EQ(Caller().baudRate, "LOCAL");
  EXPECT_TRUE(Session().localMode);
  EXPECT_FALSE(Session().graphicsOn);
  Spent(-2);
  WriteDorinfo();
  // Line 11 as the host wrote it; the empty line 13 stays, as it was read.
  EXPECT_EQ(Written("\n"), With(input, {{12, "-2"}}));

  // Twelve lines come back as twelve; a changed level gets the door's blank.
  input.pop_back();
  Fresh();
  Put("DORINFO2.DEF", input, "\n");
  ReadDorinfo();
  Caller().securityLevel = 110;
  Spent(-2);
  WriteDorinfo();
  EXPECT_EQ(Written("\n"), With(input, {{11, " 110"}, {12, "-2"}}));
}

}  // namespace
}  // namespace lotmara::testing
