// The league file, the key files, the packets and their exchange through a
// mailer's outbound and inbound (the mailer's part played by moving files).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "league/config.h"
#include "league/exchange.h"
#include "league/packet.h"
#include "league/signature.h"

namespace lotmara {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spill(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string KeyHex(const PublicKey& k) { return HexOf(k.data(), k.size()); }

TEST(LeagueFile, ReadsAGoodFile) {
  PublicKey k{};
  k[0] = 0xAB;
  const std::string text =
      "# our league\r\naddress 1:100/1\nname \"Board One\"\nkey one.key\noutbound /var/spool/binkd/out 1\n"
      "inbound /var/spool/binkd/in\nmember 1:100/2.5 \"Board Two\" " + KeyHex(k) + "\n";
  const LeagueConfig c = ParseLeagueFile(text, "/door");
  EXPECT_EQ(c.address.str(), "1:100/1");
  EXPECT_EQ(c.name, "Board One");
  EXPECT_EQ(c.keyFile, "/door/one.key");
  EXPECT_EQ(c.outbound, "/var/spool/binkd/out");
  ASSERT_EQ(c.members.size(), 1u);
  EXPECT_EQ(c.members[0].address.str(), "1:100/2.5");
  EXPECT_EQ(c.members[0].name, "Board Two");
  EXPECT_EQ(c.members[0].key, k);
  // The same key in base64.
  const LeagueConfig b = ParseLeagueFile(
      "address 1:100/1\nname N\nkey k\noutbound o\ninbound i\nmember 1:100/3 T qwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n", "/d");
  EXPECT_EQ(b.members[0].key, k);
}

TEST(LeagueFile, RefusesWithTheLineAndWhatWasExpected) {
  const std::string head = "address 1:100/1\nname N\nkey k\noutbound o\ninbound i\n";
  const std::string key(64, 'a');
  struct Case {
    std::string text, error;
  } cases[] = {
      {"address 1:100\n", "line 1: expected an FTN address"},
      {"address 0:100/1\n", "line 1: expected an FTN address"},
      {"name \"open\n", "line 1: a quoted name is not closed"},
      {"bogus SECRETWORD\n", "line 1: expected one of address"},
      {head + "member 1:100/2 X " + std::string(63, 'a') + "\n", "line 6: expected a public key"},
      {head + "member 1:100/2 X\n", "line 6: expected \"member"},
      {head + "member 1:100/2 X " + key + "\nmember 1:100/2 Y " + key + "\n", "line 7: this member's address is listed twice"},
      {head + "member 1:100/1 X " + key + "\n", "own address is listed as a member"},
      {"address 1:100/1\nname N\n", "no key line"},
      {"outbound o 70000\n", "line 1: expected a zone number"},
  };
  for (const Case& c : cases) {
    try {
      ParseLeagueFile(c.text, "/d");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const LeagueFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("SECRETWORD"), std::string::npos) << "the file's content in an error";
    }
  }
}

class LeagueDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/league-test-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(LeagueDir, KeyFileIsPrivateAndGivesBackItsPublicHalf) {
  const std::string path = (root_ / "board.key").string();
  const PublicKey pub = WriteNewKeyFile(path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const SecretKey secret = ReadKeyFile(path);
  EXPECT_EQ(PublicOf(secret), pub);
  EXPECT_THROW(WriteNewKeyFile(path), LeagueFileError) << "an existing key replaced";
  ::chmod(path.c_str(), 0644);
  EXPECT_THROW(ReadKeyFile(path), LeagueFileError) << "a key others may read";
}

// Three boards in one directory tree, each with its own outbound, inbound and
// league directory; the mailer's part is Deliver.
class LeagueExchangeTest : public LeagueDir {
 protected:
  void SetUp() override {
    LeagueDir::SetUp();
    for (int i = 0; i < 3; ++i) {
      MakeKeyPair(pub_[i], secret_[i]);
      fs::create_directories(Dir(i) / "in");
    }
    for (int i = 0; i < 3; ++i) {
      LeagueConfig c;
      c.address = Address(i);
      c.name = "Board " + std::to_string(i);
      c.outbound = (Dir(i) / "out").string();
      c.outboundZone = 1;
      c.inbound = (Dir(i) / "in").string();
      for (int j = 0; j < 2; ++j)  // boards 0 and 1 are members; 2 is not
        if (j != i) c.members.push_back({Address(j), "Board " + std::to_string(j), pub_[j]});
      configs_.push_back(c);
    }
  }
  static FtnAddress Address(int i) { return {1, 100, i + 1, 0}; }
  fs::path Dir(int i) { return root_ / ("b" + std::to_string(i)); }
  LeagueExchange Board(int i) {
    LeagueExchange x(configs_[i], secret_[i], (Dir(i) / "league").string());
    x.SetLogger([this](const std::string& line) { log_ += line; });
    return x;
  }
  // What board from listed for board to, as the mailer would send it: the
  // files named in the flow file moved to to's inbound, the flow file gone.
  std::vector<std::string> Deliver(int from, int to) {
    std::vector<std::string> names;
    const fs::path flow = FlowFilePath(configs_[from], Address(to));
    std::istringstream lines(Slurp(flow));
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(line[0], '^');
      const fs::path file = line.substr(1);
      if (!fs::exists(file)) continue;
      fs::rename(file, Dir(to) / "in" / file.filename());
      names.push_back(file.filename().string());
    }
    fs::remove(flow);
    return names;
  }
  // Applies board i's inbound, recording the events' payloads.
  LeagueExchange::Report Receive(int i) {
    return Board(i).Receive([this](const LeagueMember& m, const LeagueEvent& e) {
      applied_.push_back(m.address.str() + ":" + e.payload);
    });
  }
  std::vector<LeagueEvent> Events(const std::string& text) { return {{EventKind::kItem, text}}; }

