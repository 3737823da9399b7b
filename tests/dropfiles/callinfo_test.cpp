// CALLINFO.BBS: speed codes, the local markers, short files, writing back.
#include <functional>

#include "dropfiles/helpers.h"

namespace lotmara::testing {
namespace {

const std::vector<std::string> kCallinfo = {
    "JOHN DOE", "3", "SPRINGFIELD, IL", "100", "45", "COLOR", "SECRET", "57", "15", "0",
    "09:50  12-22-26", "1,2,3", "2", "500", "10", "0", "217-555-1212", "06/02/94 14:05", "N",
    "Z", "12-20-26", "42", "23", "0", "10", "20", "8", "REMOTE", "COM2", "01/01/70", "38400",
    "N81", "V.42bis/MNP5", "0", "3", "END"};

using CallinfoTest = DropFileTest;

TEST_F(CallinfoTest, RoundTripChangesOnlyTheMinutes) {
  Put("CALLINFO.BBS", kCallinfo);
  ReadCallinfo();
  const CallerInfo& c = Caller();
  EXPECT_EQ(c.dropFileFormat, kFormatCallinfo);
  EXPECT_EQ(c.baudRate, "9600");
  EXPECT_EQ(c.timeLimit, 45);
  EXPECT_EQ(c.logonTime, "09:50");
  // Minutes since midnight: 9 * 60 + 50 = 590.
  EXPECT_EQ(c.logonMinute, 590);
  EXPECT_EQ(c.lastDateOn, "06-02-94");
  EXPECT_EQ(c.comPort, 2);
  EXPECT_EQ(c.lockedBaud, "38400");
  EXPECT_EQ(c.errorCorrecting, -1);  // MNP in V.42bis/MNP5
  EXPECT_EQ(c.node, 3);
  EXPECT_TRUE(Session().graphicsOn);
  EXPECT_TRUE(Session().localDisplay);
  EXPECT_FALSE(Session().localMode);
  Spent(35, 25);
  WriteCallinfo();
  EXPECT_EQ(Written(), With(kCallinfo, {{5, "35"}, {9, "25"}}));
}

TEST_F(CallinfoTest, EdgeCasesReadAndWrittenBack) {
  struct Case {
    const char* name;
    // Replacements made in kCallinfo before reading, keyed by line number from 1.
    std::map<int, std::string> lines;
    std::function<void()> check;
    // Lines expected to differ from the changed input, not from kCallinfo; empty means everything
    // comes back as it was put.
    std::map<int, std::string> written;
  };
  const Case cases[] = {
      {"code 5 is local", {{2, "5"}},
       [] {
         EXPECT_EQ(Caller().baudRate, "LOCAL");
         EXPECT_TRUE(Session().localMode);
       }, {}},
      {"code 0 is 2400", {{2, "0"}}, [] { EXPECT_EQ(Caller().baudRate, "2400"); }, {}},
      // A speed without a code goes back as it came; every later line keeps its place.
      {"speed without a code", {{2, "38400"}}, [] { EXPECT_EQ(Caller().baudRate, "38400"); }, {}},
      {"code 7 is no code", {{2, "7"}}, [] { EXPECT_EQ(Caller().baudRate, "7"); }, {}},
      {"COM0 is local", {{29, "COM0"}},
       [] {
         EXPECT_EQ(Caller().comPort, 0);
         EXPECT_EQ(Caller().baudRate, "LOCAL");
       }, {}},
      {"line 28 local in any case", {{28, "local"}}, [] { EXPECT_EQ(Caller().baudRate, "LOCAL"); },
       {}},
      // One host writes the port number alone.
      {"bare port number", {{29, "1"}},
       [] {
         EXPECT_EQ(Caller().comPort, 1);
         EXPECT_FALSE(Session().localMode);
       }, {}},
      // One host's "unlimited" for a default user: held to the field, written as read.
      {"unlimited kilobytes", {{14, "4294967295"}},
       [] { EXPECT_EQ(Caller().downloadKLimit, 2147483647); }, {}},
      {"no MNP, no error correction", {{33, "V.32bis"}}, [] { EXPECT_EQ(Caller().errorCorrecting, 0); }, {}},
      {"node 0 is node 1", {{35, "0"}}, [] { EXPECT_EQ(Caller().node, 1); }, {}},
      {"colour only as COLOR", {{6, "color"}}, [] { EXPECT_FALSE(Session().graphicsOn); }, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fresh();
    auto input = With(kCallinfo, k.lines);
    Put("CALLINFO.BBS", input);
    ReadCallinfo();
    k.check();
    Spent(45, 15);
    WriteCallinfo();
    EXPECT_EQ(Written(), With(input, k.written));
  }
}

TEST_F(CallinfoTest, ThirtyLineFileGetsNodeOneAndAllThirtySixLinesBack) {
  std::vector<std::string> thirty(kCallinfo.begin(), kCallinfo.begin() + 30);
  Put("CALLINFO.BBS", thirty, "\n");
  ReadCallinfo();
  EXPECT_EQ(Caller().lockedBaud, "");
  EXPECT_EQ(Caller().connectInfo, "");
  EXPECT_EQ(Caller().errorCorrecting, 0);
  EXPECT_EQ(Caller().node, 1);
  Spent(45, 15);
  WriteCallinfo();
  // The writer fills the file up to 36 lines, keeping its bare LF ends; of the added lines only 35
  // has a value, the default node.
  EXPECT_EQ(Written("\n"), With(thirty, {{31, ""}, {32, ""}, {33, ""}, {34, ""}, {35, "1"}, {36, ""}}));
}

}  // namespace
}  // namespace lotmara::testing
