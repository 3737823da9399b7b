// Local key decoding and the PC character set.
#include <gtest/gtest.h>

#define NCURSES_NOMACROS
#include <curses.h>

#include <string>
#include <vector>

#include "system/cp437.h"
#include "system/keys.h"

namespace lotmara {
namespace {

// The flag keeps key codes apart from characters, whose numbers overlap: KEY_UP is 259, which is
// also the code point U+0103.
CursesInput Fn(int code) { return {true, static_cast<uint32_t>(code)}; }
CursesInput Ch(char32_t ch) { return {false, static_cast<uint32_t>(ch)}; }
// The PC form of an extended key is a NUL followed by its scan code. The NUL is built by count,
// because a string made from "\0" would be empty.
std::string Ext(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

constexpr int kEraseIsDel = 0x7F;

// One input alone, with no more coming.
std::string Decode(CursesInput in, int erase = kEraseIsDel) {
  // The last argument says that no more input is coming, so a lone Esc is complete here and not
  // partial. One input is used even when the key string is empty, so ignored keys do not stay in
  // the queue.
  KeyDecode d = DecodeKey(std::span(&in, 1), erase, true);
  EXPECT_EQ(d.status, KeyDecode::Status::kComplete);
  EXPECT_EQ(d.used, 1u);
  return d.key;
}

// An empty key string means the input is consumed without producing a key. The note sign is such a
// case: its PC byte is 13, which a reader would take for Enter.
TEST(KeyDecoding, EachKeyGivesItsPcKeyString) {
  struct Row {
    const char* name;
    CursesInput in;
    std::string key;
  } rows[] = {
      {"letter", Ch('a'), "a"},
      {"space", Ch(' '), " "},
      {"tilde", Ch('~'), "~"},
      {"Enter as CR", Ch('\r'), "\r"},
      {"Enter as LF", Ch('\n'), "\r"},
      {"keypad Enter", Fn(KEY_ENTER), "\r"},
      {"^H", Ch('\b'), "\b"},
      {"DEL", Ch(0x7F), "\b"},
      {"Backspace key", Fn(KEY_BACKSPACE), "\b"},
      {"Esc", Ch(0x1B), "\x1b"},
      {"Up", Fn(KEY_UP), Ext(0x48)},
      {"Down", Fn(KEY_DOWN), Ext(0x50)},
      {"Left", Fn(KEY_LEFT), Ext(0x4B)},
      {"Right", Fn(KEY_RIGHT), Ext(0x4D)},
      {"Home", Fn(KEY_HOME), Ext(0x47)},
      {"End", Fn(KEY_END), Ext(0x4F)},
      {"PgUp", Fn(KEY_PPAGE), Ext(0x49)},
      {"PgDn", Fn(KEY_NPAGE), Ext(0x51)},
      {"Ins", Fn(KEY_IC), Ext(0x52)},
      {"Del", Fn(KEY_DC), Ext(0x53)},
      {"F1", Fn(KEY_F(1)), Ext(0x3B)},
      {"F2", Fn(KEY_F(2)), Ext(0x3C)},
      {"F3", Fn(KEY_F(3)), Ext(0x3D)},
      {"F4", Fn(KEY_F(4)), Ext(0x3E)},
      {"F5", Fn(KEY_F(5)), Ext(0x3F)},
      {"F6", Fn(KEY_F(6)), Ext(0x40)},
      {"F7", Fn(KEY_F(7)), Ext(0x41)},
      {"F8", Fn(KEY_F(8)), Ext(0x42)},
      {"F9", Fn(KEY_F(9)), Ext(0x43)},
      {"F10", Fn(KEY_F(10)), Ext(0x44)},
      {"e acute", Ch(U'é'), "\x82"},
      {"box corner", Ch(U'╔'), "\xC9"},
      {"no PC glyph", Ch(U'€'), ""},
      {"PC glyph of a control code", Ch(U'♪'), ""},  // would be a CR
      {"control character", Ch(0x01), ""},
      {"unknown function key", Fn(KEY_F(20)), ""},
      {"mouse", Fn(KEY_MOUSE), ""},
  };
  for (const Row& r : rows) EXPECT_EQ(Decode(r.in), r.key) << r.name;
}

TEST(KeyDecoding, TheTerminalsEraseCharacterIsBackspace) {
  // With any other erase setting, 0x15 would be a plain control character and give nothing.
  EXPECT_EQ(Decode(Ch(0x15), 0x15), "\b");  // a terminal whose erase is ^U
  EXPECT_EQ(Decode(Ch('\b'), '\b'), "\b");
  EXPECT_EQ(Decode(Ch(0x7F), '\b'), "\b");
}

// Both cases of a letter give the same scan code, and the codes follow the keyboard's rows, not
// the alphabet: a is 0x1E, z is 0x2C. When something other than a letter follows, only the Esc is
// used and the second input is left for the next call.
TEST(KeyDecoding, AltLetterIsEscFollowedAtOnceByTheLetter) {
  struct Row {
    const char* name;
    std::vector<CursesInput> in;
    std::string key;
    size_t used;
  } rows[] = {
      {"Alt-x", {Ch(0x1B), Ch('x')}, Ext(0x2D), 2},
      {"Alt-X", {Ch(0x1B), Ch('X')}, Ext(0x2D), 2},
      {"Alt-n", {Ch(0x1B), Ch('n')}, Ext(0x31), 2},
      {"Alt-a", {Ch(0x1B), Ch('a')}, Ext(0x1E), 2},
      {"Alt-z", {Ch(0x1B), Ch('z')}, Ext(0x2C), 2},
      {"Esc then a digit", {Ch(0x1B), Ch('1')}, "\x1b", 1},
      {"Esc then Up", {Ch(0x1B), Fn(KEY_UP)}, "\x1b", 1},
      {"Esc then Esc", {Ch(0x1B), Ch(0x1B)}, "\x1b", 1},
      {"a letter then Esc", {Ch('x'), Ch(0x1B)}, "x", 1},
  };
  for (const Row& r : rows) {
    // More input may still come here, but the second item already settles what the first one
    // means.
    KeyDecode d = DecodeKey(r.in, kEraseIsDel, false);
    EXPECT_EQ(d.status, KeyDecode::Status::kComplete) << r.name;
    EXPECT_EQ(d.key, r.key) << r.name;
    EXPECT_EQ(d.used, r.used) << r.name;
  }
}

TEST(KeyDecoding, LoneEscWaitsUntilNoMoreInputComes) {
  const CursesInput esc = Ch(0x1B);
  // A letter may still follow and make this an Alt key, so the decoder asks to be called again.
  EXPECT_EQ(DecodeKey(std::span(&esc, 1), kEraseIsDel, false).status, KeyDecode::Status::kPartial);
  KeyDecode d = DecodeKey(std::span(&esc, 1), kEraseIsDel, true);
  EXPECT_EQ(d.status, KeyDecode::Status::kComplete);
  EXPECT_EQ(d.key, "\x1b");
  // Empty input uses nothing, even when no more will come.
  EXPECT_EQ(DecodeKey({}, kEraseIsDel, true).used, 0u);
}

TEST(CodePage437, EveryByteRoundTripsThroughItsGlyph) {
  // Byte 0 is left out because it shows as a space, and a space maps back to 32.
  for (int b = 1; b < 256; ++b) {
    char32_t g = Cp437ToUnicode(static_cast<uint8_t>(b));
    // This holds only if no two bytes share a glyph.
    EXPECT_EQ(UnicodeToCp437(g), b) << "byte " << b;
    // The reverse look-up is what the UTF-8 path uses, so check it too.
    std::string utf8;
    AppendUtf8(utf8, g);
    EXPECT_EQ(Utf8ToCp437(utf8), std::string(1, static_cast<char>(b))) << "byte " << b;
  }
  EXPECT_EQ(Cp437ToUnicode(0), U' ');
}

TEST(CodePage437, GlyphsAreThoseOfThePcScreen) {
  struct Row {
    uint8_t byte;
    char32_t glyph;
  } rows[] = {
      {0x01, U'☺'}, {0x03, U'♥'}, {0x10, U'►'}, {0x18, U'↑'}, {0x1B, U'←'}, {0x1F, U'▼'},
      {0x41, U'A'}, {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x9E, U'₧'}, {0xB0, U'░'}, {0xB3, U'│'},
      {0xC4, U'─'}, {0xC9, U'╔'}, {0xDB, U'█'}, {0xE1, U'ß'}, {0xE6, U'µ'}, {0xFE, U'■'},
      {0xFF, U'\u00A0'},
  };
  // The cast prints the byte as a number; a uint8_t would be printed as a character.
  for (const Row& r : rows) EXPECT_EQ(Cp437ToUnicode(r.byte), r.glyph) << int(r.byte);
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB"), "╔═╗");
}

TEST(CodePage437, ReverseLookUp) {
  // Byte 13 is thus reached from two code points, the control itself and the note sign, which is
  // why the key decoder has to tell them apart.
  EXPECT_EQ(UnicodeToCp437(U'\r'), '\r');  // ASCII controls are themselves
  EXPECT_EQ(UnicodeToCp437(U'β'), 0xE1);   // Greek beta shares the sharp s
  EXPECT_EQ(UnicodeToCp437(U'€'), -1);
  EXPECT_EQ(UnicodeToCp437(0x110000), -1);
}

// The length tells the caller how far to advance: the whole character when complete, nothing when
// partial, and the bytes to skip when invalid. In "lead then ASCII" it is 2, so the A is kept and
// decoded next. An E0 followed by 80 skips only 1, as that byte can never follow that lead.
TEST(Utf8, DecoderAnswersCompletePartialOrInvalid) {
  using S = Utf8Char::Status;
  struct Row {
    const char* name;
    std::string bytes;
    S status;
    char32_t ch;
    size_t length;
  } rows[] = {
      {"ASCII", "A", S::kComplete, U'A', 1},
      {"two bytes", "\xC3\xA9z", S::kComplete, U'é', 2},
      {"three bytes", "\xE2\x95\x94", S::kComplete, U'╔', 3},
      {"four bytes", "\xF0\x9F\x98\x80", S::kComplete, U'\U0001F600', 4},
      {"empty", "", S::kPartial, 0, 0},
      {"cut after the lead", "\xE2", S::kPartial, 0, 0},
      {"cut inside", "\xE2\x95", S::kPartial, 0, 0},
      {"lone continuation", "\x80", S::kInvalid, 0, 1},
      {"overlong two-byte lead", "\xC0\xAF", S::kInvalid, 0, 1},
      {"overlong three bytes", "\xE0\x80\xAF", S::kInvalid, 0, 1},
      {"surrogate", "\xED\xA0\x80", S::kInvalid, 0, 1},
      {"past U+10FFFF", "\xF4\x90\x80\x80", S::kInvalid, 0, 1},
      {"lead then ASCII", "\xE2\x95" "A", S::kInvalid, 0, 2},
      {"byte 0xFF", "\xFF", S::kInvalid, 0, 1},
  };
  for (const Row& r : rows) {
    Utf8Char c = DecodeUtf8(r.bytes);
    EXPECT_EQ(c.status, r.status) << r.name;
    EXPECT_EQ(c.length, r.length) << r.name;
    // The character has a meaning only when the status is complete.
    if (r.status == S::kComplete) {
      EXPECT_EQ(c.ch, r.ch) << r.name;
    }
  }
}

TEST(Utf8, CallersTextBecomesPcBytes) {
  EXPECT_EQ(Utf8ToCp437("Caf\xC3\xA9 \xE2\x96\x91"), "Caf\x82 \xB0");
  // The three bytes of the euro sign give one question mark, not three. The literal is split
  // because the hex escape would otherwise take in the 5 as a further digit.
  EXPECT_EQ(Utf8ToCp437("\xE2\x82\xAC" "5"), "?5");           // no euro sign on the PC
  // A character cut off by the end of the text also counts as one bad character, so E2 95 gives a
  // single question mark.
  EXPECT_EQ(Utf8ToCp437("a\xFF" "b\xE2\x95"), "a?b?");         // invalid, then cut off
  EXPECT_EQ(Utf8ToCp437("\xE2\x82\xAC", '_'), "_");
  std::string out;
  AppendUtf8(out, 0xD800);
  EXPECT_EQ(out, "\xEF\xBF\xBD");  // a surrogate is written as the replacement character
}

}  // namespace
}  // namespace lotmara
