// The UTF-8 caller's line: code page 437 out as UTF-8, UTF-8 in as code page
// 437, the probe that tells the two terminals apart, and how the line is dressed.
#include "system/charset_line.h"

#include <gtest/gtest.h>

#include <random>

#include "support/fakes.h"
#include "system/line_options.h"

namespace lotmara {
namespace {

using testing::FakeClock;
using testing::FakeLine;

struct Charset : ::testing::Test {
  std::shared_ptr<FakeLine::State> far = std::make_shared<FakeLine::State>();
  CharsetLine line{std::make_unique<FakeLine>(far)};

  void Type(std::string_view bytes) { far->incoming.insert(far->incoming.end(), bytes.begin(), bytes.end()); }
  std::string ReadAll() {
    std::string got;
    for (int c; (c = line.ReadChar()) >= 0;) got += static_cast<char>(c);
    return got;
  }
};

TEST_F(Charset, MenuBoxArrivesAsBoxDrawing) {
  line.Send("\xC9\xCD\xBB\r\n\xBA \xBA\r\n\xC8\xCD\xBC");
  EXPECT_EQ(far->sent, "╔═╗\r\n║ ║\r\n╚═╝");
  EXPECT_EQ(far->sends, 1);  // one print, one write
}

TEST_F(Charset, GlyphsAboveAsciiBecomeUtf8) {
  line.Send("\xB0\xB1\xB2\xDB\xDC\xFE\x82\x81\xE1\x7F\xFF");
  EXPECT_EQ(far->sent, "░▒▓█▄■éüß⌂\u00A0");
}

TEST_F(Charset, ControlsAndEscapeSequencesPassUnchangedAndLowGlyphsBecomeUtf8) {
  std::string low;
  for (int b = 0; b < 32; ++b) low += static_cast<char>(b);
  const std::string ansi = "\x1B[2J\x1B[1;33;44mHi\x1B[10;20H\x1B[K\x1B[s\x1B[u";
  line.Send(low + ansi);
  // NUL, BEL, BS, TAB, LF, FF, CR, ^Z and ESC are what screen files use as
  // controls; every other byte below 32 is the glyph the PC shows.
  EXPECT_EQ(far->sent, std::string("\0", 1) + "☺☻♥♦♣♠\a\b\t\n♂\f\r♫☼►◄↕‼¶§▬↨↑↓\x1a\x1b∟↔▲▼" + ansi);
}

TEST_F(Charset, CallerUtf8BecomesCp437) {
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"ascii and DEL", "ab\x7F\r", "ab\x7F\r"},
      {"e acute", "\xC3\xA9", "\x82"},
      {"u umlaut", "\xC3\xBC", "\x81"},
      {"box corner", "\xE2\x95\x94", "\xC9"},
      {"no such glyph (euro, emoji) dropped", "a\xE2\x82\xAC" "b\xF0\x9F\x98\x80" "c", "abc"},
      {"stray continuation dropped", "a\x80\xBF" "b", "ab"},
      {"cut-off sequence then ascii", "\xE2\x95" "x", "x"},
      {"overlong slash dropped", "\xC0\xAF" "/", "/"},
      {"surrogate dropped", "\xED\xA0\x80" "z", "z"},
      {"invalid lead bytes dropped", "\xFF\xFE\xF8" "q", "q"},
      {"escape sequence", "\x1B[A\x1B[6;2R", "\x1B[A\x1B[6;2R"},
      {"lead byte before ESC keeps the ESC", "\xC3\x1B[B", "\x1B[B"},
  };
  for (const Case& c : cases) {
    Type(c.in);
    EXPECT_EQ(ReadAll(), c.out) << c.what;
    line.FlushInput();
  }
}

TEST_F(Charset, SequenceSplitAcrossReadsIsCompleted) {
  Type("\xE2");
  EXPECT_FALSE(line.CharWaiting());
  EXPECT_EQ(line.ReadChar(), -1);  // waits for the rest without blocking
  Type("\x95");
  EXPECT_FALSE(line.CharWaiting());
  Type("\x90" "A");
  EXPECT_EQ(ReadAll(), "\xCD" "A");
}

TEST_F(Charset, FlushForgetsAHalfSequence) {
  Type("\xC3");
  EXPECT_FALSE(line.CharWaiting());
  line.FlushInput();
  Type("\xBC" "k");  // the tail alone is malformed
  EXPECT_EQ(ReadAll(), "k");
}

TEST_F(Charset, GarbageNeverStopsTheLine) {
  std::mt19937 rng(437);
  for (int round = 0; round < 200; ++round) {
    std::string junk;
    for (int i = 0; i < 64; ++i) junk += static_cast<char>(rng() & 0xFF);
    Type(junk + "ok");
    std::string got = ReadAll();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.substr(got.size() - 2), "ok") << "round " << round;
  }
}

// A terminal at the far end that answers a cursor position request with
// `answer`, after some keys the caller typed; an empty answer is silence.
class Terminal final : public Line {
 public:
  explicit Terminal(std::string answer) : answer_(std::move(answer)) {}
  void Send(std::string_view bytes) override {
    sent.append(bytes);
    if (bytes.find("\x1B[6n") != std::string_view::npos && !answer_.empty())
      incoming += "x\x1B[A" + answer_ + "y";
  }
  int ReadChar() override {
    if (incoming.empty()) return -1;
    int c = static_cast<unsigned char>(incoming[0]);
    incoming.erase(0, 1);
    return c;
  }
  bool CharWaiting() override { return !incoming.empty(); }
  bool CarrierLost() override { return false; }
  void FlushInput() override { incoming.clear(); }
  int PollFd() const override { return -1; }

  std::string sent, incoming;

 private:
  std::string answer_;
};

