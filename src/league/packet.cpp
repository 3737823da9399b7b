/*
 * Turns a Packet into signed bytes and back. EncodePacket lays the fields out in a fixed order and
 * signs what it has built; DecodePacket walks the same order with Reader and checks the signature
 * over the same range. The two must change together, since a field added to one alone shifts
 * everything after it. Structure is checked before membership, signature and address.
 */
#include "league/packet.h"

#include <cstring>

namespace lotmara {

namespace {

constexpr std::string_view kMagic = "LMLP";
constexpr unsigned char kVersion = 1;

// Low byte first, whatever the machine's own byte order: 0x0102 in 2 bytes goes out as 02 01. Bits
// above the given width are dropped.
void Put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutAddress(std::string& out, const FtnAddress& a) {
  Put(out, a.zone, 2);
  Put(out, a.net, 2);
  Put(out, a.node, 2);
  Put(out, a.point, 2);
}

// Reads the packet's fields in order; false once the bytes run out.
struct Reader {
  std::string_view bytes;
  std::size_t at = 0;
  bool Get(std::uint64_t& v, int n) {
    // at never passes the end, so the subtraction cannot wrap, and a failed read leaves at and v
    // as they were.
    if (bytes.size() - at < static_cast<std::size_t>(n)) return false;
    v = 0;
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // higher bits.
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    at += n;
    return true;
  }
  bool Address(FtnAddress& a) {
    std::uint64_t z, n, f, p;
    if (!Get(z, 2) || !Get(n, 2) || !Get(f, 2) || !Get(p, 2)) return false;
    a = {static_cast<int>(z), static_cast<int>(n), static_cast<int>(f), static_cast<int>(p)};
    return true;
  }
};

}  // namespace

std::string EncodePacket(const Packet& packet, const SecretKey& key) {
  std::string out(kMagic);
  out += static_cast<char>(kVersion);
  PutAddress(out, packet.from);
  PutAddress(out, packet.to);
  Put(out, packet.sequence, 8);
  Put(out, packet.acknowledged, 8);
  Put(out, packet.resendFrom, 8);
  Put(out, packet.events.size(), 2);
  for (const LeagueEvent& e : packet.events) {
    Put(out, static_cast<std::uint8_t>(e.kind), 1);
    Put(out, e.payload.size(), 4);
    out += e.payload;
  }
  const Signature s = Sign(out, key);
  out.append(reinterpret_cast<const char*>(s.data()), s.size());
  return out;
}

const char* PacketFaultText(PacketFault fault) {
  switch (fault) {
    case PacketFault::kNone: return "good";
    case PacketFault::kCutShort: return "cut short";
    case PacketFault::kNotAPacket: return "not a league packet";
    case PacketFault::kNotMember: return "from a board that is not a member";
    case PacketFault::kBadSignature: return "the signature does not match (altered or forged)";
    case PacketFault::kWrongAddress: return "addressed to another board";
  }
  return "refused";
}

PacketFault DecodePacket(std::string_view bytes, const LeagueConfig& config, Packet& out) {
  if (bytes.size() > kMaxPacketSize) return PacketFault::kNotAPacket;
  // Too short to hold the version: "LM", or no bytes at all, could still grow into a packet and
  // counts as cut short, while "LX" could not.
  if (bytes.size() < kMagic.size() + 1)
    return kMagic.starts_with(bytes.substr(0, kMagic.size())) ? PacketFault::kCutShort : PacketFault::kNotAPacket;
  if (bytes.substr(0, kMagic.size()) != kMagic || static_cast<unsigned char>(bytes[kMagic.size()]) != kVersion)
    return PacketFault::kNotAPacket;
  Reader r{bytes, kMagic.size() + 1};
  Packet p;
  std::uint64_t count = 0;
  if (!r.Address(p.from) || !r.Address(p.to) || !r.Get(p.sequence, 8) || !r.Get(p.acknowledged, 8) ||
      !r.Get(p.resendFrom, 8) || !r.Get(count, 2))
    return PacketFault::kCutShort;
  if (count > kMaxEvents) return PacketFault::kNotAPacket;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t kind = 0, size = 0;
    if (!r.Get(kind, 1) || !r.Get(size, 4)) return PacketFault::kCutShort;
    if (kind < 1 || kind > 4 || size > kMaxPayload) return PacketFault::kNotAPacket;
    // Checked here because substr would quietly return fewer bytes than size.
    if (bytes.size() - r.at < size) return PacketFault::kCutShort;
    p.events.push_back({static_cast<EventKind>(kind), std::string(bytes.substr(r.at, size))});
    r.at += size;
  }
  if (bytes.size() - r.at < kSignatureSize) return PacketFault::kCutShort;
  if (bytes.size() - r.at > kSignatureSize) return PacketFault::kNotAPacket;
  // The sender named in the packet only selects the key; the signature check below has to bear the
  // claim out.
  const LeagueMember* member = config.Member(p.from);
  if (member == nullptr) return PacketFault::kNotMember;
  Signature s{};
  std::memcpy(s.data(), bytes.data() + r.at, kSignatureSize);
  if (!Verify(bytes.substr(0, r.at), s, member->key)) return PacketFault::kBadSignature;
  if (!(p.to == config.address)) return PacketFault::kWrongAddress;
  // out is written only on success; after a fault the caller's packet is untouched.
  out = std::move(p);
  return PacketFault::kNone;
}

}  // namespace lotmara
