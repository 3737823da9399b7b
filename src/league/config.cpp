/*
 * Turns the text of a league file into a LeagueConfig, or throws a LeagueFileError that names the
 * bad line or the missing entry. ReadLeagueFile opens the file, limits its size and hands the text
 * and its directory to ParseLeagueFile, which splits each line into words and acts on the first.
 * The small parsers report failure through their return value and leave the message to
 * ParseLeagueFile, which knows the line number. Nothing is kept between calls.
 */
#include "league/config.h"

#include <cerrno>
#include <cstring>

#include "system/files.h"
#include "system/text.h"

namespace lotmara {

namespace {

// Accepts decimal digits only, with no sign or blanks, from min to 65535, and leaves out untouched
// on failure. The limit of five characters keeps n at 99999 or less, so the sum cannot overflow
// before the range check.
bool ParsePart(std::string_view text, int min, int& out) {
  if (text.empty() || text.size() > 5) return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < min || n > 65535) return false;
  out = n;
  return true;
}

std::string Error(int line, const std::string& what) {
  return "league file, line " + std::to_string(line) + ": " + what;
}

// The words of a line, split at blanks; a quoted word keeps its blanks.
bool Words(std::string_view line, std::vector<std::string>& words) {
  // A quote opens a quoted word only at the start of a word. The line name "My Board" gives two
  // words, name and My Board, and "" gives an empty word. False means that a closing quote is
  // absent.
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    if (line[i] == '"') {
      const std::size_t end = line.find('"', i + 1);
      if (end == std::string_view::npos) return false;
      words.emplace_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      const std::size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      words.emplace_back(line.substr(start, i - start));
    }
  }
  return true;
}