  PublicKey pub_[3];
  SecretKey secret_[3];
  std::vector<LeagueConfig> configs_;
  std::string log_;
  std::vector<std::string> applied_;
};

TEST_F(LeagueExchangeTest, PacketsTravelInOrderAndAreAcknowledged) {
  EXPECT_EQ(Board(0).Send(Address(1), Events("a")), 1u);
  EXPECT_EQ(Board(0).Send(Address(1), Events("b")), 2u);
  // The flow file is the normal flavour in the zone's outbound, named by net and node.
  EXPECT_TRUE(fs::exists(Dir(0) / "out" / "00640002.flo"));
  EXPECT_FALSE(fs::exists(Dir(0) / "out" / "00640002.bsy"));
  EXPECT_EQ(Deliver(0, 1).size(), 2u);
  const auto r = Receive(1);
  EXPECT_EQ(r.applied, 2);
  EXPECT_EQ(applied_, (std::vector<std::string>{"1:100/1:a", "1:100/1:b"}));
  EXPECT_EQ(Board(1).Applied(Address(0)), 2u);
  EXPECT_TRUE(fs::is_empty(Dir(1) / "in")) << "applied packets stay";
  // Board 1 acknowledges; board 0 then drops its kept copies.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir(0) / "league/kept/1-100-2-0"), fs::directory_iterator{}), 2);
  ASSERT_EQ(Deliver(1, 0).size(), 1u);
  EXPECT_EQ(Receive(0).control, 1);
  EXPECT_TRUE(fs::is_empty(Dir(0) / "league/kept/1-100-2-0"));
  EXPECT_TRUE(applied_.size() == 2) << "an acknowledgement is no event";
  EXPECT_EQ(log_, "");
}

TEST_F(LeagueExchangeTest, AGapWaitsAndIsAskedForAgain) {
  Board(0).Send(Address(1), Events("a"));
  const std::string lost = Deliver(0, 1)[0];
  fs::remove(Dir(1) / "in" / lost);  // the first packet lost on the way
  Board(0).Send(Address(1), Events("b"));
  Board(0).Send(Address(1), Events("c"));
  Deliver(0, 1);
  auto r = Receive(1);
  EXPECT_EQ(r.applied, 0);
  EXPECT_EQ(r.held, 2);
  EXPECT_TRUE(applied_.empty());
  // The request reaches board 0, which lists packet 1 again.
  Deliver(1, 0);
  Receive(0);
  Deliver(0, 1);
  r = Receive(1);
  EXPECT_EQ(r.applied, 3);
  EXPECT_EQ(applied_, (std::vector<std::string>{"1:100/1:a", "1:100/1:b", "1:100/1:c"}));
  EXPECT_TRUE(fs::is_empty(Dir(1) / "league/held"));
}

// A board whose league directory comes back from an older backup: its
// member pruned what it saw acknowledged. Sending, it goes on after the
// numbers the member acknowledges (the first packets sent under old numbers
// are refused there as delivered twice); receiving, the gap cannot fill, the
// member says so, and rejoin with the member's numbers ends it.
TEST_F(LeagueExchangeTest, ARestoredLeagueDirectoryRejoinsWithItsMembersNumbers) {
  auto roundTrip = [&] {
    Deliver(0, 1), Receive(1), Deliver(1, 0), Receive(0), Deliver(0, 1), Receive(1);
  };
  Board(0).Send(Address(1), Events("a"));
  Board(1).Send(Address(0), Events("x"));
  roundTrip();
  const fs::path backup0 = root_ / "backup0";
  fs::copy(Dir(0) / "league", backup0, fs::copy_options::recursive);
  Board(0).Send(Address(1), Events("b"));
  Board(0).Send(Address(1), Events("c"));
  Board(1).Send(Address(0), Events("y"));
  roundTrip();
  ASSERT_EQ(applied_, (std::vector<std::string>{"1:100/1:a", "1:100/2:x", "1:100/1:b", "1:100/1:c", "1:100/2:y"}));
  EXPECT_EQ(log_, "");

  // Board 0's directory comes back as it was after a and x.
  fs::remove_all(Dir(0) / "league");
  fs::copy(backup0, Dir(0) / "league", fs::copy_options::recursive);
  EXPECT_EQ(Board(0).Send(Address(1), Events("lost")), 2u) << "the old count";
  Deliver(0, 1);
  EXPECT_EQ(Receive(1).refused, 1) << "a number board 1 applied before, taken as a replay";
  Board(1).Send(Address(0), Events("z"));
  Deliver(1, 0);
  Receive(0);
  EXPECT_NE(log_.find("League: 1:100/2 applied packets up to 3 but the next to send it was 3"), std::string::npos) << log_;
  EXPECT_EQ(Board(0).Send(Address(1), Events("d")), 4u);
  Deliver(0, 1);
  EXPECT_EQ(Receive(1).applied, 1);
  EXPECT_EQ(applied_.back(), "1:100/1:d");
  // Receiving, board 0 holds z and asks for y, which board 1 pruned when
  // board 0 acknowledged it: board 1 says what board 0's sysop is to run.
  const LeagueExchange::Numbers there = Board(1).NumbersWith(Address(0));
  EXPECT_EQ(there.keptFrom, 3u);
  EXPECT_EQ(there.applied, 4u);
  EXPECT_NE(log_.find("League: 1:100/1 asks for packets from 2 that it acknowledged and that are no longer kept; "
                      "its sysop runs \"league rejoin 1:100/2 2 5\" there"),
            std::string::npos) << log_;
  applied_.clear();
  Board(0).Rejoin(Address(1), there.keptFrom - 1, there.applied + 1);
  EXPECT_EQ(Receive(0).applied, 1);
  EXPECT_EQ(applied_, (std::vector<std::string>{"1:100/2:z"}));
  EXPECT_TRUE(fs::is_empty(Dir(0) / "league/held"));
  EXPECT_EQ(Board(0).NumbersWith(Address(1)).next, 5u);
  // Both ways run as before.
  Board(0).Send(Address(1), Events("e"));
  Board(1).Send(Address(0), Events("v"));
  roundTrip();
  EXPECT_EQ(applied_, (std::vector<std::string>{"1:100/2:z", "1:100/1:e", "1:100/2:v"}));
}

// Every way a packet may come wrong: refused, logged with the file and the
// reason, removed, and nothing applied.
TEST_F(LeagueExchangeTest, RefusesEveryBadPacketAndLogsWhy) {
  Board(0).Send(Address(1), Events("first"));
  const std::string name = Deliver(0, 1)[0];
  const std::string good = Slurp(Dir(1) / "in" / name);
  Receive(1);
  ASSERT_EQ(applied_.size(), 1u);
  Board(0).Send(Address(1), Events("second"));
  const std::string second = Slurp(Dir(0) / "league/kept/1-100-2-0/2.lmp");

  auto sign = [&](int by, Packet p) { return EncodePacket(p, secret_[by]); };
  Packet next;
  next.from = Address(0);
  next.to = Address(1);
  next.sequence = 2;
  next.events = Events("evil");
  std::string altered = second;
  altered[altered.size() - kSignatureSize - 2] ^= 1;
  Packet toOther = next;
  toOther.to = Address(2);
  Packet fromStranger = next;
  fromStranger.from = Address(2);
  struct Case {
    const char* what;
    std::string bytes, reason;
  } cases[] = {
      {"duplicated", good, "packet 1 from 1:100/1 came before"},
      {"cut short", second.substr(0, second.size() - 10), "cut short"},
      {"cut in its header", second.substr(0, 20), "cut short"},
      {"altered", altered, "the signature does not match"},
      {"forged", sign(1, next), "the signature does not match"},
      {"wrongly addressed", EncodePacket(toOther, secret_[0]), "addressed to another board"},
      {"from a non-member", sign(2, fromStranger), "from a board that is not a member"},
      {"not a packet", "hello, world", "not a league packet"},
      {"trailing bytes", second + "x", "not a league packet"},
  };
  for (const Case& c : cases) {
    log_.clear();
    Spill(Dir(1) / "in" / "bad_1.lmp", c.bytes);
    const auto r = Receive(1);
    EXPECT_EQ(r.refused, 1) << c.what;
    EXPECT_EQ(r.applied, 0) << c.what;
    EXPECT_FALSE(fs::exists(Dir(1) / "in" / "bad_1.lmp")) << c.what;
    EXPECT_NE(log_.find("League packet bad_1.lmp refused: " + c.reason), std::string::npos) << c.what << ": " << log_;
  }
  EXPECT_EQ(applied_.size(), 1u);
  // The good second packet still applies; replayed later, it is refused.
  Spill(Dir(1) / "in" / "x.lmp", second);
  EXPECT_EQ(Receive(1).applied, 1);
  log_.clear();
  Spill(Dir(1) / "in" / "x.lmp", second);
  EXPECT_EQ(Receive(1).refused, 1);
  EXPECT_NE(log_.find("came before"), std::string::npos);
  EXPECT_EQ(applied_.back(), "1:100/1:second");
  // Files of other kinds in the mailer's inbound are not ours to touch.
  Spill(Dir(1) / "in" / "0000ffff.pkt", "mail");
  Receive(1);
  EXPECT_TRUE(fs::exists(Dir(1) / "in" / "0000ffff.pkt"));
}

// A crash after a packet was kept but before its number was counted: the
// next packet takes the next number, and both arrive in order.
TEST_F(LeagueExchangeTest, ANumberIsNeverUsedTwiceAfterACrash) {
  Board(0).Send(Address(1), Events("a"));
  Deliver(0, 1);
  Spill(Dir(0) / "league/1-100-2-0.out", "1\n");  // the count's update lost
  EXPECT_EQ(Board(0).Send(Address(1), Events("b")), 2u);
  Deliver(0, 1);
  EXPECT_EQ(Receive(1).applied, 2);
  EXPECT_EQ(applied_, (std::vector<std::string>{"1:100/1:a", "1:100/1:b"}));
}

TEST_F(LeagueExchangeTest, WaitsWhileTheMailerIsInSessionWithThePeer) {
  fs::create_directories(Dir(0) / "out");
  Spill(Dir(0) / "out" / "00640002.bsy", "123\n");
  Board(0).Send(Address(1), Events("a"));
  EXPECT_FALSE(fs::exists(Dir(0) / "out" / "00640002.flo"));
  fs::remove(Dir(0) / "out" / "00640002.bsy");
  Board(0).Flush();
  EXPECT_EQ(Deliver(0, 1).size(), 1u);
}

// Every cut and every changed byte of a good packet is refused, and only
// the whole, unchanged packet decodes.
TEST_F(LeagueExchangeTest, NoCutOrChangedByteOfAPacketDecodes) {
  Packet p;
  p.from = Address(0);
  p.to = Address(1);
  p.sequence = 7;
  p.events = {{EventKind::kItem, std::string(40, 'x')}, {EventKind::kBid, "y"}};
  const std::string good = EncodePacket(p, secret_[0]);
  Packet out;
  ASSERT_EQ(DecodePacket(good, configs_[1], out), PacketFault::kNone);
  EXPECT_EQ(out.events, p.events);
  for (std::size_t n = 0; n < good.size(); ++n)
    EXPECT_EQ(DecodePacket(good.substr(0, n), configs_[1], out), PacketFault::kCutShort)
        << "cut to " << n;
  for (std::size_t i = 0; i < good.size(); ++i)
    for (unsigned char bit : {0x01, 0x80}) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ bit);
      EXPECT_NE(DecodePacket(bad, configs_[1], out), PacketFault::kNone) << "byte " << i << " changed";
    }
}

TEST(LeagueFlowFiles, FollowTheOutboundLayout) {
  LeagueConfig c;
  c.outbound = "/o/out";
  c.outboundZone = 2;
  EXPECT_EQ(FlowFilePath(c, {2, 5020, 1, 0}), "/o/out/139c0001.flo");
  EXPECT_EQ(FlowFilePath(c, {2, 5020, 1, 7}, 'c'), "/o/out/139c0001.pnt/00000007.clo");
  EXPECT_EQ(FlowFilePath(c, {1, 1, 2, 0}), "/o/out.001/00010002.flo");
  EXPECT_EQ(BusyFilePath(c, {2, 5020, 1, 0}), "/o/out/139c0001.bsy");
}

}  // namespace
}  // namespace lotmara
