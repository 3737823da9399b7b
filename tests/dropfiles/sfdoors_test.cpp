// SFDOORS.DAT: the local speed, ANSI words, the logon seconds, line 16 and line 33.
#include <functional>

#include "dropfiles/helpers.h"

namespace lotmara::testing {
namespace {

const std::vector<std::string> kSfdoors = {
    "57", "JOHN DOE", "SECRET", "JOHN", "2400", "2", "45", "0", "C:\\SF\\", "TRUE", "100", "10",
    "20", "60", "35400", "30", "FALSE", "FALSE", "0", "0", "TRUE", "", "", "3", "0", "2", "500",
    "10", "150", "1000", "217-555-1212", "SPRINGFIELD, IL", "1"};

using SfdoorsTest = DropFileTest;

TEST_F(SfdoorsTest, RoundTripChangesOnlyTheMinutesLeft) {
  Put("SFDOORS.DAT", kSfdoors);
  ReadSfdoors();
  const CallerInfo& c = Caller();
  EXPECT_EQ(c.dropFileFormat, kFormatSfdoors);
  EXPECT_EQ(c.baudRate, "2400");
  EXPECT_EQ(c.comPort, 2);
  EXPECT_EQ(c.timeLimit, 45);
  EXPECT_EQ(c.logonTime, "9:50");
  EXPECT_EQ(c.logonMinute, 600);  // the door's start
  EXPECT_EQ(c.lastDateOn, "12-22-26");
  EXPECT_EQ(c.timesOn, 1);
  EXPECT_EQ(c.errorCorrecting, 1);
  EXPECT_EQ(c.node, 3);
  EXPECT_TRUE(Session().ansiMode);
  EXPECT_TRUE(Session().localDisplay);
  Spent(35);
  WriteSfdoors();
  EXPECT_EQ(Written(), With(kSfdoors, {{7, "35"}}));
}

TEST_F(SfdoorsTest, EdgeCasesReadAndWrittenBack) {
  struct Case {
    const char* name;
    std::map<int, std::string> lines;
    std::function<void()> check;
    // Lines expected to differ from the input after the write; an empty map demands the input back
    // unchanged, odd spellings included.
    std::map<int, std::string> written;
  };
  const Case cases[] = {
      {"speed 0 is local", {{5, "0"}}, [] { EXPECT_EQ(Caller().baudRate, "LOCAL"); }, {}},
      {"true in lower case", {{10, "true"}, {21, "true"}},
       [] {
         EXPECT_TRUE(Session().ansiMode);
         EXPECT_TRUE(Session().graphicsOn);
         EXPECT_EQ(Caller().errorCorrecting, 1);
       },
       {}},
      {"no ANSI", {{10, "FALSE"}, {21, "FALSE"}},
       [] {
         EXPECT_FALSE(Session().ansiMode);
         EXPECT_EQ(Caller().errorCorrecting, 0);
       }, {}},
      {"14:00 logon", {{15, "50400"}}, [] { EXPECT_EQ(Caller().logonTime, "14:0"); }, {}},
      {"line 16 comes back as it came", {{16, "45.5"}}, [] {}, {}},
      // One host's "unlimited" for a default user: held to the field, written as read.
      {"unlimited line 25", {{25, "4294967295"}},
       [] { EXPECT_EQ(Caller().sfdoorsLine25, 2147483647); }, {}},
      {"numbers in other forms", {{11, "0100"}, {24, " 3"}, {26, "2.0"}},
       [] {
         // "0100" is read as decimal; taken as octal it would give 64.
         EXPECT_EQ(Caller().securityLevel, 100);
         EXPECT_EQ(Caller().node, 3);
       }, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fresh();
    auto input = With(kSfdoors, k.lines);
    Put("SFDOORS.DAT", input);
    ReadSfdoors();
    k.check();
    Spent(45);
    WriteSfdoors();
    EXPECT_EQ(Written(), With(input, k.written));
  }
}

TEST_F(SfdoorsTest, FileWithoutLine33IsWrittenBackWith32Lines) {
  // Dropping the final "1" leaves 32 lines; the writer must not add the absent one.
  std::vector<std::string> lines(kSfdoors.begin(), kSfdoors.end() - 1);
  Put("sfdoors.dat", lines, "\n");
  ReadSfdoors();
  Spent(45);
  WriteSfdoors();
  EXPECT_EQ(Written("\n"), lines);
}

}  // namespace
}  // namespace lotmara::testing
