#include "league/exchange.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "door/error_trap.h"
#include "system/door_error.h"
#include "system/file_lock.h"
#include "system/durable_file.h"
#include "system/files.h"
#include "system/host.h"

namespace lotmara {

namespace {

constexpr int kLocation = 940;
constexpr std::string_view kExtension = ".lmp";

std::string Hex(int v, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", width, static_cast<unsigned>(v));
  return text;
}

bool ReadWhole(const std::string& path, std::string& bytes, std::size_t limit) {
  Fd fd = OpenFile(path, FileMode::kRead | FileMode::kNoFollow | FileMode::kNoBlock);
  if (!fd) return false;
  const auto facts = FactsOf(fd.get());
  if (!facts || !facts->regular) {
    errno = EINVAL;
    return false;
  }
  bytes.clear();
  return ReadToEnd(fd.get(), bytes, limit);
}

void MakeDir(const std::string& path) {
  if (!MakeDirectory(path)) ThrowErrno(kLocation, path);
}

// Whether a name in the inbound may be one of ours: only such names are
// opened, and only these are safe to show in the error log.
bool PacketName(const std::string& name) {
  if (name.size() <= kExtension.size() || name.size() > 80 || !name.ends_with(kExtension)) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' || c == '.'; });
}

std::vector<std::string> PacketNames(const std::string& dir) {
  std::vector<std::string> names;
  ListDirectory(dir, [&](const char* name) {
    if (PacketName(name)) names.emplace_back(name);
  });
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// The league's lock, around every change to its directory; taken again
// inside itself (a packet applied sends its answer) it is free.
struct LeagueExchange::LockState {
  Fd fd;
  FileLock lock;
  int depth = 0;
};

class LeagueExchange::Hold {
 public:
  explicit Hold(LeagueExchange& x) : s_(*x.lock_) {
    if (s_.depth++ > 0) return;
    const std::string path = x.dir_ + "/league.lck";
    if (!s_.fd) s_.fd = OpenLockFile(path, kLocation);
    if (!s_.fd) {
      --s_.depth;
      ThrowErrno(kLocation, path);
    }
    s_.lock.Attach(s_.fd.get());
    for (int tries = 0;; ++tries) {
      const LockResult r = s_.lock.Within(*TheHost().clock, FileLock::Mode::kExclusive, 60000);
      if (r == LockResult::kSet) return;
      if (r == LockResult::kFailed || tries > 3) {
        --s_.depth;
        ThrowErrno(kLocation, path);
      }
    }
  }
  ~Hold() {
    if (--s_.depth == 0) s_.lock.Release();
  }

 private:
  LockState& s_;
};

namespace {

std::string PacketFileName(const FtnAddress& from, const FtnAddress& to, const std::string& tail) {
  return PeerKey(from) + "_" + PeerKey(to) + "_" + tail + std::string(kExtension);
}

}  // namespace

std::string PeerKey(const FtnAddress& a) {
  return std::to_string(a.zone) + "-" + std::to_string(a.net) + "-" + std::to_string(a.node) + "-" +
         std::to_string(a.point);
}

std::string ZoneOutbound(const LeagueConfig& config, int zone) {
  return zone == config.outboundZone ? config.outbound : config.outbound + "." + Hex(zone, 3);
}

std::string FlowBase(const LeagueConfig& config, const FtnAddress& a) {
  const std::string node = ZoneOutbound(config, a.zone) + "/" + Hex(a.net, 4) + Hex(a.node, 4);
  return a.point == 0 ? node : node + ".pnt/" + Hex(a.point, 8);
}

std::string FlowFilePath(const LeagueConfig& config, const FtnAddress& a, char flavour) {
  return FlowBase(config, a) + "." + flavour + "lo";
}

std::string BusyFilePath(const LeagueConfig& config, const FtnAddress& a) { return FlowBase(config, a) + ".bsy"; }

LeagueExchange::LeagueExchange(const LeagueConfig& config, const SecretKey& key, const std::string& dir)
    : config_(config), key_(key), dir_(dir), lock_(std::make_shared<LockState>()) {
  if (!dir_.empty() && dir_[0] != '/') dir_ = CurrentDirectory() + "/" + dir_;
  for (const char* sub : {"", "/kept", "/queue", "/outbox", "/held"}) MakeDir(dir_ + sub);
  log_ = [](const std::string& line) { AppendToErrorLog(line); };
}

std::uint64_t LeagueExchange::ReadNumber(const std::string& name) const {
  std::string text;
  if (!ReadWhole(dir_ + "/" + name, text, 64)) {
    if (errno == ENOENT) return 0;
    ThrowErrno(kLocation, dir_ + "/" + name);
  }
  std::uint64_t n = 0;
  for (char c : text) {
    if (c == '\n') break;
    if (c < '0' || c > '9') throw DoorError(0, kLocation, dir_ + "/" + name);
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

void LeagueExchange::WriteNumber(const std::string& name, std::uint64_t value) {
  ReplaceFile(dir_ + "/" + name, std::to_string(value) + "\n", kLocation);
}

std::uint64_t LeagueExchange::Applied(const FtnAddress& peer) const { return ReadNumber(PeerKey(peer) + ".in"); }

LeagueExchange::Numbers LeagueExchange::NumbersWith(const FtnAddress& peer) const {
  const std::string key = PeerKey(peer);
  Numbers n;
  n.applied = ReadNumber(key + ".in");
  n.next = std::max<std::uint64_t>(ReadNumber(key + ".out"), 1);
  // A packet kept before a crash took the count's update has its number (Send).
  while (FactsAt(dir_ + "/kept/" + key + "/" + std::to_string(n.next) + std::string(kExtension))) ++n.next;
  n.keptFrom = n.next;
  for (const std::string& name : PacketNames(dir_ + "/kept/" + key))
    n.keptFrom = std::min<std::uint64_t>(n.keptFrom, std::strtoull(name.c_str(), nullptr, 10));
  return n;
}

void LeagueExchange::Rejoin(const FtnAddress& peer, std::uint64_t applied, std::uint64_t next) {
  Hold lock(*this);
  const std::string key = PeerKey(peer);
  const std::string prefix = key + "_" + PeerKey(config_.address) + "_";
  for (const std::string& n : PacketNames(dir_ + "/held"))
    if (n.starts_with(prefix) && std::strtoull(n.c_str() + prefix.size(), nullptr, 10) <= applied)
      RemoveName(dir_ + "/held/" + n);
  WriteNumber(key + ".in", applied);
  next = std::max(next, std::max<std::uint64_t>(ReadNumber(key + ".out"), 1));
  WriteNumber(key + ".out", next);
  Forget(peer, next - 1);
}

void LeagueExchange::Refuse(const std::string& file, const std::string& reason) {
  log_("League packet " + file + " refused: " + reason + "\r\n");
}

void LeagueExchange::Queue(const FtnAddress&, const std::string& name, const std::string& bytes) {
  ReplaceFile(dir_ + "/queue/" + name, bytes, kLocation);
}

std::uint64_t LeagueExchange::Send(const FtnAddress& peer, const std::vector<LeagueEvent>& events) {
  std::uint64_t number = 0;
  {
    Hold lock(*this);
    const std::string key = PeerKey(peer);
    MakeDir(dir_ + "/kept/" + key);
    auto keptPath = [&](std::uint64_t n) { return dir_ + "/kept/" + key + "/" + std::to_string(n) + std::string(kExtension); };
    auto queue = [&](std::uint64_t n) {
      const std::string name = PacketFileName(config_.address, peer, std::to_string(n));
      if (!LinkName(keptPath(n), dir_ + "/queue/" + name) && errno != EEXIST) ThrowErrno(kLocation, dir_ + "/queue/" + name);
    };
    number = std::max<std::uint64_t>(ReadNumber(key + ".out"), 1);
    // A packet kept under this number was written before a crash took the
    // count's update: it stands as written (the peer may have it already)
    // and is listed, and this one takes the next number.
    while (FactsAt(keptPath(number))) {
      if (!FactsAt(dir_ + "/outbox/" + PacketFileName(config_.address, peer, std::to_string(number)))) queue(number);
      ++number;
    }
    Packet p;
    p.from = config_.address;
    p.to = peer;
    p.sequence = number;
    p.acknowledged = ReadNumber(key + ".in");
    p.events = events;
    // Kept first, counted second, listed third: a number is never used for
    // two packets, and a packet kept is one the peer can ask for again.
    ReplaceFile(keptPath(number), EncodePacket(p, key_), kLocation);
    WriteNumber(key + ".out", number + 1);
    queue(number);
  }
  Flush();
  return number;
}

void LeagueExchange::SendToAll(const std::vector<LeagueEvent>& events) {
  for (const LeagueMember& m : config_.members) Send(m.address, events);
}

void LeagueExchange::SendControl(const FtnAddress& peer, std::uint64_t resendFrom) {
  Packet p;
  p.from = config_.address;
  p.to = peer;
  p.sequence = 0;
  p.acknowledged = ReadNumber(PeerKey(peer) + ".in");
  p.resendFrom = resendFrom;
  Queue(peer, PacketFileName(config_.address, peer, "c" + RandomHex(8)), EncodePacket(p, key_));
}

void LeagueExchange::Resend(const FtnAddress& peer, std::uint64_t from) {
  const std::string key = PeerKey(peer);
  const std::string keptDir = dir_ + "/kept/" + key;
  // Asked for what it acknowledged and this board pruned: the peer's league
  // directory is older than its acknowledgements (a restored backup).
  if (const Numbers n = NumbersWith(peer); from < n.keptFrom)
    log_("League: " + peer.str() + " asks for packets from " + std::to_string(from) +
         " that it acknowledged and that are no longer kept; its sysop runs \"league rejoin " +
         config_.address.str() + " " + std::to_string(n.keptFrom - 1) + " " + std::to_string(ReadNumber(key + ".in") + 1) +
         "\" there\r\n");
  std::set<std::string> waiting;
  for (const char* sub : {"/queue", "/outbox"})
    for (const std::string& n : PacketNames(dir_ + sub)) waiting.insert(n);
  for (const std::string& n : PacketNames(keptDir)) {
    const std::uint64_t number = std::strtoull(n.c_str(), nullptr, 10);
    if (number < from) continue;
    const std::string name = PacketFileName(config_.address, peer, std::to_string(number));
    if (waiting.count(name)) continue;  // still on its way
    if (!LinkName(keptDir + "/" + n, dir_ + "/queue/" + name) && errno != EEXIST)
      ThrowErrno(kLocation, dir_ + "/queue/" + name);
  }
}

void LeagueExchange::Forget(const FtnAddress& peer, std::uint64_t upTo) {
  const std::string keptDir = dir_ + "/kept/" + PeerKey(peer);
  for (const std::string& n : PacketNames(keptDir))
    if (std::strtoull(n.c_str(), nullptr, 10) <= upTo) RemoveName(keptDir + "/" + n);
}

void LeagueExchange::Flush() {
  Hold lock(*this);
  // The queued packets by peer, as their names say.
  std::map<std::string, std::vector<std::string>> byPeer;
  for (const std::string& n : PacketNames(dir_ + "/queue")) {
    const std::size_t a = n.find('_'), b = n.find('_', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    byPeer[n.substr(a + 1, b - a - 1)].push_back(n);
  }
  for (const LeagueMember& m : config_.members) {
    auto it = byPeer.find(PeerKey(m.address));
    if (it == byPeer.end()) continue;
    const std::string flow = FlowFilePath(config_, m.address);
    const std::string flowDir = flow.substr(0, flow.rfind('/'));
    MakeDir(ZoneOutbound(config_, m.address.zone));
    MakeDir(flowDir);
    // The busy flag keeps the mailer off the flow file while it is written;
    // while the mailer holds it, the packets wait for the next flush.
    const std::string busy = BusyFilePath(config_, m.address);
    Fd bsy = OpenFile(busy, FileMode::kWrite | FileMode::kNew | FileMode::kNoFollow);
    if (!bsy) {
      if (errno == EEXIST) continue;
      ThrowErrno(kLocation, busy);
    }
    WriteAll(bsy.get(), std::to_string(ThisProcess()) + "\n");
    bsy.Close();
    struct Unbusy {
      std::string path;
      ~Unbusy() { RemoveName(path); }
    } unbusy{busy};
    std::string lines;
    for (const std::string& n : it->second) lines += "^" + dir_ + "/outbox/" + n + "\n";
    Fd f = OpenFile(flow, FileMode::kWrite | FileMode::kAppend | FileMode::kCreate | FileMode::kNoFollow);
    if (!f || !WriteAll(f.get(), lines) || !SyncFile(f.get())) ThrowErrno(kLocation, flow);
    f.Close();
    // Listed first, moved second: a crash between leaves a line naming a
    // missing file (the mailer passes it over) and the packet still queued.
    for (const std::string& n : it->second)
      if (!RenameFile(dir_ + "/queue/" + n, dir_ + "/outbox/" + n)) ThrowErrno(kLocation, dir_ + "/queue/" + n);
    SyncDirectory(dir_ + "/outbox");
    SyncDirectory(dir_ + "/queue");
  }
}

// One pass over the inbound, in its steps: take the packets, apply those in
// turn, record what was applied, answer the peers.
struct LeagueExchange::Pass {
  struct Candidate {
    std::string path, shown;
    Packet packet;
  };
  // The packets applied from one peer, in a row.
  struct Run {
    FtnAddress from;
    std::uint64_t applied;
    std::vector<std::string> files;
  };
  LeagueExchange& x;
  Report report;
  std::map<FtnAddress, std::map<std::uint64_t, Candidate>> waiting;
  std::map<FtnAddress, std::uint64_t> resendFrom, acked;
  std::vector<Run> runs;
  std::map<FtnAddress, std::uint64_t> gaps;  // peer: the first number missing

  void Refuse(const std::string& path, const std::string& name, const std::string& reason) {
    x.Refuse(name, reason);
    RemoveName(path);
    ++report.refused;
  }

  // Checks one file of the inbound (or of those held): refused, a control
  // packet taken in, or a packet waiting for its turn.
  void Take(const std::string& dir, const std::string& name, bool held) {
    const std::string path = dir + "/" + name;
    std::string bytes;
    if (!ReadWhole(path, bytes, kMaxPacketSize + 1)) {
      if (errno != ENOENT) Refuse(path, name, std::string("cannot be read: ") + std::strerror(errno));
      return;
    }
    Packet p;
    if (const PacketFault fault = DecodePacket(bytes, x.config_, p); fault != PacketFault::kNone)
      return Refuse(path, name, PacketFaultText(fault));
    acked[p.from] = std::max(acked[p.from], p.acknowledged);
    if (p.sequence == 0) {
      if (p.resendFrom != 0) resendFrom[p.from] = std::max(resendFrom[p.from], p.resendFrom);
      RemoveName(path);
      ++report.control;
      return;
    }
    const std::uint64_t applied = x.ReadNumber(PeerKey(p.from) + ".in");
    auto& mine = waiting[p.from];
    if (p.sequence <= applied || mine.count(p.sequence))
      return Refuse(path, name, "packet " + std::to_string(p.sequence) + " from " + p.from.str() +
                                    " came before (delivered twice or replayed)");
    if (!held && mine.size() >= kMaxHeld)
      return Refuse(path, name, "too many packets from " + p.from.str() + " wait for a missing one");
    mine[p.sequence] = Candidate{path, name, std::move(p)};
  }

  // Gives apply each peer's packets that come in turn; the rest wait in the
  // held directory, and the first missing one is asked for.
  void ApplyInTurn(const Apply& apply) {
    for (auto& [from, packets] : waiting) {
      const LeagueMember& member = *x.config_.Member(from);
      Run run{from, x.ReadNumber(PeerKey(from) + ".in"), {}};
      const std::uint64_t before = run.applied;
      for (auto it = packets.begin(); it != packets.end() && it->first == run.applied + 1;) {
        x.applying_ = it->first;
        for (const LeagueEvent& e : it->second.packet.events) apply(member, e);
        x.applying_ = 0;
        run.applied = it->first;
        run.files.push_back(it->second.path);
        ++report.applied;
        it = packets.erase(it);
      }
      if (!packets.empty()) {
        for (auto& [number, c] : packets) {
          const std::string heldPath = x.dir_ + "/held/" + c.shown;
          if (c.path != heldPath && !RenameFile(c.path, heldPath)) ThrowErrno(kLocation, c.path);
          ++report.held;
        }
        gaps[from] = (run.files.empty() ? before : run.applied) + 1;
      }
      if (!run.files.empty()) runs.push_back(std::move(run));
    }
  }

  // What was applied is made durable once, then each peer's number is
  // recorded, then the files go: a crash between applies them again.
  void Record(const std::function<void()>& commit) {
    if (!runs.empty() && commit) commit();
    for (const Run& run : runs) {
      x.WriteNumber(PeerKey(run.from) + ".in", run.applied);
      for (const std::string& path : run.files) RemoveName(path);
    }
  }

  // Asks again for what is missing, prunes what the peers acknowledged,
  // sends again what they asked for, and acknowledges what was applied.
  void Answer() {
    for (const auto& [from, missing] : gaps) x.SendControl(from, missing);
    for (const auto& [from, upTo] : acked) {
      // The peer applied numbers this board has yet to send: its count came
      // back from an older backup. It goes on after them, so that what it
      // sends is not refused there as delivered twice.
      const std::string out = PeerKey(from) + ".out";
      if (const std::uint64_t next = std::max<std::uint64_t>(x.ReadNumber(out), 1); upTo >= next) {
        x.log_("League: " + from.str() + " applied packets up to " + std::to_string(upTo) +
               " but the next to send it was " + std::to_string(next) +
               " (league directory restored from a backup?): numbering goes on from " + std::to_string(upTo + 1) +
               "\r\n");
        x.WriteNumber(out, upTo + 1);
      }
      x.Forget(from, upTo);
    }
    for (const auto& [from, number] : resendFrom)
      if (number != 0) x.Resend(from, number);
    std::set<FtnAddress> toAcknowledge;
    for (const Run& run : runs)
      if (!gaps.count(run.from)) toAcknowledge.insert(run.from);
    for (const FtnAddress& from : toAcknowledge) x.SendControl(from, 0);
  }
};

LeagueExchange::Report LeagueExchange::Receive(const Apply& apply, const std::function<void()>& commit) {
  Pass pass{*this, {}, {}, {}, {}, {}, {}};
  {
    Hold lock(*this);
    for (const std::string& n : PacketNames(dir_ + "/held")) pass.Take(dir_ + "/held", n, true);
    for (const std::string& n : PacketNames(config_.inbound)) pass.Take(config_.inbound, n, false);
    pass.ApplyInTurn(apply);
    pass.Record(commit);
    pass.Answer();
  }
  Flush();
  return pass.report;
}

std::optional<LeagueSetup> LoadLeague(const std::string& doorDir) {
  auto config = ReadLeagueFile(doorDir + "/" + kLeagueFileName);
  if (!config) return std::nullopt;
  return LeagueSetup{*config, ReadKeyFile(config->keyFile)};
}

}  // namespace lotmara
