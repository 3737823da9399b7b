// The league's exchange of packets through the mailer: numbering packets per
// peer, writing them where the mailer sends them from and listing them in the
// peer's flow file (BinkleyTerm-style outbound), and taking what the mailer
// put in the inbound: checked, in order, each applied exactly once.
//
// The league's own directory (beside the door's files) holds:
//   <peer>.out          the next number of a packet to that peer
//   <peer>.in           the last number from that peer that was applied
//   kept/<peer>/N.lmp   packets sent and not yet acknowledged: sent again
//                       when the peer asks, removed once it acknowledges
//   queue/              packets not yet listed in a flow file (the mailer was
//                       in a session with the peer)
//   outbox/             packets listed in a flow file: the mailer sends and
//                       deletes them
//   held/               packets that came before their turn (a gap waits)
//   league.lck          the lock around all of it
// <peer> is the address as "zone-net-node-point".
//
// Exactly once, in order, through crashes of the door and the mailer:
// (1) A packet is kept (written, synced, renamed) before its number is
//     counted, and counted before it is listed: no number names two packets,
//     and every number sent can be sent again.
// (2) A packet is listed in the flow file (synced) before it moves to the
//     outbox, under the peer's busy flag: the mailer never reads a half-written
//     flow file, and a crash between leaves a line naming nothing and the
//     packet still queued.
// (3) A received packet is applied only when its number is the one after the
//     last applied; a lower one is refused as delivered twice or replayed, a
//     higher one held, and the first missing one asked for.
// (4) What the packets applied is made durable, then the peer's number, then
//     the files are removed: a crash between applies them again at worst, and
//     the auction's events change nothing when applied twice.
// (5) A kept packet goes only once the peer acknowledges its number, so the
//     disk holds what is on its way, not what was ever sent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "league/config.h"
#include "league/packet.h"
#include "league/signature.h"

namespace lotmara {

inline constexpr const char* kLeagueDirName = "league";
// The most packets held from one peer while a gap waits; more are refused
// (the peer sends them again once the gap is filled).
inline constexpr std::size_t kMaxHeld = 2000;

// The directory name and file prefix of a peer: "2-5020-1-0".
std::string PeerKey(const FtnAddress& a);
// The flow file for a: in the zone's outbound, a point's under its node's
// ".pnt" directory; flavour 'f' (normal), 'c' (crash) or 'h' (hold).
std::string FlowFilePath(const LeagueConfig& config, const FtnAddress& a, char flavour = 'f');
std::string BusyFilePath(const LeagueConfig& config, const FtnAddress& a);

class LeagueExchange {
 public:
  // dir is the league's own directory (made when missing); an absolute path
  // is what the flow files name.
  LeagueExchange(const LeagueConfig& config, const SecretKey& key, const std::string& dir);

  const LeagueConfig& config() const { return config_; }

  // Numbers events as the next packet to peer, writes it durably and lists
  // it for the mailer (or queues it while the mailer is busy with the peer).
  // Returns its number.
  std::uint64_t Send(const FtnAddress& peer, const std::vector<LeagueEvent>& events);
  // Sends events to every member.
  void SendToAll(const std::vector<LeagueEvent>& events);

  // Lists the queued packets in their peers' flow files, where the peer's
  // busy flag is free.
  void Flush();

  // What one pass over the inbound did.
  struct Report {
    int applied = 0;  // packets whose events were applied
    int refused = 0;  // packets refused and removed (each in the error log)
    int held = 0;     // packets waiting for a gap to fill
    int control = 0;  // acknowledgements and requests to send again
  };
  // Takes the league's packets from the inbound (and those held), checks
  // each, and gives the events of each packet in turn, peer by peer in
  // number order, to apply. The caller holds whatever lock apply needs (the
  // auction's, taken before the league's). Acknowledges what was applied and
  // asks again for what is missing, then flushes. Once every packet in turn
  // is applied, commit makes what apply did durable, before the peers'
  // numbers are recorded and the packets' files removed.
  using Apply = std::function<void(const LeagueMember& from, const LeagueEvent& event)>;
  Report Receive(const Apply& apply, const std::function<void()>& commit = nullptr);
  // While Receive gives apply a packet's events: that packet's number.
  std::uint64_t Applying() const { return applying_; }

  // The last packet number applied from peer.
  std::uint64_t Applied(const FtnAddress& peer) const;

  // This board's numbers with peer: the last applied from it, the next to
  // send it, and the lowest it keeps to send again (the next when it keeps
  // none: the peer acknowledged everything).
  struct Numbers {
    std::uint64_t applied = 0, next = 1, keptFrom = 1;
  };
  Numbers NumbersWith(const FtnAddress& peer) const;
  // After this board's league directory came back from an older backup, the
  // peer having pruned what it saw acknowledged: takes applied as the last
  // number applied from peer (the peer's keptFrom - 1) and next as the next
  // to send it (the peer's applied + 1, never lower than now). Held packets
  // at or below applied and kept ones below next go.
  void Rejoin(const FtnAddress& peer, std::uint64_t applied, std::uint64_t next);

  // Where refusals are told; the error log by default.
  using Logger = std::function<void(const std::string& line)>;
  void SetLogger(Logger logger) { log_ = std::move(logger); }

 private:
  std::uint64_t ReadNumber(const std::string& name) const;
  void WriteNumber(const std::string& name, std::uint64_t value);
  void Refuse(const std::string& file, const std::string& reason);
  void Queue(const FtnAddress& peer, const std::string& name, const std::string& bytes);
  void SendControl(const FtnAddress& peer, std::uint64_t resendFrom);
  void Resend(const FtnAddress& peer, std::uint64_t from);
  void Forget(const FtnAddress& peer, std::uint64_t upTo);

  struct LockState;
  class Hold;
  struct Pass;
  LeagueConfig config_;
  SecretKey key_;
  std::string dir_;
  std::shared_ptr<LockState> lock_;
  Logger log_;
  std::uint64_t applying_ = 0;
};

// The league file of the door in dir and its secret key, ready to exchange;
// none when the board is in no league. Throws LeagueFileError.
struct LeagueSetup {
  LeagueConfig config;
  SecretKey key;
};
std::optional<LeagueSetup> LoadLeague(const std::string& doorDir);

}  // namespace lotmara
