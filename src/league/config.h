// The league file: this board's FTN address, name and secret key, the paths
// of its mailer's outbound and inbound, and the member boards with their
// public keys. Read strictly: an error names the line and what was expected,
// never the file's content.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lotmara {

// An FTN address, zone:net/node[.point].
struct FtnAddress {
  int zone = 0, net = 0, node = 0, point = 0;
  std::string str() const;  // "2:5020/1" or "2:5020/1.3"
  bool operator==(const FtnAddress&) const = default;
  auto operator<=>(const FtnAddress&) const = default;
};
// The address written in text; none when it is not one (each part 0-65535,
// zone and net at least 1).
std::optional<FtnAddress> ParseFtnAddress(std::string_view text);

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSecretKeySize = 64;
using PublicKey = std::array<unsigned char, kPublicKeySize>;

struct LeagueMember {
  FtnAddress address;
  std::string name;  // as shown to callers (at most kBoardNameWidth)
  PublicKey key{};
};

inline constexpr std::size_t kBoardNameWidth = 40;

struct LeagueConfig {
  FtnAddress address;
  std::string name;
  std::string keyFile;     // this board's secret key
  std::string outbound;    // the mailer's outbound for its default zone
  int outboundZone = 0;    // that default zone; other zones use outbound.zzz
  std::string inbound;     // where the mailer puts the files it received
  std::vector<LeagueMember> members;
  const LeagueMember* Member(const FtnAddress& a) const;
};

// A league file that cannot be used: what() says which line and what was
// expected there.
class LeagueFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kLeagueFileName = "league.conf";

// The league file's text, parsed. Relative paths are taken from dir.
LeagueConfig ParseLeagueFile(std::string_view text, const std::string& dir);
// Reads and parses the league file at path; none when there is no file (the
// board is in no league). Throws LeagueFileError.
std::optional<LeagueConfig> ReadLeagueFile(const std::string& path);

// Hexadecimal text of bytes and back (a key written in hex or base64).
std::string HexOf(const unsigned char* bytes, std::size_t size);
bool KeyFromText(std::string_view text, PublicKey& key);

}  // namespace lotmara
