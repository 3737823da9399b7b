// Telnet on the caller's line: the offers at start, answers to the caller's
// negotiation, commands kept from the door, IAC doubling and end-of-line forms.
#include "system/telnet_line.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "support/fakes.h"

namespace lotmara {
namespace {

using testing::FakeLine;

constexpr char IAC = '\xFF', DONT = '\xFE', DO = '\xFD', WONT = '\xFC', WILL = '\xFB',
               SB = '\xFA', SE = '\xF0', NOP = '\xF1', AYT = '\xF6';
constexpr char BINARY = 0, ECHO_ = 1, SGA = 3, TTYPE = 24, NAWS = 31;

std::string Cmd(char verb, char option) { return {IAC, verb, option}; }

struct Telnet : ::testing::Test {
  std::shared_ptr<FakeLine::State> far = std::make_shared<FakeLine::State>();
  TelnetLine line{std::make_unique<FakeLine>(far)};

  void Type(std::string_view bytes) { far->incoming.insert(far->incoming.end(), bytes.begin(), bytes.end()); }
  std::string ReadAll() {
    std::string got;
    for (int c; (c = line.ReadChar()) >= 0;) got += static_cast<char>(c);
    return got;
  }
  std::string TakeSent() { return std::exchange(far->sent, {}); }
};

TEST_F(Telnet, OffersEchoGoAheadAndBinaryAtStart) {
  EXPECT_EQ(TakeSent(), Cmd(WILL, ECHO_) + Cmd(WILL, SGA) + Cmd(WILL, BINARY) + Cmd(DO, BINARY));
}

TEST_F(Telnet, AnswersTheCallersNegotiation) {
  TakeSent();
  struct Case {
    const char* what;
    std::string in, reply;
  } cases[] = {
      {"agrees to what was offered: no reply", Cmd(DO, ECHO_) + Cmd(DO, SGA) + Cmd(DO, BINARY) + Cmd(WILL, BINARY), ""},
      {"caller suppressing go-ahead is accepted", Cmd(WILL, SGA), Cmd(DO, SGA)},
      {"caller echoing is refused", Cmd(WILL, ECHO_), Cmd(DONT, ECHO_)},
      {"unknown option asked of the door", Cmd(DO, TTYPE), Cmd(WONT, TTYPE)},
      {"unknown option offered by the caller", Cmd(WILL, NAWS), Cmd(DONT, NAWS)},
      {"refusal of a refused option: no reply loop", Cmd(WONT, NAWS), ""},
  };
  for (const Case& c : cases) {
    Type(c.in);
    EXPECT_EQ(ReadAll(), "") << c.what;
    EXPECT_EQ(TakeSent(), c.reply) << c.what;
  }
}

TEST_F(Telnet, CommandsAndSubnegotiationNeverReachTheDoor) {
  Type(std::string("a") + IAC + NOP + "b" + IAC + AYT + Cmd(DO, TTYPE) + "c" + IAC + SB + NAWS +
       std::string("\0\x50\0\x19", 4) + IAC + SE + "d");
  EXPECT_EQ(ReadAll(), "abcd");
}

TEST_F(Telnet, CommandSplitAcrossReads) {
  Type(std::string("x") + IAC);
  EXPECT_EQ(ReadAll(), "x");
  Type(std::string(1, DO));
  EXPECT_FALSE(line.CharWaiting());
  TakeSent();
  Type(std::string(1, TTYPE) + "y");
  EXPECT_EQ(ReadAll(), "y");
  EXPECT_EQ(TakeSent(), Cmd(WONT, TTYPE));
}

TEST_F(Telnet, ByteFFIsDoubledOutAndUndoubledIn) {
  TakeSent();
  line.Send("\xFE\xFF\xFFz");
  EXPECT_EQ(TakeSent(), "\xFE\xFF\xFF\xFF\xFFz");
  EXPECT_EQ(far->sends, 2);  // the offers, then one write for one print
  Type("\xFF\xFFq\xFF");
  EXPECT_EQ(ReadAll(), "\xFFq");
  Type("\xFF");
  EXPECT_EQ(ReadAll(), "\xFF");  // IAC IAC split across reads
}

TEST_F(Telnet, EndOfLineFormsAreOneCr) {
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"CR NUL", std::string("a\r\0b", 4), "a\rb"},
      {"CR LF", "a\r\nb", "a\rb"},
      {"bare CR", "a\rb", "a\rb"},
      {"bare LF stays", "a\nb", "a\nb"},
      {"NUL not after CR stays", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"CR CR LF", "\r\r\n", "\r\r"},
      {"CR LF LF", "\r\n\n", "\r\n"},
      {"CR, a command, then LF", std::string("\r") + IAC + NOP + "\n", "\r"},
  };
  for (const Case& c : cases) {
    Type(c.in);
    EXPECT_EQ(ReadAll(), c.out) << c.what;
    Type("-");  // ends any CR
    ReadAll();
  }
}

