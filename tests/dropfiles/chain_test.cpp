// CHAIN.TXT as the hosts of its lineage write it: the seconds left in their
// form, the local caller, a host without real names, and every other line
// back as read.
#include "dropfiles/helpers.h"

namespace lotmara::testing {
namespace {

// The 37 lines of the lineage's own host (CR LF): gold and the seconds left
// padded with two decimals, the directories, then lines after the 30 the
// others write.
const std::vector<std::string> kWwiv = {
    "7", "GRACE", "Grace Hopper", "", "36", "F", "      0.00", "12/20/26", "80", "25", "50",
    "0", "0", "1", "1", "    2700.00", "C:\\WWIV\\GFILES\\", "C:\\WWIV\\DATA\\", "LOG0001.LOG",
    "38400", "1", "The Antique Attic", "Sam Sysop", "36000", "600", "12", "3", "40", "8", "8N1",
    "38400", "0", "N", "N", "N", "0", "0"};

// The 30 lines another host writes (LF): plain numbers, names in upper case,
// port 0 for its telnet nodes, no logon time.
const std::vector<std::string> kOther = {
    "7", "GRACE", "GRACE HOPPER", "", "36", "F", "0", "12/20/26", "80", "24", "50", "0", "0", "1",
    "1", "2700", "/sbbs/node1/", "/sbbs/data/", "node.log", "115200", "0", "ANTIQUE ATTIC",
    "SAM SYSOP", "0", "0", "12", "3", "40", "8", "8N1"};

using ChainTest = DropFileTest;

TEST_F(ChainTest, RoundTripChangesOnlyTheSecondsLeftAndOn) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    const char* end;
    std::string fullName, baud, secondsLeft, secondsOn;
  } cases[] = {
      {"lineage", kWwiv, "\r\n", "Grace Hopper", "38400", "    2640.00", "660"},
      {"other", kOther, "\n", "GRACE HOPPER", "115200", "2640", "60"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Fresh();
    Put("CHAIN.TXT", k.lines, k.end);
    ReadDropFile(FormatForPath(path));
    const CallerInfo& c = Caller();
    EXPECT_EQ(c.dropFileFormat, kFormatChainTxt);
    EXPECT_EQ(c.fullName, k.fullName);
    EXPECT_EQ(c.alias, "GRACE");
    EXPECT_EQ(c.firstName, "Grace Hopper" == k.fullName ? "Grace" : "GRACE");
    EXPECT_EQ(c.securityLevel, 50);
    EXPECT_EQ(c.timeLimit, 45);
    EXPECT_EQ(c.baudRate, k.baud);
    EXPECT_EQ(c.comPort, 1);
    EXPECT_TRUE(Session().ansiMode);
    EXPECT_TRUE(Session().graphicsOn);
    Spent(44);
    Session().minutesInDoor = 1;
    WriteDropFile();
    EXPECT_EQ(Written(k.end), With(k.lines, {{16, k.secondsLeft}, {25, k.secondsOn}}));
  }
}

// Line 15 says whether the caller is on a line, line 20 gives "KB" for one
// at the board's keyboard: either makes the session local.
TEST_F(ChainTest, LocalCallerByTheRemoteFlagOrTheSpeed) {
  const struct {
    std::string remote, speed, baud;
    int port;
  } cases[] = {
      {"1", "38400", "38400", 1},
      {"0", "KB", "LOCAL", 0},
      {"1", "KB", "LOCAL", 0},
      {"0", "38400", "LOCAL", 0},
      {"1", "0", "LOCAL", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.remote + " " + k.speed);
    Fresh();
    auto input = With(kWwiv, {{15, k.remote}, {20, k.speed}});
    Put("CHAIN.TXT", input);
    ReadChainTxt();
    EXPECT_EQ(Caller().baudRate, k.baud);
    EXPECT_EQ(Caller().comPort, k.port);
    Spent(45);
    WriteChainTxt();
    EXPECT_EQ(Written(), With(input, {{16, "    2700.00"}}));
  }
}

// A host without real names leaves line 3 empty: the alias names the
// caller, and the line goes back empty.
TEST_F(ChainTest, AnEmptyRealNameTakesTheAlias) {
  auto input = With(kOther, {{3, ""}, {14, "0"}});
  Put("CHAIN.TXT", input, "\n");
  ReadDropFile(kFormatChainTxt);
  EXPECT_EQ(Caller().fullName, "GRACE");
  EXPECT_FALSE(Session().ansiMode);
  Spent(45);
  WriteChainTxt();
  EXPECT_EQ(Written("\n"), input);
}

}  // namespace
}  // namespace lotmara::testing
