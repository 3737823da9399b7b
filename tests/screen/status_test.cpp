// The sysop status rows and the minute counters behind them, cell by cell.
#include "screen/status.h"

#include <string>

#include "records/caller_info.h"
#include "records/session.h"
#include "screen/caller_screen.h"
#include "support/fakes.h"
#include "system/host.h"

namespace lotmara {
namespace {

// Draws the two sysop rows, 24 and 25, on the local console and compares them as text, by column
// and by attribute. The fixture sets up one caller and one clock time, and the tests change single
// fields before calling DrawStatusLine or ToggleStatusHelp. Drawing also works out the minute
// counters in Session() from the clock, the logon minute and the door's start. ToggleStatusHelp
// switches between the status display and the key help and keeps its state in helpLineShown.
class StatusTest : public testing::DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ConnectCaller();
    CallerInfo& c = Caller();
    c.node = 7;
    c.baudRate = "38400";
    c.errorCorrecting = 1;
    c.fullName = "JOHN DOE";
    c.sysopNextFlag = "N";
    c.logonTime = "09:45";
    // Minutes since midnight: 9 * 60 + 45 = 585, the same time as logonTime. At 10:00, minute 600,
    // the caller has used 15 minutes.
    c.logonMinute = 585;
    c.lastDateOn = "12-21-26";
    c.securityLevel = 110;
    c.timesOn = 42;
    c.uploads = 3;
    c.downloads = 12;
    c.dropFileFormat = 1;
    c.timeLimit = 60;
    // At minute 600 the caller has been in the door for 5 minutes, which leaves 60 - 5 = 55 of the
    // time limit.
    Session().doorStartMinute = 595;  // clock: 10:00
    // A place away from the status rows, so that the tests can tell whether drawing puts the
    // cursor back.
    TheCallerScreen().MoveTo(12, 34);
  }

  // Returns a string of 80 characters; column n is at index n - 1, which is why the substr offsets
  // below are one less than the columns.
  static std::string Row(int row) {
    std::string s;
    for (int c = 1; c <= 80; ++c) s += static_cast<char>(TheHost().console.At(row, c).ch);
    return s;
  }
  // An 80-column row with each text placed at its column.
  static std::string Layout(std::initializer_list<std::pair<int, std::string>> pieces) {
    std::string s(80, ' ');
    // Replaces as many characters as it inserts, so the row stays 80 long. A piece running past
    // column 80 would lengthen it and fail the comparison.
    for (const auto& [col, text] : pieces) s.replace(col - 1, text.size(), text);
    return s;
  }
  const ConsoleModel& con = TheHost().console;
};

TEST_F(StatusTest, StatusRowsShowTheCallerAndTheCall) {
  DrawStatusLine();
  // The minutes used are right-aligned in columns 71 to 73, directly before the sysop flag in
  // column 74 and the logon time.
  EXPECT_EQ(Row(24), Layout({{1, "7 (38400E) JOHN DOE"}, {29, "Morvex's Lotmara1.0.0"},
                             {71, " 15"}, {74, "N09:45"}}))
      << con.Dump();
  EXPECT_EQ(Row(25), Layout({{1, "G (12-21-26)"}, {15, "Sec(0)=110"},
                             {27, "Times On=42  Up:Dn=3:12"}, {60, "HOME=Help"}, {71, " 55"},
                             {75, "10:00"}}));
  EXPECT_EQ(con.At(24, 1).attr, 0x4E);
  EXPECT_EQ(con.At(24, 2).attr, 0x4E);
  EXPECT_EQ(con.At(24, 3).attr, 0x70);
  // The flag has the row's 0x70 with the blink bit added.
  EXPECT_EQ(con.At(24, 74).attr, 0xF0);
  EXPECT_EQ(con.At(24, 80).attr, 0x70);
  EXPECT_EQ(con.At(25, 1).attr, 0x70);
  EXPECT_EQ(con.At(25, 80).attr, 0x70);
  EXPECT_EQ(Session().helpLineShown, 0);
  // Back to the caller's window, colour and tracked cursor.
  EXPECT_EQ(con.WindowTop(), 1);
  // Ending the window at row 23 keeps the caller's scrolling text off the two status rows.
  EXPECT_EQ(con.WindowBottom(), 23);
  EXPECT_EQ(con.Attribute(), 0x0F);
  EXPECT_EQ(con.CursorRow(), 12);
  EXPECT_EQ(con.CursorCol(), 34);
  EXPECT_TRUE(con.CursorVisible());
  EXPECT_EQ(TakeSent(), "");  // the caller never sees these rows
}

