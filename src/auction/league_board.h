// This board's part in a league: the copies of other boards' items, the bids
// its callers send to those items' home boards, and, as the home of its own
// items, the bids other boards send, the items announced to every member and
// their closing. Each item's home board alone changes it; the copies here are
// replaced only by what the home sends.
//
// Every item has a league number that its home draws at random when it first
// announces it: copies, bids, answers and endings name the item by its home
// and that number, so that two items alike in every field its seller gave
// stay two items everywhere. The home finds its items' numbers again at each
// poll by laying the item file over what it announced last: the item file
// keeps its records in order when it is compacted and adds new ones at its
// end, and a bid never changes what the seller gave.
//
// Files in the door's directory, each replaced whole (written, synced,
// renamed) and read under the auction lock, each a header ("LMLS", a version
// byte, a flags byte, two zero bytes) and then records:
//   "league.itm"  the copies: home address, league number, the item record
//                 as its home holds it (bidders' addresses and phones left
//                 blank), and the boards of its high and second bidder
//   "league.snt"  this board's items as last announced to the members: league
//                 number, record, the boards of its high and second bidder;
//                 flag 1: announce every item again at the next poll
//   "league.org"  the boards that this board's items' remote bidders call:
//                 league number, item identity, bidder, the bid, the board
//   "league.pnd"  bids sent by callers here and not yet answered: home,
//                 league number, item identity, bidder, the bid
//   "league.obq"  outbid answers for remote bidders a caller here displaced,
//                 for the next poll to send: their board, item identity,
//                 bidder, their bid, the bid that displaced it, the packet
//                 number chosen for it (0 until chosen); absent when empty
// A file without the header is one an older door wrote, with the same records
// less the league numbers, the boards and the origin's bid; it is read as
// such, its items known by their identity until their homes announce their
// numbers (a copy then takes the number of the announced item of its
// identity), and written in the new form at the next change.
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
inline constexpr const char* kOutbidQueueFileName = "league.obq";

// An item's number in the league, drawn by its home; 0 where it is not known
// (a packet or a file of an older door).
using LeagueItemId = std::uint64_t;

// An item of another board, as its home last sent it, with the boards its
// high and second bidder call (zone 0: not said, an older home's copy).
struct LeagueCopy {
  FtnAddress home;
  LeagueItemId id = 0;
  ItemRecord item;
  FtnAddress highBoard, secondBoard;
};

// One of this board's items as last announced.
struct AnnouncedItem {
  LeagueItemId id = 0;
  ItemRecord item;
  FtnAddress highBoard, secondBoard;
};

// A bid a caller here sent to an item's home board and that is not yet answered.
struct PendingBid {
  FtnAddress home;
  LeagueItemId item = 0;
  ItemIdentity id;
  FixedText<50> bidder;
  int16_t amount = 0;
};

// A remote bidder on one of this board's items: the board they call, kept
// with their bid, so that a caller of the same name here or elsewhere who
// bids later is not taken for them.
struct BidOrigin {
  LeagueItemId item = 0;  // 0: an older door's, known by name alone
  ItemIdentity id;
  FixedText<50> bidder;
  int16_t amount = 0;
  FtnAddress board;
};

// A remote bidder on one of this board's items whom a bid made here
// displaced, to be told on their own board. Queued under the exclusive lock
// before the bid is written, so that no kill between loses it; the poll
// sends it only when the item shows the bid written, and chooses the
// packet's number before sending, so that a poll killed between does not
// send it twice.
struct QueuedOutbid {
  FtnAddress board;
  ItemIdentity id;
  FixedText<50> bidder;
  int16_t amount = 0;  // their bid
  int16_t by = 0;      // the bid that displaced it
  std::uint64_t sentAs = 0;
};
std::vector<QueuedOutbid> ReadOutbidQueue();

// Queues the outbid answer for before's high bidder, displaced by a bid of
// by made here, when by the origins they bid from another board; false when
// they did not (they are told here, if at all). The caller holds the
// exclusive lock.
bool QueueOutbidIfRemote(const ItemRecord& before, int16_t by);

// Everything the board keeps of the league, read whole: it grows with the
// open items, not with the packets seen.
struct LeagueBoardState {
  std::vector<LeagueCopy> copies;
  std::vector<AnnouncedItem> announced;
  bool announceAll = false;  // every item goes out again at the next poll
  std::vector<BidOrigin> origins;
  std::vector<PendingBid> pending;
};
LeagueBoardState ReadLeagueBoardState();
void WriteLeagueBoardState(const LeagueBoardState& state);

// An item with the bidders' addresses and phones blanked: what leaves for
// boards other than the seller's.
ItemRecord PublicPart(const ItemRecord& item);

// For each item now in the item file (its public part, in file order), the
// place in announced of the same item when it was last announced, or -1 for
// an item added since. An item follows an announced one when everything its
// seller gave is the same (the end day aside, which the sysop may bring
// forward) and its high bid is no lower.
std::vector<int> MatchAnnounced(const std::vector<AnnouncedItem>& announced, const std::vector<ItemRecord>& now);

// The board the caller holding item's high (or second) bid calls, by the
// origins of the item's remote bids: self when none of them holds it.
FtnAddress HighBidderBoard(const LeagueBoardState& s, LeagueItemId id, const ItemRecord& item, const FtnAddress& self);
FtnAddress SecondBidderBoard(const LeagueBoardState& s, LeagueItemId id, const ItemRecord& item, const FtnAddress& self);

// Whether item's high bid, by the origins of its remote bids, came from a
// caller of another board: for an item of this board, known by its identity.
bool HighBidFromAnotherBoard(const LeagueBoardState& s, const ItemRecord& item);

// The events of the league's packets, as bytes.
LeagueEvent ItemEvent(const AnnouncedItem& item);
struct BidOffer {
  LeagueItemId item = 0;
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