TEST_F(Telnet, CrAndItsPartnerSplitAcrossReads) {
  Type("ok\r");
  EXPECT_EQ(ReadAll(), "ok\r");
  Type(std::string("\0", 1));
  EXPECT_FALSE(line.CharWaiting());
  Type("\n");  // a second line break is the caller's, not part of the CR
  EXPECT_EQ(ReadAll(), "\n");
}

TEST_F(Telnet, FlushStillAnswersNegotiation) {
  TakeSent();
  Type("keys" + Cmd(DO, TTYPE) + "more");
  line.FlushInput();
  EXPECT_EQ(TakeSent(), Cmd(WONT, TTYPE));
  EXPECT_FALSE(line.CharWaiting());
  Type("z");
  EXPECT_EQ(ReadAll(), "z");
}

TEST_F(Telnet, GarbageNeitherCrashesNorBlocks) {
  std::mt19937 rng(854);
  for (int round = 0; round < 200; ++round) {
    std::string junk;
    for (int i = 0; i < 256; ++i) {
      // Weight towards the command bytes so the parser sees every state.
      unsigned r = rng();
      junk += (r & 3) == 0 ? static_cast<char>(0xF0 + (r >> 8) % 16) : static_cast<char>(r >> 16);
    }
    Type(junk);
    ReadAll();
    ASSERT_TRUE(far->incoming.empty());
  }
}

// A subnegotiation is consumed to its IAC SE however long it runs: none of it
// becomes keys, and what follows it is read as usual.
TEST_F(Telnet, SubnegotiationOfAnyLengthIsNeverData) {
  TakeSent();
  struct Case {
    const char* what;
    std::string in, data, reply;
  } cases[] = {
      {"endless, then closed", std::string{IAC, SB, TTYPE} + std::string(200000, 'x') + IAC + SE + "back",
       "back", ""},
      {"doubled IACs past the bound", std::string{IAC, SB, NAWS} + std::string(5000, IAC) + IAC + SE + "ok",
       "ok", ""},
      {"ended by another command, which is answered",
       std::string{IAC, SB, NAWS} + std::string(300, 'y') + Cmd(DO, TTYPE) + "z", "z", Cmd(WONT, TTYPE)},
  };
  for (const Case& c : cases) {
    Type(c.in);
    EXPECT_EQ(ReadAll(), c.data) << c.what;
    EXPECT_TRUE(far->incoming.empty()) << c.what;
    EXPECT_EQ(TakeSent(), c.reply) << c.what;
  }
  // Still open: the bytes so far, fed in pieces, give nothing.
  Type(std::string{IAC, SB, TTYPE});
  for (int i = 0; i < 100; ++i) {
    Type(std::string(2000, 'q'));
    ASSERT_EQ(ReadAll(), "");
  }
}

// On a real connection the telnet line never blocks waiting for a command's
// end, and the door's bytes reach the socket doubled.
TEST(TelnetSocket, NegotiationOverASocketPair) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string error;
  LineSpec where{LineSpec::kFd, "fd", sv[0]};
  auto raw = OpenLine(where, &error);
  ASSERT_TRUE(raw) << error;
  TelnetLine line(std::move(raw));
  char buf[64];
  ASSERT_EQ(read(sv[1], buf, sizeof buf), 12);  // the four offers
  const std::string in = std::string("hi") + IAC + DO;  // a command cut short
  ASSERT_EQ(write(sv[1], in.data(), in.size()), static_cast<ssize_t>(in.size()));
  std::string got;
  for (int tries = 0; tries < 200 && got.size() < 2; ++tries) {
    if (int c = line.ReadChar(); c >= 0) got += static_cast<char>(c);
    else usleep(1000);
  }
  EXPECT_EQ(got, "hi");
  EXPECT_FALSE(line.CharWaiting());
  line.Send("\xFF");
  ASSERT_EQ(read(sv[1], buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "\xFF\xFF");
  close(sv[1]);
}

}  // namespace
}  // namespace lotmara