struct FieldCase {
  const char* name;
  int node, timesOn, logonMinute, format, localMode;
  // Must be exactly 20 characters, padding included, as it is compared with a cut of that length.
  std::string row24Head;  // columns 1 to 20 of row 24
  std::string timesOnText;
  std::string minutesUsed;  // columns 70 to 74
};

class StatusFields : public StatusTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(StatusFields, AreFormattedInTheirColumns) {
  const FieldCase& f = GetParam();
  Caller().node = static_cast<int16_t>(f.node);
  Caller().timesOn = static_cast<int16_t>(f.timesOn);
  Caller().logonMinute = static_cast<int16_t>(f.logonMinute);
  Caller().dropFileFormat = static_cast<int16_t>(f.format);
  Session().localMode = static_cast<int16_t>(f.localMode);
  DrawStatusLine();
  EXPECT_EQ(Row(24).substr(0, 20), f.row24Head) << con.Dump();
  // Column 27 onwards: the 9 characters of the label, the number, then two blanks that show where
  // the number ends.
  EXPECT_EQ(Row(25).substr(26, 9 + f.timesOnText.size() + 2),
            "Times On=" + f.timesOnText + "  ");
  EXPECT_EQ(Row(24).substr(69, 5), f.minutesUsed);
  EXPECT_EQ(con.At(24, 1).attr, 0x4E);
  EXPECT_EQ(con.At(24, 2).attr, 0x4E);
  // Formats above 2 carry no flag, so the cell must not blink either.
  EXPECT_EQ(con.At(24, 74).attr, f.format <= 2 ? 0xF0 : 0x70);
}

// A one-digit count is centred in three columns, and larger ones take the width they need. A logon
// minute later than the clock means the day before: 600 - 1041 + 1440 = 999 used, which still
// starts at column 71, while 1000 needs column 70 as well. The E is dropped in local mode even
// though errorCorrecting is set.
const FieldCase kFieldCases[] = {
    {"NodeSevenTakesTwoColumns", 7, 5, 585, 1, 0, "7 (38400E) JOHN DOE ", " 5 ", "  15N"},
    {"NodeTwelve", 12, 12, 585, 2, 0, "12(38400E) JOHN DOE ", "12", "  15N"},
    {"LocalNeverShowsE", 3, 123, 585, 1, 1, "3 (38400) JOHN DOE  ", "123", "  15N"},
    {"ThousandsGetAComma", 3, 1234, 585, 1, 0, "3 (38400E) JOHN DOE ", "1,234", "  15N"},
    {"TenThousands", 3, 12345, 585, 1, 0, "3 (38400E) JOHN DOE ", "12,345", "  15N"},
    {"ZeroTimes", 3, 0, 585, 1, 0, "3 (38400E) JOHN DOE ", " 0 ", "  15N"},
    {"Used999FromColumn71", 3, 5, 1041, 1, 0, "3 (38400E) JOHN DOE ", " 5 ", " 999N"},
    {"Used1000FromColumn70", 3, 5, 1040, 1, 0, "3 (38400E) JOHN DOE ", " 5 ", "1000N"},
    {"DoorSysHasNoSysopFlag", 3, 5, 585, 3, 0, "3 (38400E) JOHN DOE ", " 5 ", "  15 "},
};

