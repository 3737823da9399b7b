#include "auction/league_board.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>

#include "auction/days.h"
#include "auction/history.h"
#include "auction/league_notices.h"
#include "auction/lock.h"
#include "auction/notices.h"
#include "auction/settings.h"
#include "league/signature.h"
#include "system/door_error.h"
#include "system/durable_file.h"
#include "system/files.h"
#include "system/services.h"

namespace lotmara {

namespace {

constexpr int kLocLeagueRead = 1411;
constexpr int kLocLeagueWrite = 1412;
// The most events in one packet: the rest go in the next.
constexpr std::size_t kEventsPerPacket = 1000;

enum class Outcome : std::uint8_t { kStood = 0, kRefused = 1, kOutbid = 2 };

// Bytes in and out, little-endian as the item record.
struct Writer {
  std::string out;
  void Int(std::int64_t v, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
  }
  template <std::size_t N>
  void Text(const FixedText<N>& t) { out.append(t.data(), N); }
  void Address(const FtnAddress& a) {
    Int(a.zone, 2), Int(a.net, 2), Int(a.node, 2), Int(a.point, 2);
  }
  void Id(const ItemIdentity& id) {
    Int(id.startDay, 4);
    Text(id.seller);
    Text(id.shortDescription);
  }
  void Item(const ItemRecord& item) {
    char bytes[kItemRecordSize];
    EncodeItem(item, bytes);
    out.append(bytes, kItemRecordSize);
  }
};

struct Reader {
  std::string_view in;
  std::size_t at = 0;
  bool ok = true;
  std::int64_t Int(int n, bool isSigned) {
    if (in.size() - at < static_cast<std::size_t>(n)) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    at += n;
    if (isSigned && n < 8 && (v >> (8 * n - 1)) & 1) v |= ~std::uint64_t{0} << (8 * n);
    return static_cast<std::int64_t>(v);
  }
  template <std::size_t N>
  void Text(FixedText<N>& t) {
    if (in.size() - at < N) {
      ok = false;
      return;
    }
    std::memcpy(t.data(), in.data() + at, N);
    at += N;
  }
  FtnAddress Address() {
    FtnAddress a;
    a.zone = static_cast<int>(Int(2, false));
    a.net = static_cast<int>(Int(2, false));
    a.node = static_cast<int>(Int(2, false));
    a.point = static_cast<int>(Int(2, false));
    return a;
  }
  ItemIdentity Id() {
    ItemIdentity id;
    id.startDay = static_cast<int32_t>(Int(4, true));
    Text(id.seller);
    Text(id.shortDescription);
    return id;
  }
  ItemRecord Record() {
    if (in.size() - at < static_cast<std::size_t>(kItemRecordSize)) {
      ok = false;
      return {};
    }
    ItemRecord item = DecodeItem(in.data() + at);
    at += kItemRecordSize;
    return item;
  }
  bool Done() const { return ok && at == in.size(); }
};

// Where each copy is in the state's list, so a league's worth of events is
// applied without a search per event: by home and league number, or, for a
// copy an older home sent, by home and identity. A removed copy keeps its
// place with no home (zone 0) and is left out when the state is written.
using CopyIndex = std::unordered_map<std::string, std::size_t>;

std::string NumberKey(const FtnAddress& home, LeagueItemId id) { return home.str() + "#" + std::to_string(id); }
std::string IdentityKey(const FtnAddress& home, const ItemRecord& item) {
  return home.str() + "|" + std::to_string(item.startDay) + "|" + item.seller.str() + item.shortDescription.str();
}
std::string CopyKey(const LeagueCopy& c) { return c.id != 0 ? NumberKey(c.home, c.id) : IdentityKey(c.home, c.item); }

CopyIndex IndexCopies(const LeagueBoardState& s) {
  CopyIndex index;
  for (std::size_t i = 0; i < s.copies.size(); ++i) index[CopyKey(s.copies[i])] = i;
  return index;
}

constexpr std::size_t kNoCopy = static_cast<std::size_t>(-1);

// The copy of home's item numbered id (or, for an older home's event, of its
// identity): a copy an older home sent takes the number once the upgraded
// home names it.
std::size_t FindCopy(LeagueBoardState& s, CopyIndex& index, const FtnAddress& home, LeagueItemId id,
                     const ItemRecord& item) {
  if (id != 0)
    if (auto it = index.find(NumberKey(home, id)); it != index.end()) return it->second;
  auto old = index.find(IdentityKey(home, item));
  if (old == index.end()) return kNoCopy;
  const std::size_t at = old->second;
  if (id != 0) {
    index.erase(old);
    s.copies[at].id = id;
    index[NumberKey(home, id)] = at;
  }
  return at;
}

bool SameId(const ItemIdentity& a, const ItemIdentity& b) {
  return a.startDay == b.startDay && a.seller == b.seller && a.shortDescription == b.shortDescription;
}

// Whether an origin or a pending bid is for the item numbered id, of identity
// of: by number, or by identity where either side has none.
bool ForItem(LeagueItemId mine, const ItemIdentity& myId, LeagueItemId id, const ItemIdentity& of) {
  return mine != 0 && id != 0 ? mine == id : SameId(myId, of);
}

// Everything the seller gave, which no bid changes; the end day aside, which
// the sysop may bring forward.
bool SameListing(const ItemRecord& a, const ItemRecord& b) {
  return a.startDay == b.startDay && a.seller == b.seller && a.shortDescription == b.shortDescription &&
         a.minimumBid == b.minimumBid && a.longDescription1 == b.longDescription1 &&
         a.longDescription2 == b.longDescription2 && a.longDescription3 == b.longDescription3;
}

bool Follows(const ItemRecord& before, const ItemRecord& now) {
  return SameListing(before, now) && now.highBid >= before.highBid;
}

std::string ReadStateFile(const char* name) {
  Fd fd = OpenFile(name, FileMode::kRead | FileMode::kNoFollow | FileMode::kNoBlock);
  if (!fd) {
    if (errno == ENOENT) return "";
    ThrowErrno(kLocLeagueRead, name);
  }
  std::string bytes;
  if (!ReadToEnd(fd.get(), bytes, std::string::npos)) ThrowErrno(kLocLeagueRead, name);
  return bytes;
}

// The state files' header: magic, version, flags, two zero bytes.
constexpr std::string_view kStateMagic{"LMLS\x02", 5};
constexpr std::size_t kStateHeaderSize = 8;
constexpr unsigned char kFlagAnnounceAll = 1;

std::string StateHeader(unsigned char flags) {
  std::string h(kStateMagic);
  h += static_cast<char>(flags);
  h.append(2, '\0');
  return h;
}

// The records of one state file, in the layout its header says (an older
// door's without one); a damaged tail (a record cut short) is not read.
template <typename Each>
unsigned char ReadRecords(const char* name, std::size_t oldSize, std::size_t size, Each each) {
  const std::string bytes = ReadStateFile(name);
  const bool current = bytes.size() >= kStateHeaderSize && std::string_view(bytes).starts_with(kStateMagic);
  const std::size_t first = current ? kStateHeaderSize : 0, step = current ? size : oldSize;
  for (std::size_t at = first; at + step <= bytes.size(); at += step) {
    Reader r{std::string_view(bytes).substr(at, step)};
    each(r, current);
  }
  return current ? static_cast<unsigned char>(bytes[kStateMagic.size()]) : 0;
}

constexpr std::size_t kIdSize = 4 + 50 + 60;
constexpr std::size_t kCopySizeOld = 8 + kItemRecordSize;
constexpr std::size_t kCopySize = 8 + 8 + kItemRecordSize + 8 + 8;
constexpr std::size_t kAnnouncedSize = 8 + kItemRecordSize + 8 + 8;
constexpr std::size_t kOriginSizeOld = kIdSize + 50 + 8;
constexpr std::size_t kOriginSize = 8 + kIdSize + 50 + 2 + 8;
constexpr std::size_t kPendingSizeOld = 8 + kIdSize + 50 + 2;
constexpr std::size_t kPendingSize = 8 + 8 + kIdSize + 50 + 2;
constexpr std::size_t kQueuedOutbidSize = 8 + kIdSize + 50 + 2 + 2 + 8;

// The payloads of the events other than a bid; the league number last, where
// an older door's payload ended.
LeagueEvent AnswerEvent(LeagueItemId id, const ItemRecord& item, const FixedText<50>& bidder, int16_t amount,
                        Outcome outcome) {
  Writer w;
  w.Item(PublicPart(item));
  w.Text(bidder);
  w.Int(amount, 2);
  w.Int(static_cast<int>(outcome), 1);
  w.Int(static_cast<std::int64_t>(id), 8);
  return {EventKind::kBidAnswer, w.out};
}

// The league number ending a payload, 0 where an older door's ended without.
LeagueItemId TrailingId(Reader& r) {
  if (r.ok && r.at == r.in.size()) return 0;
  return static_cast<LeagueItemId>(r.Int(8, false));
}

// How an item that left its home's item file ended, as one byte: 1 sold,
// 0 unsold, 2 removed by the sysop, 3 withdrawn by its seller (none: it has
// no place in the history). Any byte but 1 was once "not sold".
int EndByte(const std::optional<HistoryEnd>& how) {
  return !how ? 3 : *how == HistoryEnd::kSold ? 1 : *how == HistoryEnd::kRemoved ? 2 : 0;
}
std::optional<HistoryEnd> EndOfByte(std::int64_t b) {
  if (b == 0) return HistoryEnd::kUnsold;
  if (b == 1) return HistoryEnd::kSold;
  if (b == 2) return HistoryEnd::kRemoved;
  return std::nullopt;
}

LeagueEvent ClosedEvent(LeagueItemId id, const ItemRecord& item, const std::optional<HistoryEnd>& how,
                        const FtnAddress& winner, const FtnAddress& second) {
  Writer w;
  w.Item(PublicPart(item));
  w.Int(EndByte(how), 1);
  w.Address(winner);
  w.Address(second);
  w.Int(static_cast<std::int64_t>(id), 8);
  return {EventKind::kClosed, w.out};
}

// A member's item that ended at its home, as this board's history keeps it:
// with the home's name, its end day as the day it ended (a removal: the day
// it was heard of here), and a key of its own, the same when the packet is
// applied again after a crash: by the item's league number, so that two
// items alike in every field are two entries.
HistoryEntry LeagueHistoryEntry(const LeagueMember& home, LeagueItemId id, const ItemRecord& item, HistoryEnd how) {
  HistoryEntry entry;
  const int32_t today = TodayDayNumber();
  entry.endedDay = how == HistoryEnd::kRemoved ? today : std::min(item.endDay, today);
  entry.how = how;
  entry.item = item;
  entry.home = home.name;
  entry.key = home.address.str() + "/" +
              (id != 0 ? std::to_string(id) + "/" + HistoryEndName(how) : HistoryKey(item, how));
  return entry;
}

// The origin of the bid bidder holds with amount on the item numbered id;
// an older door's origins, which kept no bid, by name alone.
const BidOrigin* OriginOf(const LeagueBoardState& s, LeagueItemId id, const ItemRecord& item, const FixedText<50>& bidder,
                          int16_t amount) {
  const BidOrigin* found = nullptr;
  for (const BidOrigin& o : s.origins)
    if (o.bidder == bidder && (o.item == 0 || o.amount == amount) &&
        (o.item != 0 && id != 0 ? o.item == id : o.id.Matches(item)))
      found = &o;
  return found;
}

std::vector<BidOrigin> ReadOrigins() {
  std::vector<BidOrigin> origins;
  ReadRecords(kOriginsFileName, kOriginSizeOld, kOriginSize, [&](Reader& r, bool current) {
    BidOrigin o;
    if (current) o.item = static_cast<LeagueItemId>(r.Int(8, false));
    o.id = r.Id();
    r.Text(o.bidder);
    if (current) o.amount = static_cast<int16_t>(r.Int(2, true));
    o.board = r.Address();
    origins.push_back(o);
  });
  return origins;
}

void WriteOutbidQueue(const std::vector<QueuedOutbid>& queue) {
  if (queue.empty()) {
    if (!RemoveName(kOutbidQueueFileName) && errno != ENOENT) ThrowErrno(kLocLeagueWrite, kOutbidQueueFileName);
    return;
  }
  Writer w{StateHeader(0)};
  for (const QueuedOutbid& q : queue)
    w.Address(q.board), w.Id(q.id), w.Text(q.bidder), w.Int(q.amount, 2), w.Int(q.by, 2),
        w.Int(static_cast<std::int64_t>(q.sentAs), 8);
  ReplaceFile(kOutbidQueueFileName, w.out, kLocLeagueWrite);
}

// The item of this board, of those in file order with their league numbers,
// that shows q's bidder displaced by a bid of at least q's: -1 when none
// does (the bid was never written, or the item has left).
int DisplacedOn(const QueuedOutbid& q, const std::vector<ItemRecord>& own) {
  for (std::size_t i = 0; i < own.size(); ++i)
    if (q.id.Matches(own[i]) && own[i].highBid >= q.by && !(own[i].highBidder == q.bidder && own[i].highBid == q.amount))
      return static_cast<int>(i);
  return -1;
}

// Sends the outbid answers queued by bids made here since the last poll, one
// packet per board: those already sent (the peer's next number is past the
// one chosen) go from the queue, the others are checked against the item
// file, given their packet's number in the queue, then sent. The caller
// holds the exclusive lock.
void SendQueuedOutbids(LeagueExchange& exchange, const std::vector<ItemRecord>& own,
                       const std::vector<LeagueItemId>& ids) {
  std::vector<QueuedOutbid> queue = ReadOutbidQueue();
  if (queue.empty()) return;
  std::map<std::string, std::pair<FtnAddress, std::vector<LeagueEvent>>> byBoard;
  std::vector<QueuedOutbid> toSend;
  for (QueuedOutbid& q : queue) {
    if (exchange.config().Member(q.board) == nullptr) continue;  // the board left the league
    if (q.sentAs != 0 && exchange.NumbersWith(q.board).next > q.sentAs) continue;
    const int i = DisplacedOn(q, own);
    if (i < 0) continue;
    byBoard.try_emplace(q.board.str(), q.board, std::vector<LeagueEvent>{})
        .first->second.second.push_back(AnswerEvent(ids[i], own[i], q.bidder, q.amount, Outcome::kOutbid));
    q.sentAs = exchange.NumbersWith(q.board).next;
    toSend.push_back(q);
  }
  if (!toSend.empty()) WriteOutbidQueue(toSend);
  for (const auto& [key, to] : byBoard) exchange.Send(to.first, to.second);
  WriteOutbidQueue({});
}

// What one poll holds while it applies its packets: this board's items in
// file order with their league numbers, the notices it leaves, the history
// it adds.
struct Poll {
  LeagueExchange& exchange;
  LeagueBoardState& s;
  CopyIndex index;
  std::unordered_map<LeagueItemId, int> numbers;  // league number: item number
  HistoryBatch history;
  LeagueNotices notices;

