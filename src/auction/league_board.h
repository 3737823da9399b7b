// This board's part in a league: the copies of other boards' items, the bids
// its callers send to those items' home boards, and, as the home of its own
// items, the bids other boards send, the items announced to every member and
// their closing. Each item's home board alone changes it; the copies here are
// replaced only by what the home sends.
//
// Files in the door's directory, each replaced whole (written, synced,
// renamed) and read under the auction lock:
//   "league.itm"  the copies: home address, then the item record as its home
//                 holds it, bidders' addresses and phones left blank
//   "league.snt"  this board's items as last announced to the members
//   "league.org"  the boards that this board's items' remote bidders call
//   "league.pnd"  bids sent by callers here and not yet answered
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "auction/item_file.h"
#include "league/config.h"
#include "league/exchange.h"

namespace lotmara {

inline constexpr const char* kCopiesFileName = "league.itm";
inline constexpr const char* kAnnouncedFileName = "league.snt";
inline constexpr const char* kOriginsFileName = "league.org";
inline constexpr const char* kPendingFileName = "league.pnd";

// An item of another board, as its home last sent it.
struct LeagueCopy {
  FtnAddress home;
  ItemRecord item;
};

// A bid a caller here sent to an item's home board and that is not yet answered.
struct PendingBid {
  FtnAddress home;
  ItemIdentity id;
  FixedText<50> bidder;
  int16_t amount = 0;
};

// A remote bidder on one of this board's items: the board they call.
struct BidOrigin {
  ItemIdentity id;
  FixedText<50> bidder;
  FtnAddress board;
};

// Everything the board keeps of the league, read whole: it grows with the
// open items, not with the packets seen.
struct LeagueBoardState {
  std::vector<LeagueCopy> copies;
  std::vector<ItemRecord> announced;
  std::vector<BidOrigin> origins;
  std::vector<PendingBid> pending;
};
LeagueBoardState ReadLeagueBoardState();
void WriteLeagueBoardState(const LeagueBoardState& state);

// An item with the bidders' addresses and phones blanked: what leaves for
// boards other than the seller's.
ItemRecord PublicPart(const ItemRecord& item);

// The events of the league's packets, as bytes.
LeagueEvent ItemEvent(const ItemRecord& item);
struct BidOffer {
  ItemIdentity id;
  FixedText<50> bidder;
  int16_t amount = 0;
  FixedText<60> address, cityStateZip;
  FixedText<20> phone;
};
LeagueEvent BidEvent(const BidOffer& bid);
std::optional<BidOffer> BidOfEvent(const LeagueEvent& event);

// What one poll did.
struct LeaguePollReport {
  LeagueExchange::Report exchange;
  int announced = 0;  // items of this board sent to the members, changed or new
  int ended = 0;      // items of this board whose end was sent
};

// Takes the inbound and applies it under the exclusive auction lock, then
// announces this board's items that changed and those that ended; the
// packets are listed in the mailer's outbound.
LeaguePollReport PollLeague(LeagueExchange& exchange);

// Sends a caller's bid on copy to its home and records it as pending. False
// when the copy is gone (closed or withdrawn meanwhile).
bool SendRemoteBid(LeagueExchange& exchange, const LeagueCopy& copy, const BidOffer& bid);

// Recovery after a restore from an older backup: this board's copies of
// home's items go, to come back whole when home announces everything again;
// and this board's next poll announces every item of its own again, to
// every member.
void ForgetCopiesOf(const FtnAddress& home);
void AnnounceEverythingAgain();

// The league's exchange of the door in this directory, when it is in one;
// throws LeagueFileError when its league file or key cannot be used.
std::optional<LeagueExchange> OpenLeague();

}  // namespace lotmara
