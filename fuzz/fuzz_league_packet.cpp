// The league's packets on any bytes. As they come from the mailer's inbound,
// unsigned by any member, they are refused for a reason, never taken. Signed
// by a member, they are taken exactly when every field and event is whole,
// and then encode back to the very bytes; and such a packet, applied by a
// board's poll as the next from that member, ends in the door's error at
// worst, with every event's payload read however it is cut or padded.
#include <filesystem>
#include <string>
#include <string_view>

#include "auction/item_file.h"
#include "auction/league_board.h"
#include "fuzz_support.h"
#include "league/exchange.h"
#include "league/packet.h"
#include "league/signature.h"
#include "system/door_error.h"

using namespace lotmara;
using lotmara::fuzz::Check;

namespace {

constexpr FtnAddress kSelf{1, 100, 1, 0};
constexpr FtnAddress kPeer{1, 100, 2, 0};

// This board, one member and their keys; made once per process.
struct Keys {
  PublicKey peerPublic{}, selfPublic{};
  SecretKey peerSecret{}, selfSecret{};
  Keys() {
    MakeKeyPair(peerPublic, peerSecret);
    MakeKeyPair(selfPublic, selfSecret);
  }
};
const Keys& TheKeys() {
  static const Keys* keys = new Keys;
  return *keys;
}

LeagueConfig Config(const std::string& dir) {
  LeagueConfig c;
  c.address = kSelf;
  c.name = "Board A";
  c.outbound = dir + "/out";
  c.outboundZone = 1;
  c.inbound = dir + "/in";
  c.members.push_back({kPeer, "Board B", TheKeys().peerPublic});
  return c;
}

// The byte offset of the sequence number: magic, version, two addresses.
constexpr std::size_t kSequenceAt = 4 + 1 + 8 + 8;

// A member's item for the bids of the input to find.
ItemRecord Lamp() {
  ItemRecord r;
  r.startDay = 2449354;
  r.endDay = 2461402;
  r.seller = "Ann Seller";
  r.shortDescription = "brass lamp";
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzState& state = fuzz::Reset();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const LeagueConfig config = Config(state.dir);

  // As delivered: no member signed these bytes.
  Packet p;
  const PacketFault raw = DecodePacket(input, config, p);
  Check(raw != PacketFault::kNone, "bytes no member signed taken as a packet");

  // The same bytes as a packet's body, signed by the member.
  std::string body(input);
  const Signature s = Sign(body, TheKeys().peerSecret);
  std::string signedBytes = body;
  signedBytes.append(reinterpret_cast<const char*>(s.data()), s.size());
  const PacketFault fault = DecodePacket(signedBytes, config, p);
  Check(fault != PacketFault::kBadSignature, "the member's signature refused");
  if (fault != PacketFault::kNone) return 0;
  Check(p.from == kPeer && p.to == kSelf, "a packet taken from or to another board");
  Check(EncodePacket(p, TheKeys().peerSecret) == signedBytes, "a packet taken does not encode back to its bytes");

  // Applied as the member's next packet, beside an item of this board.
  if (p.sequence == 0) return 0;  // control packets apply nothing
  for (int i = 0; i < 8; ++i) body[kSequenceAt + i] = static_cast<char>(i == 0 ? 1 : 0);
  const Signature again = Sign(body, TheKeys().peerSecret);
  body.append(reinterpret_cast<const char*>(again.data()), again.size());
  try {
    LeagueExchange exchange(config, TheKeys().selfSecret, state.dir + "/league");
    exchange.SetLogger([](const std::string&) {});
    std::filesystem::create_directories(config.inbound);
    fuzz::WriteFile("in/1-100-2-0_1-100-1-0_1.lmp", body);
    OpenItemFile();
    AppendItem(Lamp());
    const LeaguePollReport report = PollLeague(exchange);
    Check(report.exchange.applied + report.exchange.refused == 1,
          "the packet neither applied nor refused");
    ReadLeagueBoardState();
  } catch (const DoorError&) {
  }
  CloseItemFile();
  return 0;
}
