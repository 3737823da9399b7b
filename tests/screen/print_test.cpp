// PrintAt and the colour markup: bytes on the line, the tracked cursor and
// the mirrored local screen.
#include "screen/print.h"

#include <string>

#include "records/session.h"
#include "screen/caller_screen.h"
#include "support/fakes.h"
#include "system/host.h"

namespace lotmara {
namespace {

// Prints through PrintAt on a simulated connection and compares the bytes taken from the line, the
// cursor tracked in TheCallerScreen() and the cells of the local console with exact expectations.
// ConnectCaller comes first in these tests, then flags in Session() or a start position are set,
// and then the print runs. TakeSent empties what it returns, so one comparison covers the prints
// since the previous take. The wider behaviour is held in case tables, each fed to a parameterised
// fixture derived from this one.
class PrintTest : public testing::DoorTest {};

// A macro and not a constant, because the expected strings rely on the compiler joining adjacent
// literals.
#define ESC "\033"

TEST_F(PrintTest, MenuEntryReachesTheCallerAsTheWorkedExampleSays) {
  ConnectCaller();
  // The two @ signs take no column: 25 visible characters from column 6 leave the cursor at 6 + 25
  // = 31.
  PrintAt(" [@1@] View / Bid on Items ", {.fg = kCyan, .row = 10, .col = 6, .markup = true});
  // Each colour change is a reset followed by a full colour sequence. The base cyan is 0;36 and
  // the marked 1 is its bright form, 1;36, after which the base has to be sent again.
  EXPECT_EQ(TakeSent(), ESC "[10;6f" ESC "[0;36;40m [" ESC "[0m" ESC "[1;36;40m1" ESC "[0m" ESC
                        "[0;36;40m] View / Bid on Items " ESC "[0m");
  // Position, colours and text must leave in a single write, however many colour changes the text
  // holds.
  EXPECT_EQ(line->sends, 1);
  EXPECT_EQ(TheCallerScreen().Row(), 10);
  EXPECT_EQ(TheCallerScreen().Col(), 31);

  // The local screen shows the same text in the same colours.
  const ConsoleModel& con = TheHost().console;
  // Column 6 holds the leading blank, so the bracket is at 7 and the marked digit at 8.
  EXPECT_EQ(con.At(10, 7).ch, '[') << con.Dump();
  EXPECT_EQ(con.At(10, 7).attr, 0x03);
  EXPECT_EQ(con.At(10, 8).ch, '1');
  EXPECT_EQ(con.At(10, 8).attr, 0x0B);
  EXPECT_EQ(con.At(10, 9).ch, ']');
  EXPECT_EQ(con.At(10, 9).attr, 0x03);
  EXPECT_EQ(con.Attribute(), 0x0F);  // ordinary writes are white on black again
}

// A caller without ANSI gets the plain rendering, reached by the moves a
// terminal without cursor movement makes: line breaks down to the row, blanks
// on along it, backspaces back; a row above starts a new line. Text that
// continues (row and column 0) is sent as it is.
struct PlainCase {
  const char* name;
  int fromRow, fromCol;  // where the caller's cursor stands
  std::string text;
  int row, col;
  bool centre, beep;
  // The exact bytes expected, with the moves that lead to the place included.
  std::string sent;
  // The tracked place afterwards; toCol may be 81, when a full row has been written and the cursor
  // has not wrapped yet.
  int toRow, toCol;
};

class PlainTable : public PrintTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainTable, ReachesThePlaceByLinesBlanksAndBackspaces) {
  const PlainCase& c = GetParam();
  ConnectCaller(/*ansi=*/false);
  const Cursor from{c.fromRow, c.fromCol};
  // Puts the caller's cursor at the case's start without sending anything, so the moves in the
  // output come from this print alone.
  TheCallerScreen() = CallerScreen(from, from);
  PrintAt(c.text, {.fg = kCyan,
                   .beep = c.beep,
                   .row = c.row,
                   .col = c.col,
                   .align = c.centre ? Align::kCentre : Align::kAt,
                   .markup = true});
  EXPECT_EQ(TakeSent(), c.sent);
  // An empty text must cause no write at all, not even the moves to its place.
  EXPECT_EQ(line->sends, c.sent.empty() ? 0 : 1) << "one print, one write";
  EXPECT_EQ(TheCallerScreen().PlainAt().row, c.toRow);
  EXPECT_EQ(TheCallerScreen().PlainAt().col, c.toCol);
}

// The first case goes from row 6 to row 10 by four line breaks, which also return to column 1,
// then 5 blanks reach column 6 and 25 characters end at 31. Centring 20 characters starts at 40 -
// 10 = 30, so 29 blanks come first. A row above cannot be reached, yet the tracked row becomes the
// requested one: 21 turns into 6. 100 characters from column 1 fill row 2 and leave 20 on row 3,
// ending at column 21, while exactly 80 stay on their row at column 81.
const PlainCase kPlainCases[] = {
    {"MenuEntryBelowTheTitle", 6, 29, " [@1@] View / Bid on Items ", 10, 6, 0, 0,
     "\r\n\r\n\r\n\r\n" + std::string(5, ' ') + " [1] View / Bid on Items ", 10, 31},
    {"OnAlongTheRow", 18, 7, "x", 18, 20, 0, 0, std::string(13, ' ') + "x", 18, 21},
    {"BackAlongTheRow", 18, 33, "ab", 18, 30, 0, 0, "\b\b\bab", 18, 32},
    {"ARowAboveStartsANewLine", 21, 64, " Main Menu ", 6, 10, 0, 0,
     "\r\n" + std::string(9, ' ') + " Main Menu ", 6, 21},
    {"ContinuingTextAsItIs", 4, 1, "abc", 0, 0, 0, 0, "abc", 4, 4},
    {"EmptyTextMovesNothing", 3, 3, "", 12, 2, 0, 0, "", 3, 3},
    {"CentredOnItsRow", 1, 1, "twenty characters...", 1, 0, 1, 0,
     std::string(29, ' ') + "twenty characters...", 1, 50},
    {"BellAfterTheText", 2, 1, "hi", 2, 3, 0, 1, "  hi\a", 2, 5},
    {"LongTextWrapsToTheNextRow", 2, 1, std::string(100, 'w'), 2, 1, 0, 0, std::string(100, 'w'),
     3, 21},
    {"FullRowThenTheNext", 7, 1, std::string(80, 'f'), 7, 1, 0, 0, std::string(80, 'f'), 7, 81},
};

// The case name becomes part of the test name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PlainTable, ::testing::ValuesIn(kPlainCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The local screen shows a plain caller's screen by its places, as for ANSI.
TEST_F(PrintTest, PlainCallersMirrorIsPositioned) {
  ConnectCaller(/*ansi=*/false);
  // The four letters start at column 6, so the tracked column ends at 6 + 4 = 10.
  PrintAt("menu", {.fg = kLightGrey, .row = 10, .col = 6});
  EXPECT_EQ(TheHost().console.At(10, 6).ch, 'm') << TheHost().console.Dump();
  EXPECT_EQ(TheCallerScreen().Col(), 10);
}

TEST_F(PrintTest, BlinkingPromptWordIsBrightThenBlinking) {
  ConnectCaller();
  PrintAt(" Press (%}ENTER}) to Continue ", {.fg = kYellow, .row = 23, .col = 1, .markup = true});
  // The % prefix makes the marked word blink. Bright white goes out first and the blinking
  // sequence follows without a reset between them, since a reset would drop the brightness.
  EXPECT_EQ(TakeSent(), ESC "[23;1f" ESC "[1;33;40m Press (" ESC "[0m" ESC "[1;37;40m" ESC
                        "[5;37;40mENTER" ESC "[0m" ESC "[1;33;40m) to Continue " ESC "[0m");
  // 8 characters before the word, 5 in it and 14 after it make 27; the three markup signs are not
  // counted.
  EXPECT_EQ(TheCallerScreen().Col(), 1 + 27);
  EXPECT_EQ(TheHost().console.At(23, 9).attr, 0x8F);  // E: bright white, blinking
}

// Each case: text and colours, the coloured rendering between the positioning
// and the final reset, and the plain rendering (seen with graphicsOn 0).
struct MarkupCase {
  const char* name;
  std::string text;
  int fg, bg;
  bool blink;
  int caseMode;  // 1 upper, -1 lower, 0 as given
  bool markup;
  std::string colour;
  std::string plain;
};

// Values other than 1 and -1 leave the text as given.
Case CaseOf(int mode) {
  return mode == 1 ? Case::kUpper : mode == -1 ? Case::kLower : Case::kAsGiven;
}

class MarkupTable : public PrintTest, public ::testing::WithParamInterface<MarkupCase> {};

// Prints the same text twice with the same options, changing only graphicsOn. Without graphics the
// colours and markup signs go, but the positioning and the final reset are still sent.
TEST_P(MarkupTable, RendersColourAndPlain) {
  const MarkupCase& c = GetParam();
  ConnectCaller();
  const PrintOptions at5{.fg = c.fg,
                         .bg = c.bg,
                         .blink = c.blink,
                         .row = 5,
                         .col = 1,
                         .caseMode = CaseOf(c.caseMode),
                         .markup = c.markup};
  PrintAt(c.text, at5);
  EXPECT_EQ(TakeSent(), ESC "[5;1f" + c.colour + ESC "[0m");
  Session().graphicsOn = 0;
  PrintAt(c.text, at5);
  EXPECT_EQ(TakeSent(), ESC "[5;1f" + c.plain + ESC "[0m");
  // The second print starts at column 1 again, so only the plain text's length counts. This holds
  // while the case texts are shorter than a row.
  EXPECT_EQ(TheCallerScreen().Col(), 1 + static_cast<int>(c.plain.size()));
}

// Colours are given in PC order and come out in ANSI order: background 1 is 44 and foreground 12
// is 1;31. A * prefix turns a span's 1;36 into 0;36, and a blinking bright base needs two
// sequences, 1;31 then 5;31. In the nested case the inner marker ends the outer span, so the c
// after it has the base 0;36 and not the bright 1;36. A marker without a partner is shown in the
// coloured rendering but dropped from the plain one, as "*@abc" against "abc".
const MarkupCase kMarkupCases[] = {
    {"DarkPrefix", "a *@word@ b", 7, 0, 0, 0, 1,
     ESC "[0;37;40ma " ESC "[0m" ESC "[0;36;40mword" ESC "[0m" ESC "[0;37;40m b", "a word b"},
    {"DarkBlinkPrefixOnBlue", "x%*^word^y", 7, 1, 1, 0, 1,
     ESC "[5;37;44mx" ESC "[0m" ESC "[5;31;44mword" ESC "[0m" ESC "[5;37;44my", "xwordy"},
    {"BlinkDarkPrefixOtherOrder", "*%~w~", 15, 0, 0, 0, 1,
     ESC "[1;37;40m" ESC "[0m" ESC "[5;34;40mw" ESC "[0m" ESC "[1;37;40m", "w"},
    {"NestedSpanEndsTheOuterColour", "@a ^b^ c@ d", 3, 0, 0, 0, 1,
     ESC "[0;36;40m" ESC "[0m" ESC "[1;36;40ma " ESC "[0m" ESC "[1;31;40mb" ESC "[0m" ESC
         "[0;36;40m c" ESC "[0m" ESC "[0;36;40m d",
     "a b c d"},
    {"UnpairedMarkerStaysInColour", "*@abc", 7, 0, 0, 0, 1, ESC "[0;37;40m*@abc", "abc"},
    {"UnpairedThenPair", "{x `g`", 7, 0, 0, 0, 1,
     ESC "[0;37;40m{x " ESC "[0m" ESC "[1;32;40mg" ESC "[0m" ESC "[0;37;40m", "{x g"},
    {"BrightBlinkingBase", "hi", 12, 0, 1, 0, 1, ESC "[1;31;40m" ESC "[5;31;40mhi", "hi"},
    {"BlinkingBaseFollowsEverySpan", "a|b|c", 9, 0, 1, 0, 1,
     ESC "[1;34;40m" ESC "[5;34;40ma" ESC "[0m" ESC "[1;35;40mb" ESC "[0m" ESC "[1;34;40m" ESC
         "[5;34;40mc",
     "abc"},
    {"MarkupOffShowsEverything", "*@a@ %}b}", 7, 0, 0, 0, 0, ESC "[0;37;40m*@a@ %}b}",
     "*@a@ %}b}"},
    {"UpperCaseLeavesMarkers", "a@b@c", 7, 0, 0, 1, 1,
     ESC "[0;37;40mA" ESC "[0m" ESC "[1;36;40mB" ESC "[0m" ESC "[0;37;40mC", "ABC"},
    {"LowerCase", "AbC", 7, 0, 0, -1, 1, ESC "[0;37;40mabc", "abc"},
    {"ColoursOutsideTheTable", "t", 16, 9, 0, 0, 1, ESC "[1;37;40mt", "t"},
    {"EmptyText", "", 2, 3, 0, 0, 1, ESC "[0;32;46m", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, MarkupTable, ::testing::ValuesIn(kMarkupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Prefixes may be stacked, so "%*^" goes as one group together with its marker.
TEST_F(PrintTest, StripMarkupPrefixesDropsPrefixGroupsWithTheirMarker) {
  EXPECT_EQ(StripMarkupPrefixes("a%*^b*@c%}d", 1), "abcd");
  EXPECT_EQ(StripMarkupPrefixes("*x %y", 1), "*x %y");  // a prefix needs a marker after it
  // The start counts from 1: position 4 is the second *, so the first "*@" is kept.
  EXPECT_EQ(StripMarkupPrefixes("*@a*@b", 4), "*@ab");  // starts where asked
}

// The result is a pair whose halves join into one sequence, foreground first: 6 on 7 gives 0;33;
// and 47m. A background of -1 falls back to black, and with graphics off the given colours are
// ignored for bright white on black.
TEST_F(PrintTest, AnsiColourCodesFollowGraphicsOn) {
  Session().graphicsOn = -1;
  EXPECT_EQ(AnsiColourCodes(6, 7), std::make_pair(std::string(ESC "[0;33;"), std::string("47m")));
  EXPECT_EQ(AnsiColourCodes(13, -1), std::make_pair(std::string(ESC "[1;35;"), std::string("40m")));
  Session().graphicsOn = 0;
  EXPECT_EQ(AnsiColourCodes(6, 7), std::make_pair(std::string(ESC "[1;37;"), std::string("40m")));
}

// Positioning: where the text lands and where the tracked column ends.
struct PlaceCase {
  const char* name;
  int startRow, startCol;
  std::string text;
  int row, col;
  bool centre;
  // wantRow and wantCol are the place named in the positioning sequence; wantEndCol is the tracked
  // column after the text, which stops at 80.
  int wantRow, wantCol, wantEndCol;
};

class PlaceTable : public PrintTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PlaceTable, LandsWhereExpected) {
  const PlaceCase& c = GetParam();
  ConnectCaller();
  TheCallerScreen().MoveTo(c.startRow, c.startCol);
  PrintAt(c.text, {.fg = kLightGrey,
                   .row = c.row,
                   .col = c.col,
                   .align = c.centre ? Align::kCentre : Align::kAt});
  std::string sent = TakeSent();
  // Only the start of the output is compared, as the colours that follow are not this table's
  // concern.
  std::string want =
      ESC "[" + std::to_string(c.wantRow) + ";" + std::to_string(c.wantCol) + "f";
  EXPECT_EQ(sent.substr(0, want.size()), want);
  EXPECT_EQ(TheCallerScreen().Row(), c.wantRow);
  EXPECT_EQ(TheCallerScreen().Col(), c.wantEndCol);
}

// Zero keeps the tracked row or column, while a negative value is raised to 1. Rows 24 and 25
// become 23, the last row of the caller's window. Centring starts at 40 minus half the length,
// rounded down: 79 characters give 40 - 39 = 1, 80 give 0, which is raised to 1, and 81 are too
// long to centre, so column 5 stays.
const PlaceCase kPlaceCases[] = {
    {"ZeroKeepsTrackedPosition", 7, 12, "abc", 0, 0, 0, 7, 12, 15},
    {"RowBelowWindowIsRow23", 1, 1, "x", 24, 3, 0, 23, 3, 4},
    {"Row25IsRow23", 1, 1, "x", 25, 3, 0, 23, 3, 4},
    {"ColumnBeyond80", 1, 1, "x", 2, 99, 0, 2, 80, 80},
    {"NegativeRowAndColumn", 5, 5, "x", -3, -3, 0, 1, 1, 2},
    {"ColumnZeroAfterLineEnd", 4, 80, "x", 0, 0, 0, 4, 80, 80},
    {"CentreTwenty", 3, 5, std::string(20, 'c'), 0, 0, 1, 3, 30, 50},
    {"CentreEmpty", 3, 5, "", 0, 0, 1, 3, 40, 40},
    {"Centre79", 3, 5, std::string(79, 'c'), 0, 0, 1, 3, 1, 80},
    {"Centre80", 3, 5, std::string(80, 'c'), 0, 0, 1, 3, 1, 80},
    {"Centre81KeepsColumn", 3, 5, std::string(81, 'c'), 0, 0, 1, 3, 5, 80},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlaceTable, ::testing::ValuesIn(kPlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrintTest, ContinuedTextFollowsOnTheSameLine) {
  ConnectCaller();
  PrintAt("Hello", {.fg = kLightGrey, .row = 3, .col = 1, .markup = true});
  // With no row or column given, the print positions itself at the tracked cursor, column 1 + 5 =
  // 6, and sends the colour again because the first print ended with a reset.
  PrintAt(", world", {.fg = kLightGrey, .markup = true});
  EXPECT_EQ(TakeSent(), ESC "[3;1f" ESC "[0;37;40mHello" ESC "[0m" ESC "[3;6f" ESC
                        "[0;37;40m, world" ESC "[0m");
  const ConsoleModel& con = TheHost().console;
  std::string row;
  for (int c = 1; c <= 12; ++c) row += static_cast<char>(con.At(3, c).ch);
  EXPECT_EQ(row, "Hello, world") << con.Dump();
}

TEST_F(PrintTest, BeepGoesToTheCallerOnly) {
  ConnectCaller();
  PrintAt("x", {.fg = kLightGrey, .beep = true, .row = 1, .col = 1, .markup = true});
  // The bell comes after the final reset, in the same write as the text.
  EXPECT_EQ(TakeSent(), ESC "[1;1f" ESC "[0;37;40mx" ESC "[0m\a");
  EXPECT_EQ(line->sends, 1);
  EXPECT_EQ(TheHost().console.TakeBells(), 0);

  Session().ansiMode = 0;
  // Without ANSI there is no positioning, colour or reset, but the bell still follows the text.
  PrintAt("y", {.fg = kLightGrey, .beep = true, .row = 1, .col = 1, .markup = true});
  EXPECT_EQ(TakeSent(), "y\a");
}

TEST_F(PrintTest, LocalSessionSendsNothingButDrawsLocally) {
  ConnectCaller();
  Session().localMode = 1;
  // Markup is still interpreted for the local screen, so the h is bright cyan, and the requested
  // beep sounds nowhere.
  PrintAt("@hi@", {.fg = kLightGrey, .beep = true, .row = 2, .col = 2, .markup = true});
  EXPECT_EQ(line->sends, 0);
  EXPECT_EQ(TheHost().console.At(2, 2).ch, 'h');
  EXPECT_EQ(TheHost().console.At(2, 2).attr, 0x0B);
  EXPECT_EQ(TheHost().console.TakeBells(), 0);
}

TEST_F(PrintTest, LocalDisplayOffLeavesTheLocalScreenAlone) {
  ConnectCaller();
  Session().localDisplay = 0;
  // Parks the local cursor away from the print, so that a stray move would show as well as a stray
  // character.
  TheHost().console.Locate(9, 9);
  PrintAt("hidden", {.fg = kLightGrey, .row = 2, .col = 2, .markup = true});
  EXPECT_EQ(TheHost().console.At(2, 2).ch, ' ');
  EXPECT_EQ(TheHost().console.CursorRow(), 9);
  EXPECT_FALSE(TakeSent().empty());
}

// The flag works for one print only: PrintAt shows the markers as text and clears it, and the next
// print reads markup as usual.
TEST_F(PrintTest, MarkupSuppressShowsMarkersOnceAndIsCleared) {
  ConnectCaller();
  Session().markupSuppress = 1;
  PrintAt("@", {.fg = kLightGrey, .row = 1, .col = 1, .markup = true});
  EXPECT_EQ(Session().markupSuppress, 0);
  PrintAt("a@b@", {.fg = kLightGrey, .row = 1, .col = 2, .markup = true});  // interpreted again
  // Covers both prints. The closing marker ends the second text, so the base colour is restored
  // with nothing after it before the final reset.
  EXPECT_EQ(TakeSent(), ESC "[1;1f" ESC "[0;37;40m@" ESC "[0m" ESC "[1;2f" ESC "[0;37;40ma" ESC
                        "[0m" ESC "[1;36;40mb" ESC "[0m" ESC "[0;37;40m" ESC "[0m");
  Session().markupSuppress = 1;
  PrintAt("a@b@", {.fg = kLightGrey, .row = 1, .col = 1, .markup = true});
  EXPECT_EQ(TakeSent(), ESC "[1;1f" ESC "[0;37;40ma@b@" ESC "[0m");
  EXPECT_EQ(Session().markupSuppress, 0);
  // Shown markers take up columns, so four characters lead from 1 to 5.
  EXPECT_EQ(TheCallerScreen().Col(), 5);
}

// The line break follows the reset, and the tracked cursor moves along with it from row 4 to
// column 1 of row 5.
TEST_F(PrintTest, NewLineArgumentBreaksAfterTheText) {
  ConnectCaller();
  PrintAt("x", {.fg = kLightGrey, .row = 4, .col = 10, .newLine = true, .markup = true});
  EXPECT_EQ(TakeSent(), ESC "[4;10f" ESC "[0;37;40mx" ESC "[0m\r\n");
  EXPECT_EQ(TheCallerScreen().Row(), 5);
  EXPECT_EQ(TheCallerScreen().Col(), 1);
}

}  // namespace
}  // namespace lotmara