INSTANTIATE_TEST_SUITE_P(Cases, StatusFields, ::testing::ValuesIn(kFieldCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusTest, MinutesLeftAbove999AndTheTitleAfterALongName) {
  Caller().timeLimit = 2000;
  Caller().fullName = std::string(40, 'W');
  DrawStatusLine();
  // 2000 - 5 = 1995 has four digits and so starts at column 70, one before the usual place.
  EXPECT_EQ(Row(25).substr(69, 4), "1995");
  // The name ends at column 51, so the title starts two columns after the cursor.
  EXPECT_EQ(Row(24).substr(51, 6), "  Morv");
}

TEST_F(StatusTest, MinuteCountersCarryOnPastMidnight) {
  Caller().logonMinute = 1430;
  Caller().timeLimit = 60;
  Session().doorStartMinute = 1435;
  Session().sysopTimeAdjust = -5;
  Session().localDisplay = 0;  // counted even while nothing is drawn
  // Five past midnight counts as 5 + 1440 = 1445, so that it stays above the logon and door start
  // minutes. That gives 1445 - 1435 = 10 in the door and 1445 - 1430 = 15 used.
  clock.Set(2026, 12, 23, 0, 5, 0);
  DrawStatusLine();
  EXPECT_EQ(Session().nowMinute, 1445);
  EXPECT_EQ(Session().minutesInDoor, 10);
  EXPECT_EQ(Session().minutesUsedToday, 15);
  // The adjustment is subtracted, so -5 adds time: 60 - 10 + 5 = 55.
  EXPECT_EQ(Session().minutesLeftNow, 55);
  EXPECT_EQ(Row(24), std::string(80, ' '));

  // 60 - 10 - 70 is below zero, and the counter stops at 0.
  Session().sysopTimeAdjust = 70;  // more taken than the caller had
  DrawStatusLine();
  EXPECT_EQ(Session().minutesLeftNow, 0);
}

TEST_F(StatusTest, HelpPageForPcboardShowsKeysAndToggles) {
  // These fields are flags where -1 means on, shown as Y, and 0 means off, shown as N.
  Caller().printerOn = -1;
  Caller().pageBell = 0;
  Caller().callerAlarm = -1;
  ToggleStatusHelp();
  EXPECT_EQ(Session().helpLineShown, 1);
  // Codes 0x18 to 0x1b are the arrow characters of the PC character set. The blank after each one
  // also ends the hex escape, which would otherwise take in any hex digits that followed.
  EXPECT_EQ(Row(24), "7 ALT-N = NEXT   ALT-X = DOS    \x18 = Time+   \x19 = Time-   \x1a = Level+   "
                     "\x1b = Level- ")
      << con.Dump();
  EXPECT_EQ(Row(25),
            "  F3=Print[Y]  F4=Page[N]  F5=Shell  F7=Alarm[Y]  F8=Dump  F9=Display  F10=Chat ");
  EXPECT_EQ(con.At(24, 1).attr, 0x4E);
  EXPECT_EQ(con.At(24, 3).attr, 0x70);
  EXPECT_EQ(con.At(25, 12).attr, 0x70);
  EXPECT_EQ(con.WindowBottom(), 23);
  EXPECT_EQ(con.CursorRow(), 12);
  EXPECT_EQ(con.CursorCol(), 34);

  // HOME again: the status display, with fresh counters.
  clock.Advance(60 * 1000);
  ToggleStatusHelp();
  EXPECT_EQ(Session().helpLineShown, 0);
  EXPECT_EQ(Session().minutesUsedToday, 16);
  EXPECT_EQ(Row(25).substr(59, 9), "HOME=Help");
}

// Format 3 has no ALT-N and ALT-X entries, and the arrow keys get longer names in the freed space.
TEST_F(StatusTest, HelpPageForOtherFormatsNamesTheKeysInFull) {
  Caller().dropFileFormat = 3;
  Caller().node = 12;
  ToggleStatusHelp();
  EXPECT_EQ(Row(24), "12 \x18 = Add Time     \x19 = Subtract Time     \x1a = Add Level     \x1b = "
                     "Subtract Level  ")
      << con.Dump();
  EXPECT_EQ(Row(25).substr(0, 27), "  F3=Print[N]  F4=Page[N]  ");
}

// The state must change even when nothing is drawn; otherwise the toggle after the display returns
// would bring up the help instead of the status rows.
TEST_F(StatusTest, HelpToggleWithTheDisplayOffOnlyFlipsTheState) {
  Session().localDisplay = 0;
  ToggleStatusHelp();
  EXPECT_EQ(Session().helpLineShown, 1);
  EXPECT_EQ(Row(24), std::string(80, ' '));
  Session().localDisplay = -1;
  ToggleStatusHelp();
  EXPECT_EQ(Session().helpLineShown, 0);
  EXPECT_EQ(Row(24).substr(0, 2), "7 ");  // the status display is drawn again
}

}  // namespace
}  // namespace lotmara