  void Leave(const LeagueMember& from, NoticeKind kind, const FixedText<50>& who, const ItemRecord& item,
             const std::string& detail = "") {
    notices.Add(from.address.str(), exchange.Applying(), kind, who.Trimmed(), item, detail);
  }
};

void ApplyItem(Poll& p, const LeagueMember& from, const LeagueEvent& e) {
  Reader r{e.payload};
  LeagueCopy copy{from.address, 0, r.Record(), {}, {}};
  if (r.ok && r.at < r.in.size()) {
    copy.id = static_cast<LeagueItemId>(r.Int(8, false));
    copy.highBoard = r.Address();
    copy.secondBoard = r.Address();
  }
  if (!r.Done()) return;
  if (const std::size_t at = FindCopy(p.s, p.index, from.address, copy.id, copy.item); at != kNoCopy) {
    copy.id = p.s.copies[at].id;
    p.s.copies[at] = copy;
  } else {
    p.index[CopyKey(copy)] = p.s.copies.size();
    p.s.copies.push_back(copy);
  }
}

// Tells the caller whose high bid on item a remote bid displaced: on their
// own board, or here when they call this one.
void TellDisplaced(Poll& p, const LeagueMember& from, LeagueItemId id, const ItemRecord& now, const FixedText<50>& who,
                   int16_t amount, const FtnAddress& board) {
  const FtnAddress self = p.exchange.config().address;
  if (board != self)
    p.exchange.Send(board, {AnswerEvent(id, now, who, amount, Outcome::kOutbid)});
  else if (Settings().bidderNotices)
    p.Leave(from, NoticeKind::kOutbid, who, now);
}

// The high bid moves to second place and bid takes it.
void Raise(ItemRecord& now, const BidOffer& bid) {
  now.secondBid = now.highBid;
  now.secondBidder = now.highBidder;
  now.secondBidderAddress = now.highBidderAddress;
  now.secondBidderCityStateZip = now.highBidderCityStateZip;
  now.secondBidderPhone = now.highBidderPhone;
  now.highBid = bid.amount;
  now.highBidder = bid.bidder;
  now.highBidderAddress = bid.address;
  now.highBidderCityStateZip = bid.cityStateZip;
  now.highBidderPhone = bid.phone;
}

// Whether now holds bid already, its bidder's address and phone with it.
bool Holds(const ItemRecord& now, const BidOffer& bid) {
  return now.highBidder == bid.bidder && now.highBid == bid.amount && now.highBidderAddress == bid.address &&
         now.highBidderCityStateZip == bid.cityStateZip && now.highBidderPhone == bid.phone;
}

// The bidder's board, kept until the item ends.
void RecordOrigin(LeagueBoardState& s, const BidOffer& bid, const FtnAddress& board) {
  std::erase_if(s.origins, [&](const BidOrigin& o) {
    return ForItem(o.item, o.id, bid.item, bid.id) && o.bidder == bid.bidder && o.board == board;
  });
  s.origins.push_back({bid.item, bid.id, bid.bidder, bid.amount, board});
}

// A bid the item holds already: applied before a crash and now again. When
// no origin says so, what the first time did was not recorded: the notice
// to a caller here it displaced is left again (once: it has the same key);
// a caller elsewhere was sent theirs already. It stood either way.
void BidHeldAlready(Poll& p, const LeagueMember& from, const BidOffer& bid, const ItemRecord& now) {
  const FtnAddress self = p.exchange.config().address;
  const BidOrigin* o = OriginOf(p.s, bid.item, now, bid.bidder, bid.amount);
  if (o == nullptr || !(o->board == from.address)) {
    if (now.secondBidder.Trimmed() != "NONE" && SecondBidderBoard(p.s, bid.item, now, self) == self &&
        Settings().bidderNotices)
      p.Leave(from, NoticeKind::kOutbid, now.secondBidder, now);
    RecordOrigin(p.s, bid, from.address);
  }
  p.exchange.Send(from.address, {AnswerEvent(bid.item, now, bid.bidder, bid.amount, Outcome::kStood)});
}

// Applies a remote bid under the rules of a bid made here, by the item's
// league number (an older door's bid: by its identity), and answers it.
void ApplyBid(Poll& p, const LeagueMember& from, const LeagueEvent& e) {
  const auto bid = BidOfEvent(e);
  if (!bid) return;
  const FtnAddress self = p.exchange.config().address;
  int n = 1;
  bool known = true;
  if (bid->item != 0) {
    const auto it = p.numbers.find(bid->item);
    known = it != p.numbers.end();
    if (known) n = it->second;
  }
  ItemRecord displaced;
  FtnAddress displacedBoard = self;
  bool again = false;
  const ItemUpdate update = !known ? ItemUpdate{} : UpdateItem(n, bid->id, [&](ItemRecord& now) {
    again = Holds(now, *bid);
    if (again || bid->amount < now.minimumBid || bid->amount < now.highBid || now.endDay <= TodayDayNumber())
      return false;
    displaced = now;
    displacedBoard = HighBidderBoard(p.s, bid->item, now, self);
    Raise(now, *bid);
    return true;
  });
  const ItemRecord& now = update.item;
  if (update.result == UpdateResult::kRefused && again) return BidHeldAlready(p, from, *bid, now);
  if (update.result != UpdateResult::kWritten) {
    ItemRecord shown = now;  // blank when gone
    if (update.result == UpdateResult::kGone) {
      shown.startDay = bid->id.startDay;
      shown.seller = bid->id.seller;
      shown.shortDescription = bid->id.shortDescription;
    }
    p.exchange.Send(from.address, {AnswerEvent(bid->item, shown, bid->bidder, bid->amount, Outcome::kRefused)});
    return;
  }
  RecordOrigin(p.s, *bid, from.address);
  p.exchange.Send(from.address, {AnswerEvent(bid->item, now, bid->bidder, bid->amount, Outcome::kStood)});
  // The same name on another board is another caller.
  if (displaced.highBidder.Trimmed() != "NONE" && !(displaced.highBidder == now.highBidder && displacedBoard == from.address))
    TellDisplaced(p, from, bid->item, now, displaced.highBidder, displaced.highBid, displacedBoard);
}

void ApplyAnswer(Poll& p, const LeagueMember& from, const LeagueEvent& e) {
  Reader r{e.payload};
  const ItemRecord item = r.Record();
  FixedText<50> bidder;
  r.Text(bidder);
  const auto amount = static_cast<int16_t>(r.Int(2, true));
  const auto outcome = static_cast<Outcome>(r.Int(1, false));
  const LeagueItemId id = TrailingId(r);
  if (!r.Done() || static_cast<int>(outcome) > 2) return;
  const ItemIdentity identity = ItemIdentity::Of(item);
  // An outbid bid answers the bidder's bids up to it: a higher one sent since
  // has an answer of its own coming.
  const std::size_t answered = std::erase_if(p.s.pending, [&](const PendingBid& b) {
    return b.home == from.address && ForItem(b.item, b.id, id, identity) && b.bidder == bidder &&
           (outcome == Outcome::kOutbid ? b.amount <= amount : b.amount == amount);
  });
  // A bid is answered once: an answer sent again (its home applied the bid
  // again after a crash) finds it answered.
  if (outcome == Outcome::kStood) {
    if (answered > 0) p.Leave(from, NoticeKind::kStood, bidder, item, "Home board: " + from.name);
  } else if (outcome == Outcome::kRefused) {
    if (answered > 0)
      p.Leave(from, NoticeKind::kOutbid, bidder, item, "Your bid of $" + std::to_string(amount) + " was refused by " + from.name);
  } else {
    p.Leave(from, NoticeKind::kOutbid, bidder, item, "Home board: " + from.name);
  }
}

void ApplyClosed(Poll& p, const LeagueMember& from, const LeagueEvent& e) {
  const FtnAddress self = p.exchange.config().address;
  Reader r{e.payload};
  const ItemRecord item = r.Record();
  const std::optional<HistoryEnd> how = EndOfByte(r.Int(1, false));
  const bool sold = how == HistoryEnd::kSold;
  const FtnAddress winner = r.Address(), second = r.Address();
  const LeagueItemId id = TrailingId(r);
  if (!r.Done()) return;
  const ItemIdentity identity = ItemIdentity::Of(item);
  if (how) p.history.Add(LeagueHistoryEntry(from, id, item, *how));
  // The winner is told where the copy was held: an ending sent again (its
  // home was killed before it recorded the sending) finds it gone.
  const std::size_t at = FindCopy(p.s, p.index, from.address, id, item);
  if (at != kNoCopy) {
    p.index.erase(CopyKey(p.s.copies[at]));
    p.s.copies[at].home = FtnAddress{};
  }
  std::erase_if(p.s.pending,
                [&](const PendingBid& b) { return b.home == from.address && ForItem(b.item, b.id, id, identity); });
  if (at == kNoCopy || !sold) return;
  if (winner == self) p.Leave(from, NoticeKind::kWon, item.highBidder, item, "Home board: " + from.name);
  if (second == self && item.secondBidder.Trimmed() != "NONE" &&
      !(item.secondBidder == item.highBidder && winner == second))
    p.Leave(from, NoticeKind::kOutbid, item.secondBidder, item, "Home board: " + from.name);
}

// Applies one event from member under the exclusive lock; answers go out
// through the exchange, notices and the ends of members' items wait for the
// poll to commit them with the state.
void ApplyEvent(Poll& p, const LeagueMember& from, const LeagueEvent& e) {
  switch (e.kind) {
    case EventKind::kItem: return ApplyItem(p, from, e);
    case EventKind::kBid: return ApplyBid(p, from, e);
    case EventKind::kBidAnswer: return ApplyAnswer(p, from, e);
    case EventKind::kClosed: return ApplyClosed(p, from, e);
  }
}

// This board's items now, in file order, public parts only.
std::vector<ItemRecord> OwnItems() {
  std::vector<ItemRecord> now;
  OpenItemFile();
  const int count = CountItems();
  std::vector<char> block;
  for (int first = 1; first <= count; first += 256) {
    const int got = ReadItemBlock(first, 256, block);
    for (int i = 0; i < got; ++i) now.push_back(PublicPart(DecodeItem(block.data() + i * kItemRecordSize)));
  }
  return now;
}

// The league numbers of this board's items now: each as last announced, a
// new one drawn for an item added since. An item an older door announced
// without a number takes one now, and everything is announced again, so
// that the members' copies take the numbers.
std::vector<LeagueItemId> NumberOwnItems(LeagueBoardState& s, const std::vector<ItemRecord>& now) {
  const std::vector<int> was = MatchAnnounced(s.announced, now);
  std::vector<LeagueItemId> ids(now.size());
  for (std::size_t i = 0; i < now.size(); ++i) {
    ids[i] = was[i] >= 0 ? s.announced[was[i]].id : 0;
    if (ids[i] != 0) continue;
    while (ids[i] == 0) ids[i] = RandomBits();
    if (was[i] >= 0) {
      s.announced[was[i]].id = ids[i];
      s.announceAll = true;
    }
  }
  return ids;
}

// Announces this board's items that changed since last sent (their bidders'
// boards included), and the end of those that left the item file; the
// caller holds the exclusive lock. ids are the items' league numbers, in
// file order, as the poll found them.
void Announce(LeagueExchange& exchange, LeagueBoardState& s, const std::vector<LeagueItemId>& ids,
              LeaguePollReport& report) {
  const FtnAddress self = exchange.config().address;
  const std::vector<ItemRecord> items = OwnItems();
  std::vector<AnnouncedItem> now;
  for (std::size_t i = 0; i < items.size(); ++i) {
    AnnouncedItem a{i < ids.size() ? ids[i] : 0, items[i], {}, {}};
    while (a.id == 0) a.id = RandomBits();
    a.highBoard = HighBidderBoard(s, a.id, a.item, self);
    a.secondBoard = SecondBidderBoard(s, a.id, a.item, self);
    now.push_back(a);
  }
  std::vector<LeagueEvent> events;
  std::unordered_map<LeagueItemId, const AnnouncedItem*> before, after;
  for (const AnnouncedItem& a : s.announced) before[a.id] = &a;
  for (const AnnouncedItem& a : now) after[a.id] = &a;
  for (const AnnouncedItem& a : now) {
    auto was = before.find(a.id);
    if (!s.announceAll && was != before.end() && was->second->item == a.item && was->second->highBoard == a.highBoard &&
        was->second->secondBoard == a.secondBoard)
      continue;
    events.push_back(ItemEvent(a));
    ++report.announced;
  }
  std::optional<std::vector<HistoryEntry>> history;
  std::vector<bool> used;
  for (const AnnouncedItem& last : s.announced) {
    if (after.count(last.id)) continue;
    // How it ended, and its last state, as the history has it: sold when it
    // closed with a bid, not when the sysop removed it. Of two items alike,
    // each takes an entry of its own.
    if (!history) {
      history = ReadHistory();
      used.assign(history->size(), false);
    }
    ItemRecord gone = last.item;
    std::optional<HistoryEnd> how;  // not in the history: its seller withdrew it
    for (std::size_t h = history->size(); h-- > 0;) {
      const HistoryEntry& entry = (*history)[h];
      if (used[h] || !entry.home.empty() || !Follows(last.item, entry.item)) continue;
      used[h] = true;
      gone = PublicPart(entry.item);
      how = entry.how;
      break;
    }
    events.push_back(ClosedEvent(last.id, gone, how, HighBidderBoard(s, last.id, gone, self),
                                 SecondBidderBoard(s, last.id, gone, self)));
    ++report.ended;
    const ItemIdentity identity = ItemIdentity::Of(last.item);
    std::erase_if(s.origins, [&](const BidOrigin& o) {
      return o.item != 0 ? o.item == last.id
                         : SameId(o.id, identity) && std::none_of(now.begin(), now.end(), [&](const AnnouncedItem& a) {
                             return identity.Matches(a.item);
                           });
    });
  }
  for (std::size_t at = 0; at < events.size(); at += kEventsPerPacket) {
    const std::vector<LeagueEvent> part(events.begin() + at,
                                        events.begin() + std::min(events.size(), at + kEventsPerPacket));
    exchange.SendToAll(part);
  }
  s.announced = std::move(now);
  s.announceAll = false;
}

}  // namespace

ItemRecord PublicPart(const ItemRecord& item) {
  ItemRecord p = item;
  p.highBidderAddress = "";
  p.highBidderCityStateZip = "";
  p.highBidderPhone = "";
  p.secondBidderAddress = "";
  p.secondBidderCityStateZip = "";
  p.secondBidderPhone = "";
  return p;
}

std::vector<int> MatchAnnounced(const std::vector<AnnouncedItem>& announced, const std::vector<ItemRecord>& now) {
  // The item file keeps its records in order and adds at its end: walking
  // both in order, an announced item the next one now does not follow has
  // left. Of two announced items alike in their listing, the one now standing
  // is the one it equals, when it equals only the second.
  std::vector<int> was(now.size(), -1);
  std::size_t j = 0;
  for (std::size_t i = 0; i < announced.size() && j < now.size(); ++i) {
    if (!Follows(announced[i].item, now[j])) continue;
    if (i + 1 < announced.size() && Follows(announced[i + 1].item, now[j]) && !(announced[i].item == now[j]) &&
        announced[i + 1].item == now[j])
      continue;
    was[j++] = static_cast<int>(i);
  }
  return was;
}

FtnAddress HighBidderBoard(const LeagueBoardState& s, LeagueItemId id, const ItemRecord& item, const FtnAddress& self) {
  if (item.highBidder.Trimmed() == "NONE") return self;
  const BidOrigin* o = OriginOf(s, id, item, item.highBidder, item.highBid);
  return o ? o->board : self;
}

FtnAddress SecondBidderBoard(const LeagueBoardState& s, LeagueItemId id, const ItemRecord& item, const FtnAddress& self) {
  if (item.secondBidder.Trimmed() == "NONE") return self;
  const BidOrigin* o = OriginOf(s, id, item, item.secondBidder, item.secondBid);
  return o ? o->board : self;
}

bool HighBidFromAnotherBoard(const LeagueBoardState& s, const ItemRecord& item) {
  const FtnAddress here{};  // no board's address: whatever an origin names is another
  return !(HighBidderBoard(s, 0, item, here) == here);
}

LeagueEvent ItemEvent(const AnnouncedItem& item) {
  Writer w;
  w.Item(PublicPart(item.item));
  w.Int(static_cast<std::int64_t>(item.id), 8);
  w.Address(item.highBoard);
  w.Address(item.secondBoard);
  return {EventKind::kItem, w.out};
}

LeagueEvent BidEvent(const BidOffer& bid) {
  Writer w;
  w.Id(bid.id);
  w.Text(bid.bidder);
  w.Int(bid.amount, 2);
  w.Text(bid.address);
  w.Text(bid.cityStateZip);
  w.Text(bid.phone);
  w.Int(static_cast<std::int64_t>(bid.item), 8);
  return {EventKind::kBid, w.out};
}

std::optional<BidOffer> BidOfEvent(const LeagueEvent& event) {
  if (event.kind != EventKind::kBid) return std::nullopt;
  Reader r{event.payload};
  BidOffer b;
  b.id = r.Id();
  r.Text(b.bidder);
  b.amount = static_cast<int16_t>(r.Int(2, true));
  r.Text(b.address);
  r.Text(b.cityStateZip);
  r.Text(b.phone);
  b.item = TrailingId(r);
  if (!r.Done()) return std::nullopt;
  return b;
}

std::vector<QueuedOutbid> ReadOutbidQueue() {
  AuctionLock lock(LockMode::kShared);
  std::vector<QueuedOutbid> queue;
  ReadRecords(kOutbidQueueFileName, kQueuedOutbidSize, kQueuedOutbidSize, [&](Reader& r, bool) {
    QueuedOutbid q;
    q.board = r.Address();
    q.id = r.Id();
    r.Text(q.bidder);
    q.amount = static_cast<int16_t>(r.Int(2, true));
    q.by = static_cast<int16_t>(r.Int(2, true));
    q.sentAs = static_cast<std::uint64_t>(r.Int(8, false));
    queue.push_back(q);
  });
  return queue;
}

bool QueueOutbidIfRemote(const ItemRecord& before, int16_t by) {
  if (before.highBidder.Trimmed() == "NONE") return false;
  LeagueBoardState s;
  s.origins = ReadOrigins();
  const FtnAddress here{};
  const FtnAddress board = HighBidderBoard(s, 0, before, here);
  if (board == here) return false;
  std::vector<QueuedOutbid> queue = ReadOutbidQueue();
  queue.push_back({board, ItemIdentity::Of(before), before.highBidder, before.highBid, by, 0});
  WriteOutbidQueue(queue);
  return true;
}

LeagueBoardState ReadLeagueBoardState() {
  AuctionLock lock(LockMode::kShared);
  LeagueBoardState s;
  auto id = [](Reader& r) { return static_cast<LeagueItemId>(r.Int(8, false)); };
  ReadRecords(kCopiesFileName, kCopySizeOld, kCopySize, [&](Reader& r, bool current) {
    LeagueCopy c;
    c.home = r.Address();
    if (current) c.id = id(r);
    c.item = r.Record();
    if (current) c.highBoard = r.Address(), c.secondBoard = r.Address();
    s.copies.push_back(c);
  });
  const unsigned char flags = ReadRecords(kAnnouncedFileName, kItemRecordSize, kAnnouncedSize, [&](Reader& r, bool current) {
    AnnouncedItem a;
    if (current) a.id = id(r);
    a.item = r.Record();
    if (current) a.highBoard = r.Address(), a.secondBoard = r.Address();
    s.announced.push_back(a);
  });
  s.announceAll = (flags & kFlagAnnounceAll) != 0;
  s.origins = ReadOrigins();
  ReadRecords(kPendingFileName, kPendingSizeOld, kPendingSize, [&](Reader& r, bool current) {
    PendingBid p;
    p.home = r.Address();
    if (current) p.item = id(r);
    p.id = r.Id();
    r.Text(p.bidder);
    p.amount = static_cast<int16_t>(r.Int(2, true));
    s.pending.push_back(p);
  });
  return s;
}

void WriteLeagueBoardState(const LeagueBoardState& s) {
  AuctionLock lock(LockMode::kExclusive);
  Writer copies{StateHeader(0)}, announced{StateHeader(s.announceAll ? kFlagAnnounceAll : 0)}, origins{StateHeader(0)},
      pending{StateHeader(0)};
  auto id = [](Writer& w, LeagueItemId v) { w.Int(static_cast<std::int64_t>(v), 8); };
  for (const LeagueCopy& c : s.copies)
    if (c.home.zone != 0)
      copies.Address(c.home), id(copies, c.id), copies.Item(c.item), copies.Address(c.highBoard),
          copies.Address(c.secondBoard);
  for (const AnnouncedItem& a : s.announced)
    id(announced, a.id), announced.Item(a.item), announced.Address(a.highBoard), announced.Address(a.secondBoard);
  for (const BidOrigin& o : s.origins)
    id(origins, o.item), origins.Id(o.id), origins.Text(o.bidder), origins.Int(o.amount, 2), origins.Address(o.board);
  for (const PendingBid& p : s.pending)
    pending.Address(p.home), id(pending, p.item), pending.Id(p.id), pending.Text(p.bidder), pending.Int(p.amount, 2);
  ReplaceFile(kCopiesFileName, copies.out, kLocLeagueWrite);
  ReplaceFile(kAnnouncedFileName, announced.out, kLocLeagueWrite);
  ReplaceFile(kOriginsFileName, origins.out, kLocLeagueWrite);
  ReplaceFile(kPendingFileName, pending.out, kLocLeagueWrite);
}

LeaguePollReport PollLeague(LeagueExchange& exchange) {
  LeaguePollReport report;
  AuctionLock lock(LockMode::kExclusive);
  LeagueBoardState s = ReadLeagueBoardState();
  // The copies of a board that left the league go with it.
  const bool left = std::erase_if(s.copies, [&](const LeagueCopy& c) { return exchange.config().Member(c.home) == nullptr; }) +
                        std::erase_if(s.pending, [&](const PendingBid& p) { return exchange.config().Member(p.home) == nullptr; }) >
                    0;
  Poll poll{exchange, s, IndexCopies(s), {}, {}, {}};
  const std::vector<ItemRecord> own = OwnItems();
  const std::vector<LeagueItemId> ids = NumberOwnItems(s, own);
  // Before this poll's bids change the items: the queue's bids were made here.
  SendQueuedOutbids(exchange, own, ids);
  for (std::size_t i = 0; i < ids.size(); ++i) poll.numbers[ids[i]] = static_cast<int>(i) + 1;
  poll.notices.Load();
  // The notices first: the state they leave behind no longer causes them.
  report.exchange = exchange.Receive([&](const LeagueMember& from, const LeagueEvent& e) { ApplyEvent(poll, from, e); },
                                     [&] {
                                       poll.notices.Write();
                                       poll.history.Commit();
                                       WriteLeagueBoardState(s);
                                     });
  poll.notices.Finish();
  Announce(exchange, s, ids, report);
  // A poll that found nothing new writes nothing: every caller's start-up polls.
  if (left || report.announced > 0 || report.ended > 0) WriteLeagueBoardState(s);
  return report;
}

bool SendRemoteBid(LeagueExchange& exchange, const LeagueCopy& copy, const BidOffer& bid) {
  AuctionLock lock(LockMode::kExclusive);
  LeagueBoardState s = ReadLeagueBoardState();
  const ItemIdentity id = ItemIdentity::Of(copy.item);
  if (std::none_of(s.copies.begin(), s.copies.end(), [&](const LeagueCopy& c) {
        return c.home == copy.home && (c.id != 0 || copy.id != 0 ? c.id == copy.id : id.Matches(c.item));
      }))
    return false;
  BidOffer offer = bid;
  offer.id = id;
  offer.item = copy.id;
  exchange.Send(copy.home, {BidEvent(offer)});
  s.pending.push_back({copy.home, copy.id, id, bid.bidder, bid.amount});
  WriteLeagueBoardState(s);
  return true;
}

void ForgetCopiesOf(const FtnAddress& home) {
  AuctionLock lock(LockMode::kExclusive);
  LeagueBoardState s = ReadLeagueBoardState();
  std::erase_if(s.copies, [&](const LeagueCopy& c) { return c.home == home; });
  WriteLeagueBoardState(s);
}

// The items keep their league numbers: the members know them by those.
void AnnounceEverythingAgain() {
  AuctionLock lock(LockMode::kExclusive);
  LeagueBoardState s = ReadLeagueBoardState();
  s.announceAll = true;
  WriteLeagueBoardState(s);
}

std::optional<LeagueExchange> OpenLeague() {
  auto setup = LoadLeague(".");
  if (!setup) return std::nullopt;
  return LeagueExchange(setup->config, setup->key, kLeagueDirName);
}

}  // namespace lotmara