TEST(ProbeUtf8, ColumnTheTerminalReportsDecides) {
  struct Case {
    std::string answer;
    bool utf8;
  } cases[] = {
      {"\x1B[1;2R", true},
      {"\x1B[24;2R", true},
      {"\x1B[1;3R", false},
      {"\x1B[1;12R", false},
      {"\x1B[1;R", false},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    Terminal t(c.answer);
    EXPECT_EQ(ProbeUtf8(t, clock), c.utf8) << c.answer.substr(1);
    EXPECT_EQ(t.sent, "\r\xC3\xA9\x1B[6n\r\x1B[K");
    EXPECT_LT(clock.MonotonicMs() - 1000000, 2000) << "a whole answer ends the wait";
  }
}

TEST(ProbeUtf8, KeysAroundTheAnswerAreDiscarded) {
  FakeClock clock;
  Terminal t("\x1B[1;2R");
  ASSERT_TRUE(ProbeUtf8(t, clock));
  // The probe stops reading at the answer's end; what follows is the door's.
  EXPECT_EQ(t.incoming, "y");
}

TEST(ProbeUtf8, SilenceIsCp437AfterTwoSeconds) {
  FakeClock clock;
  const int64_t start = clock.MonotonicMs();
  Terminal t("");
  ProbeResult r = ProbeCharset(t, clock);
  EXPECT_FALSE(r.utf8);
  EXPECT_FALSE(r.answered);
  EXPECT_EQ(clock.MonotonicMs() - start, 2000);
  // A terminal that shows the query as text gets it blanked out, no ANSI.
  EXPECT_EQ(t.sent, "\r\xC3\xA9\x1B[6n\r        \r");
}

TEST(LineOptions, FromEnvironment) {
  using C = LineOptions::Charset;
  struct Case {
    const char *telnet, *charset;
    bool socket;
    bool wantTelnet;
    C wantCharset;
  } cases[] = {
      // Unset asks the caller's terminal.
      {nullptr, nullptr, false, false, C::kAuto},
      {nullptr, nullptr, true, true, C::kAuto},
      {"off", nullptr, true, false, C::kAuto},
      {"no", nullptr, true, false, C::kAuto},
      {"on", nullptr, false, true, C::kAuto},
      {"yes", nullptr, false, true, C::kAuto},
      {"1", nullptr, false, true, C::kAuto},
      {"True", nullptr, false, true, C::kAuto},
      {"ON", "UTF8", false, true, C::kUtf8},
      {nullptr, "utf-8", true, true, C::kUtf8},
      {nullptr, "auto", false, false, C::kAuto},
      {nullptr, "cp437", false, false, C::kCp437},
  };
  for (const Case& c : cases) {
    LineOptions o = LineOptionsFromEnv(c.telnet, c.charset, c.socket);
    EXPECT_EQ(o.telnet, c.wantTelnet) << (c.telnet ? c.telnet : "unset") << " " << c.socket;
    EXPECT_EQ(o.charset, c.wantCharset) << (c.charset ? c.charset : "unset");
  }
}

TEST(LineOptions, AnUnknownValueNamesTheSettingAndWhatItTakes) {
  EXPECT_EQ(LineSettingsProblem(nullptr, nullptr), "");
  EXPECT_EQ(LineSettingsProblem("", ""), "");
  EXPECT_EQ(LineSettingsProblem("false", "IBM437"), "");
  EXPECT_EQ(LineSettingsProblem("maybe", nullptr),
            "LOTMARA_TELNET=maybe is not a known value: use on or off");
  EXPECT_EQ(LineSettingsProblem("on", "latin1"),
            "LOTMARA_CHARSET=latin1 is not a known value: use auto, cp437 or utf8");
}

struct Decorate : testing::DoorTest {};

TEST_F(Decorate, TelnetInsideUtf8Outside) {
  auto far = std::make_shared<FakeLine::State>();
  auto dressed = DecorateLine(std::make_unique<FakeLine>(far),
                              {.telnet = true, .charset = LineOptions::Charset::kUtf8});
  far->sent.clear();  // the telnet offers
  // 255 is the no-break space: as UTF-8 it holds no byte the telnet layer doubles.
  dressed->Send("\xC9\xFF");
  EXPECT_EQ(far->sent, "╔\u00A0");
  // A telnet command inside a UTF-8 character is taken out before decoding.
  for (unsigned char b : std::string("\xC3\xFF\xF1\xA9\xFF\xFF")) far->incoming.push_back(b);
  EXPECT_EQ(dressed->ReadChar(), 0x82);
  EXPECT_EQ(dressed->ReadChar(), -1);  // IAC IAC is 255, not UTF-8: dropped
}

TEST_F(Decorate, PlainOptionsLeaveTheLineAsItIs) {
  auto far = std::make_shared<FakeLine::State>();
  auto dressed = DecorateLine(std::make_unique<FakeLine>(far), {});
  dressed->Send("\xC9\xFF");
  EXPECT_EQ(far->sent, "\xC9\xFF");
  EXPECT_EQ(DecorateLine(nullptr, {.telnet = true}), nullptr);
}

TEST_F(Decorate, AutoProbesOnceWithTheHostClock) {
  for (auto [answer, utf8] : {std::pair{"\x1B[1;2R", true}, std::pair{"", false}}) {
    auto owned = std::make_unique<Terminal>(answer);
    Terminal* t = owned.get();
    auto dressed = DecorateLine(std::move(owned), {.charset = LineOptions::Charset::kAuto});
    t->sent.clear();
    dressed->Send("\xDB");
    EXPECT_EQ(t->sent, utf8 ? "█" : "\xDB") << (utf8 ? "answered" : "silent");
  }
}

}  // namespace
}  // namespace lotmara
