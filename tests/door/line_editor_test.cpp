#include "door/line_editor.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/caller_screen.h"

namespace lotmara::testing {
namespace {

// Moves a caller's screen as the prompt's prints of an effect move it.
void Follow(CallerScreen& screen, const EditEffect& e) {
  switch (e.kind) {
    case EditEffect::kEcho:
      screen.Advance(static_cast<int>(e.text.size()));
      break;
    case EditEffect::kEraseBack:
      screen.MoveTo(StepBack(screen.At()));
      break;
    case EditEffect::kWrap:
      screen.MoveTo(e.at);
      screen.Advance(static_cast<int>(e.text.size()));
      screen.LineBreak();
      screen.Advance(static_cast<int>(e.text.size()));
      break;
    case EditEffect::kBackToRow:
      screen.MoveTo(e.at);
      break;
    default:
      break;
  }
}

std::string Trace(const EditEffect& e) {
  auto at = [&e] { return std::to_string(e.at.row) + ";" + std::to_string(e.at.col); };
  switch (e.kind) {
    case EditEffect::kEcho:
      return e.text;
    case EditEffect::kBeep:
      return "<bell>";
    case EditEffect::kEraseBack:
      return "<bs>";
    case EditEffect::kEraseAtEnd:
      return "<bs80>";
    case EditEffect::kEraseSilent:
      return "<gone>";
    case EditEffect::kWrap:
      return "<wrap " + at() + ">" + e.text;
    case EditEffect::kBackToRow:
      return "<back " + at() + ">";
  }
  return "?";
}

struct Typed {
  std::string trace;
  std::string answer;
  int finishedAt = -1;  // the key that completed the answer
  Cursor cursor;
};

// Feeds keys one byte each from start, as the prompt does, until the answer
// is complete.
Typed Feed(const EditRules& rules, Cursor start, const std::string& keys) {
  LineEditor editor(rules);
  CallerScreen screen(start, start);
  Typed run;
  for (size_t i = 0; i < keys.size(); ++i) {
    const EditResult r = editor.Key(std::string(1, keys[i]), screen.At());
    for (const EditEffect& e : r.effects) {
      run.trace += Trace(e);
      Follow(screen, e);
    }
    if (r.finished) {
      run.finishedAt = static_cast<int>(i);
      break;
    }
  }
  run.answer = editor.Answer();
  run.cursor = screen.At();
  return run;
}

const std::string kX(73, 'x');

struct EditCase {
  const char* name;
  EditRules rules;
  Cursor start;
  std::string keys;
  std::string trace;
  std::string answer;
  int finishedAt;
};

class EditTable : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditTable, KeysGiveTheAnswerAndTheEcho) {
  const EditCase& c = GetParam();
  const Typed run = Feed(c.rules, c.start, c.keys);
  EXPECT_EQ(run.trace, c.trace);
  EXPECT_EQ(run.answer, c.answer);
  EXPECT_EQ(run.finishedAt, c.finishedAt);
}

const EditRules kLine{};
const EditCase kEditCases[] = {
    {"HotKeyEndsWithoutEnter", {.maxLength = 1, .autoReturn = true}, {18, 33}, "3x", "3", "3", 0},
    {"AtTheLimitKeysBeepUntilEnter", {.maxLength = 3}, {5, 1}, "abcd\r", "abc<bell>", "abc", 4},
    {"EnterOnAnEmptyLine", kLine, {5, 1}, "\r", "", "", 0},
    {"EraseOnAnEmptyLineDoesNothing", kLine, {5, 1}, "\b\ba\r", "a", "a", 3},
    {"EraseTakesTheLastCharacter", kLine, {5, 1}, "ab\bc\r", "ab<bs>c", "ac", 4},
    {"SilentInputShowsNothing", {.echo = false}, {5, 1}, "ab\bc\r", "<gone>", "ac", 4},
    {"ControlsAndHighBytesAreRefused", kLine, {5, 1}, "\x01\x1b\x7f\x80\xff~\r", "~", "~", 6},
    {"BlanksAndMarkersAreTyped", kLine, {5, 1}, " @a@ \r", " @a@ ", " @a@ ", 5},
    // The key that reaches column 79 moves the cursor to 80: the word after
    // the last blank goes to the next row, the blank stays above.
    {"TheLastWordWrapsToTheNextRow",
     kLine,
     {1, 1},
     "hello " + kX + "\r",
     "hello " + kX.substr(1) + "x<wrap 1;7>" + kX,
     "hello " + kX,
     79},
    {"EraseFromTheWrappedRowsStartBringsTheRowBack",
     {.firstLineCol = 1},
     {1, 1},
     "hello " + kX + std::string(73, '\b') + "!\r",
     "hello " + kX.substr(1) + "x<wrap 1;7>" + kX +
         [] {
           std::string bs;
           for (int i = 0; i < 73; ++i) bs += "<bs>";
           return bs;
         }() +
         "<back 1;7>!",
     "hello !",
     153},
    // Without a blank the row cannot wrap: its last character stands in
    // column 80, further keys beep, an erase blanks that column in place.
    {"AFullRowBeepsAndErasesInPlace",
     kLine,
     {1, 1},
     std::string(81, 'y') + "\bz\r",
     std::string(80, 'y') + "<bell><bs80>z",
     std::string(79, 'y') + "z",
     83},
    {"SilentInputNeverWraps",
     {.echo = false},
     {1, 70},
     "a b c d e f g h\r",
     "",
     "a b c d e f g h",
     15},
    {"AutoReturnCountsTheWrappedRows",
     {.maxLength = 10, .autoReturn = true},
     {1, 75},
     "ab cdefghijk",
     "ab cd<wrap 1;78>cdefghi",
     "ab cdefghi",
     9},
};

INSTANTIATE_TEST_SUITE_P(Cases, EditTable, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The row above comes back with the cursor after its text: after where the
// prompt began on the first row, after the row's own text on a later one.
TEST(LineEditorTest, TheCursorReturnsAfterTheRowAbove) {
  const EditRules rules{.firstLineCol = 11};
  const std::string rows = "ab " + std::string(66, 'w') + " " + std::string(12, 'v');
  Typed run = Feed(rules, {4, 11}, rows + std::string(12, '\b'));
  EXPECT_EQ(run.answer, "ab " + std::string(66, 'w') + " ");
  EXPECT_EQ(run.cursor, (Cursor{5, 68}));
  run = Feed(rules, {4, 11}, rows + std::string(12 + 67, '\b'));
  EXPECT_EQ(run.answer, "ab ");
  EXPECT_EQ(run.cursor, (Cursor{4, 14}));
}

}  // namespace
}  // namespace lotmara::testing