bool PrintableName(const std::string& name) {
  if (name.empty() || name.size() > kBoardNameWidth) return false;
  // The unsigned type matters: bytes from 0x80 up would be negative in a signed char and fail the
  // test against 0x20. They are allowed, and the width is counted in bytes.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// Paths in the league file are relative to the directory of that file: board.key in
// conf/league.cfg becomes conf/board.key. Empty paths stay empty, so that ParseLeagueFile reports
// the entry as missing.
std::string Absolute(const std::string& path, const std::string& dir) {
  if (path.empty() || path[0] == '/' || dir.empty()) return path;
  return dir + "/" + path;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Point 0 is left out, so 2:280/464.0 parses and prints as 2:280/464.
std::string FtnAddress::str() const {
  std::string s = std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
  if (point != 0) s += "." + std::to_string(point);
  return s;
}

// For 2:280/464.1 the parts are zone 2, net 280, node 464 and point 1. Zone and net start at 1,
// node and point may be 0. Extra separators or trailing text end up inside a part, where ParsePart
// refuses them. A final dot with nothing after it is refused too.
std::optional<FtnAddress> ParseFtnAddress(std::string_view text) {
  FtnAddress a;
  const std::size_t colon = text.find(':'), slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return std::nullopt;
  std::string_view nodePart = text.substr(slash + 1);
  std::string_view pointPart;
  if (const std::size_t dot = nodePart.find('.'); dot != std::string_view::npos) {
    pointPart = nodePart.substr(dot + 1);
    nodePart = nodePart.substr(0, dot);
    if (!ParsePart(pointPart, 0, a.point)) return std::nullopt;
  }
  if (!ParsePart(text.substr(0, colon), 1, a.zone) || !ParsePart(text.substr(colon + 1, slash - colon - 1), 1, a.net) ||
      !ParsePart(nodePart, 0, a.node))
    return std::nullopt;
  return a;
}

// Writes two lower-case digits for each byte, high half first, which is the hex form KeyFromText
// reads back.
std::string HexOf(const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < size; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

// The length alone decides between hex and base64. On false, key may already be partly
// overwritten, so callers must not use it.
bool KeyFromText(std::string_view text, PublicKey& key) {
  if (text.size() == 2 * kPublicKeySize) {
    for (std::size_t i = 0; i < kPublicKeySize; ++i) {
      int v = 0;
      for (char c : text.substr(2 * i, 2)) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + d;
      }
      key[i] = static_cast<unsigned char>(v);
    }
    return true;
  }
  // Base64: 32 bytes are 43 characters and one '='.
  if (text.size() != 44 || text[43] != '=') return false;
  unsigned bits = 0, have = 0;
  std::size_t out = 0;
  for (char c : text.substr(0, 43)) {
    const int v = Base64Value(c);
    if (v < 0) return false;
    // Bits already written out stay in the upper part and fall off the top as the unsigned value
    // shifts. Only the lowest have bits still count.
    bits = (bits << 6) | static_cast<unsigned>(v);
    have += 6;
    // After two characters have is 12: one byte is taken from the top 8 bits and 4 remain for the
    // next.
    if (have >= 8) {
      have -= 8;
      if (out == kPublicKeySize) return false;
      key[out++] = static_cast<unsigned char>(bits >> have);
    }
  }
  // 43 characters carry 258 bits, 2 more than 32 bytes need. Requiring those 2 to be zero leaves
  // one base64 spelling for each key.
  return out == kPublicKeySize && (bits & ((1u << have) - 1)) == 0;
}

// The pointer refers into members, so adding to that vector can make it invalid. Null means that
// no member has the address.
const LeagueMember* LeagueConfig::Member(const FtnAddress& a) const {
  for (const LeagueMember& m : members)
    if (m.address == a) return &m;
  return nullptr;
}

// Entries may come in any order, so checks that need the whole file wait until after the loop. A
// repeated address, name, key, inbound or outbound line replaces the earlier value; a repeated
// member address is an error.
LeagueConfig ParseLeagueFile(std::string_view text, const std::string& dir) {
  LeagueConfig config;
  bool haveAddress = false, haveName = false;
  int number = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // Blank and comment lines are counted too, so the number in a message matches the line in the
    // file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string> w;
    if (!Words(line, w)) throw LeagueFileError(Error(number, "a quoted name is not closed"));
    // The mark counts only at the first word. A # later on is an ordinary word and makes the word
    // count wrong. A first word of "" is not skipped and ends in the unknown-entry error.
    if (w.empty() || w[0][0] == '#' || w[0][0] == ';') {
      if (end == text.size()) break;
      continue;
    }
    const std::string& key = w[0];
    // The count includes the entry's own word, so an entry with one value wants 2.
    auto want = [&](std::size_t n, const char* form) {
      if (w.size() != n) throw LeagueFileError(Error(number, std::string("expected \"") + form + "\""));
    };
    if (key == "address") {
      want(2, "address ZONE:NET/NODE[.POINT]");
      auto a = ParseFtnAddress(w[1]);
      if (!a) throw LeagueFileError(Error(number, "expected an FTN address ZONE:NET/NODE[.POINT]"));
      config.address = *a;
      haveAddress = true;
    } else if (key == "name") {
      want(2, "name \"BOARD NAME\"");
      if (!PrintableName(w[1]))
        throw LeagueFileError(Error(number, "expected a board name of 1 to 40 printable characters"));
      config.name = w[1];
      haveName = true;
    } else if (key == "key") {
      want(2, "key PATH");
      config.keyFile = Absolute(w[1], dir);
    } else if (key == "inbound") {
      want(2, "inbound PATH");
      config.inbound = Absolute(w[1], dir);
    } else if (key == "outbound") {
      if (w.size() != 2 && w.size() != 3) throw LeagueFileError(Error(number, "expected \"outbound PATH [ZONE]\""));
      config.outbound = Absolute(w[1], dir);
      if (w.size() == 3 && !ParsePart(w[2], 1, config.outboundZone))
        throw LeagueFileError(Error(number, "expected a zone number 1-65535 after the outbound path"));
    } else if (key == "member") {
      want(4, "member ZONE:NET/NODE[.POINT] \"BOARD NAME\" PUBLIC-KEY");
      LeagueMember m;
      auto a = ParseFtnAddress(w[1]);
      if (!a) throw LeagueFileError(Error(number, "expected the member's FTN address ZONE:NET/NODE[.POINT]"));
      m.address = *a;
      if (!PrintableName(w[2]))
        throw LeagueFileError(Error(number, "expected a board name of 1 to 40 printable characters"));
      m.name = w[2];
      if (!KeyFromText(w[3], m.key))
        throw LeagueFileError(Error(number, "expected a public key: 64 hex digits or 44 base64 characters"));
      // Checking before the push keeps addresses unique, so the first match in Member is the only
      // one.
      if (config.Member(m.address)) throw LeagueFileError(Error(number, "this member's address is listed twice"));
      config.members.push_back(m);
    } else {
      throw LeagueFileError(Error(number, "expected one of address, name, key, outbound, inbound, member"));
    }
    if (end == text.size()) break;
  }
  auto missing = [](const char* what) { return LeagueFileError(std::string("league file: no ") + what + " line"); };
  if (!haveAddress) throw missing("address");
  if (!haveName) throw missing("name");
  if (config.keyFile.empty()) throw missing("key");
  if (config.outbound.empty()) throw missing("outbound");
  if (config.inbound.empty()) throw missing("inbound");
  // ParsePart refuses zone 0 on the outbound line, which leaves 0 free to mean that no zone was
  // given.
  if (config.outboundZone == 0) config.outboundZone = config.address.zone;
  // This has to wait for the end, because the address line may follow the member lines.
  if (config.Member(config.address)) throw LeagueFileError("league file: this board's own address is listed as a member");
  return config;
}

// Only a file that does not exist gives nullopt. Other failures throw, so a file that cannot be
// read is not mistaken for an absent one.
std::optional<LeagueConfig> ReadLeagueFile(const std::string& path) {
  Fd fd = OpenFile(path, FileMode::kRead | FileMode::kNoFollow | FileMode::kNoBlock);
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    throw LeagueFileError(path + ": " + std::strerror(errno));
  }
  // The facts come from the open descriptor, not the path, so they describe the same file that is
  // read below.
  const auto facts = FactsOf(fd.get());
  if (!facts || !facts->regular) throw LeagueFileError(path + ": not a regular file");
  std::string text;
  constexpr std::size_t kLimit = 1 << 20;
  // Asking for one byte more than the limit tells a file of exactly 1 MiB, which is accepted, from
  // a larger one.
  if (!ReadToEnd(fd.get(), text, kLimit + 1)) throw LeagueFileError(path + ": " + std::strerror(errno));
  if (text.size() > kLimit) throw LeagueFileError(path + ": larger than 1 MiB");
  std::string dir = path.rfind('/') == std::string::npos ? CurrentDirectory() : path.substr(0, path.rfind('/'));
  return ParseLeagueFile(text, dir);
}

}  // namespace lotmara
