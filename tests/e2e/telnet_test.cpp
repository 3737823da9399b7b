// A caller on a real telnet client, the door on the loopback socket a host
// hands it through DOOR32.SYS (comm type 2): what the client's screen shows,
// 0xFF both ways through the telnet escaping, and one Enter per Enter key.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/door_files.h"
#include "support/pty_door.h"
#include "screen_checks.h"

namespace lotmara::testing {
namespace {

constexpr int kWaitMs = 20000;
constexpr int kQuietMs = 300;
constexpr int kSocketFd = 7;  // the descriptor number DOOR32.SYS names
constexpr const char* kBoard = "Test Board";
constexpr const char* kTelnet = "/usr/bin/telnet";

std::string Utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

class TelnetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kTelnet, X_OK) != 0) GTEST_SKIP() << kTelnet << " is not installed";
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(listen(listener_, 1), 0);
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    PtyDoor::Launch telnet;
    telnet.program = kTelnet;
    telnet.args = {"127.0.0.1", std::to_string(ntohs(addr.sin_port))};
    telnet.consoleCp437 = true;  // the client shows the door's bytes as they come
    ASSERT_TRUE(client.Start(telnet)) << client.Failure();
    ASSERT_TRUE(client.WaitFor([&] {
      pollfd p{listener_, POLLIN, 0};
      return poll(&p, 1, 0) == 1;
    }, kWaitMs)) << client.Describe();
    int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);

    door.WriteFile("AUCTION.CFG", Door32Config(kBoard));
    door.WriteFile("DOOR32.SYS", Door32Sys(2, kSocketFd, 45));
    door.WriteFile("auction.dat", ItemRecordBytes("Bob Seller", "Oak chair \xff with cushion"));
    PtyDoor::Launch launch;
    launch.program = kDoorBinary;
    launch.args = {"AUCTION.CFG"};
    launch.env = {"LOTMARA_TELNET=on"};  // a host that hands over the raw telnet connection
    launch.inherit = {{accepted, kSocketFd}};
    bool started = door.Start(launch);
    close(accepted);  // the door holds the connection now
    ASSERT_TRUE(started) << door.Failure();
  }

  void TearDown() override {
    if (listener_ >= 0) close(listener_);
  }

  VtermScreen& screen() { return client.Console(); }

  // Pumps the client's terminal and the door's console until done holds.
  bool Wait(const std::function<bool()>& done) {
    return client.WaitFor([&] {
      door.Pump(0);
      return done();
    }, kWaitMs);
  }
  bool WaitText(std::string_view text) {
    return Wait([&] { return screen().Contains(text); });
  }
  // Until the client's screen has had no output for a while: drawn whole.
  bool Settle() {
    size_t seen = client.ConsoleBytes().size();
    auto since = std::chrono::steady_clock::now();
    return Wait([&] {
      auto now = std::chrono::steady_clock::now();
      if (client.ConsoleBytes().size() != seen) {
        seen = client.ConsoleBytes().size();
        since = now;
      }
      return now - since >= std::chrono::milliseconds(kQuietMs);
    });
  }
  std::string Both() { return client.Describe() + door.Describe(); }

  // Through the opening screen and the disclaimer, one Enter each: a second
  // Enter hidden in the client's end of line would skip the disclaimer.
  void ReachMainMenu() {
    ASSERT_TRUE(WaitText("to Continue")) << Both();
    ASSERT_TRUE(Settle()) << Both();
    ASSERT_TRUE(screen().Contains(" Lotmara Version 1.0 Online Auction Door")) << Both();
    client.SendConsole("\r");
    ASSERT_TRUE(Wait([&] {
      return screen().Contains("   either expressed or implied.") && screen().Contains("to Continue");
    })) << Both();
    ASSERT_TRUE(Settle()) << Both();
    ASSERT_FALSE(MenuShown(screen(), kBoard)) << "one Enter passed two pauses\n" << Both();
    ASSERT_TRUE(screen().Contains("                            DISCLAIMER!")) << Both();
    client.SendConsole("\r");
    ASSERT_TRUE(Wait([&] { return MenuShown(screen(), kBoard); })) << Both();
    ASSERT_TRUE(Settle()) << Both();
  }

  void QuitFromMenu() {
    client.SendConsole("6");
    EXPECT_TRUE(WaitText("Please wait while Test Board reloads.")) << Both();
    EXPECT_EQ(door.WaitExit(kWaitMs), 0) << Both();
    // The door closing the socket ends the client too.
    EXPECT_TRUE(client.WaitExit(kWaitMs).has_value()) << Both();
  }

  int listener_ = -1;
  PtyDoor client;  // the caller: telnet on a pty
  PtyDoor door;    // the door, the sysop's console its terminal
};

TEST_F(TelnetTest, MainMenuArrivesIntactAndEachEnterIsOneStep) {
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu());
  ExpectMainMenu(screen(), kBoard);
  if (HasFailure()) ADD_FAILURE() << Both();
  QuitFromMenu();
}

TEST_F(TelnetTest, ByteFfSurvivesBothWaysAndTypedIsRefusedWithoutLosingWhatFollows) {
  ASSERT_NO_FATAL_FAILURE(ReachMainMenu());
  client.SendConsole("1");
  ASSERT_TRUE(WaitText("Selection >")) << Both();
  ASSERT_TRUE(Settle()) << Both();
  client.SendConsole("4");
  const std::string question = "Enter Global SearchWord to Find in Description of Item : ";
  ASSERT_TRUE(WaitText(question)) << Both();
  ASSERT_TRUE(Settle()) << Both();
  auto at = screen().Find(question);
  ASSERT_TRUE(at);

  // The client sends the typed 0xFF as IAC IAC: one byte, refused, and the
  // letters around it are the whole answer.
  client.SendConsole("ch\xff");
  client.SendConsole("air");
  ASSERT_TRUE(WaitText(question + "chair")) << Both();
  ASSERT_TRUE(Settle()) << Both();
  EXPECT_EQ(screen().Text(at->first, at->second + CellCount(question), 6), "chair ") << Both();
  client.SendConsole("\r");

  // The search found the item by the letters typed; its 0xFF arrives as one
  // byte, the code page's no-break space.
  const std::string shownText = "Oak chair " + Utf8(Cp437Glyph(0xFF)) + " with cushion";
  ASSERT_TRUE(WaitText(shownText)) << Both();
  ASSERT_TRUE(Settle()) << Both();
  EXPECT_NE(client.ConsoleBytes().find("Oak chair \xff with cushion"), std::string::npos) << Both();
  auto shown = screen().Find("Description: " + shownText);
  ASSERT_TRUE(shown) << Both();
  EXPECT_EQ(static_cast<uint32_t>(screen().Cell(shown->first, shown->second + 23).ch), 0xA0U)
      << Both();

  client.SendConsole("q\r");
  ASSERT_TRUE(WaitText("to Continue")) << Both();
  ASSERT_TRUE(Settle()) << Both();
  client.SendConsole("\r");
  ASSERT_TRUE(WaitText("Selection >")) << Both();
  ASSERT_TRUE(Settle()) << Both();
  client.SendConsole("5");
  ASSERT_TRUE(Wait([&] { return MenuShown(screen(), kBoard); })) << Both();
  ASSERT_TRUE(Settle()) << Both();
  QuitFromMenu();
}

}  // namespace
}  // namespace lotmara::testing
