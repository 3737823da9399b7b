// The league's packets: one file from one board to another, signed by its
// sender. Version 1, every integer little-endian:
//
//   "LMLP" 1                        magic and version (5 bytes)
//   from, to                        zone, net, node, point: 4 x u16 each
//   sequence u64                    per sender and receiver from 1; 0 marks a
//                                   control packet (never applied, not numbered)
//   acknowledged u64                the last packet from the receiver that the
//                                   sender applied
//   resendFrom u64                  0, or: send again from this number on
//   count u16, then count events:   kind u8, length u32, payload
//   signature                       Ed25519 over every byte before it (64 bytes)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "league/config.h"
#include "league/signature.h"

namespace lotmara {

// What an event says; the payloads are the auction's own (see the auction's
// league code).
enum class EventKind : std::uint8_t {
  kItem = 1,       // an open item as its home board holds it now
  kBid = 2,        // a caller on the sender's board bids on the receiver's item
  kBidAnswer = 3,  // the home board's answer to a bid: stood or refused
  kClosed = 4,     // the item closed on its home board (with the winner's notice)
};

struct LeagueEvent {
  EventKind kind = EventKind::kItem;
  std::string payload;
  bool operator==(const LeagueEvent&) const = default;
};

struct Packet {
  FtnAddress from, to;
  std::uint64_t sequence = 0;
  std::uint64_t acknowledged = 0;
  std::uint64_t resendFrom = 0;
  std::vector<LeagueEvent> events;
};

inline constexpr std::size_t kMaxPacketSize = 4u << 20;
inline constexpr std::size_t kMaxEvents = 10000;
inline constexpr std::size_t kMaxPayload = 64u << 10;

std::string EncodePacket(const Packet& packet, const SecretKey& key);

// Why a packet is refused, checked in this order.
enum class PacketFault {
  kNone,
  kCutShort,       // it ends before its last event or its signature
  kNotAPacket,     // no packet's magic, an unknown version, a bad size or kind, bytes past its end
  kNotMember,      // from a board that is not a member
  kBadSignature,   // altered on the way, or not signed by the member's key
  kWrongAddress,   // addressed to another board
};
const char* PacketFaultText(PacketFault fault);

// Checks and decodes bytes as a packet to config's board.
PacketFault DecodePacket(std::string_view bytes, const LeagueConfig& config, Packet& out);

}  // namespace lotmara
