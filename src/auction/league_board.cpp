#include "auction/league_board.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "auction/days.h"
#include "auction/history.h"
#include "auction/lock.h"
#include "auction/notices.h"
#include "auction/settings.h"
#include "league/signature.h"
#include "system/door_error.h"
#include "system/durable_file.h"
#include "system/files.h"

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

// The text that names an item among all the league's: its home and identity.
std::string KeyOf(const FtnAddress& home, const ItemRecord& item) {
  return home.str() + "|" + std::to_string(item.startDay) + "|" + item.seller.str() + item.shortDescription.str();
}

// Where each copy is in the state's list, so a league's worth of events is
// applied without a search per event. A removed copy keeps its place with no
// home (zone 0) and is left out when the state is written.
using CopyIndex = std::unordered_map<std::string, std::size_t>;

CopyIndex IndexCopies(const LeagueBoardState& s) {
  CopyIndex index;
  for (std::size_t i = 0; i < s.copies.size(); ++i) index[KeyOf(s.copies[i].home, s.copies[i].item)] = i;
  return index;
}

bool SameId(const ItemIdentity& a, const ItemIdentity& b) {
  return a.startDay == b.startDay && a.seller == b.seller && a.shortDescription == b.shortDescription;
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

// The records of one state file; a damaged tail (a record cut short) is not read.
template <typename Each>
void ReadRecords(const char* name, std::size_t size, Each each) {
  const std::string bytes = ReadStateFile(name);
  for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
    Reader r{std::string_view(bytes).substr(at, size)};
    each(r);
  }
}

constexpr std::size_t kIdSize = 4 + 50 + 60;
constexpr std::size_t kCopySize = 8 + kItemRecordSize;
constexpr std::size_t kOriginSize = kIdSize + 50 + 8;
constexpr std::size_t kPendingSize = 8 + kIdSize + 50 + 2;

// The payloads of the events other than a bid.
LeagueEvent AnswerEvent(const ItemRecord& item, const FixedText<50>& bidder, int16_t amount, Outcome outcome) {
  Writer w;
  w.Item(PublicPart(item));
  w.Text(bidder);
  w.Int(amount, 2);
  w.Int(static_cast<int>(outcome), 1);
  return {EventKind::kBidAnswer, w.out};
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

LeagueEvent ClosedEvent(const ItemRecord& item, const std::optional<HistoryEnd>& how, const FtnAddress& winner,
                        const FtnAddress& second) {
  Writer w;
  w.Item(PublicPart(item));
  w.Int(EndByte(how), 1);
  w.Address(winner);
  w.Address(second);
  return {EventKind::kClosed, w.out};
}

// A member's item that ended at its home, as this board's history keeps it:
// with the home's name, its end day as the day it ended (a removal: the day
// it was heard of here), and a key of its own, the same when the packet is
// applied again after a crash.
HistoryEntry LeagueHistoryEntry(const LeagueMember& home, const ItemRecord& item, HistoryEnd how) {
  HistoryEntry entry;
  const int32_t today = TodayDayNumber();
  entry.endedDay = how == HistoryEnd::kRemoved ? today : std::min(item.endDay, today);
  entry.how = how;
  entry.item = item;
  entry.home = home.name;
  entry.key = home.address.str() + "/" + HistoryKey(item, how);
  return entry;
}

const BidOrigin* OriginOf(const LeagueBoardState& s, const ItemIdentity& id, const FixedText<50>& bidder) {
  for (const BidOrigin& o : s.origins)
    if (SameId(o.id, id) && o.bidder == bidder) return &o;
  return nullptr;
}

void Leave(NoticeKind kind, const FixedText<50>& who, const ItemRecord& item, const std::string& detail = "") {
  WriteNotice(kind, who.Trimmed(), item, detail);
}

// Applies one event from member under the exclusive lock; answers go out
// through exchange, and the ends of members' items into history, which the
// poll commits with the state.
void ApplyEvent(LeagueExchange& exchange, LeagueBoardState& s, CopyIndex& index, HistoryBatch& history,
                const LeagueMember& from, const LeagueEvent& e) {
  const FtnAddress self = exchange.config().address;
  switch (e.kind) {
    case EventKind::kItem: {
      Reader r{e.payload};
      const ItemRecord item = r.Record();
      if (!r.Done()) return;
      const std::string key = KeyOf(from.address, item);
      if (auto it = index.find(key); it != index.end()) {
        s.copies[it->second].item = item;
      } else {
        index[key] = s.copies.size();
        s.copies.push_back({from.address, item});
      }
      return;
    }
    case EventKind::kBid: {
      const auto bid = BidOfEvent(e);
      if (!bid) return;
      int n = 1;
      ItemRecord displaced;
      bool again = false;
      const ItemUpdate update = UpdateItem(n, bid->id, [&](ItemRecord& now) {
        // A bid applied before a crash, applied again, changes nothing.
        again = now.highBidder == bid->bidder && now.highBid == bid->amount;
        if (again) return false;
        // The rules of a bid made here.
        if (bid->amount < now.minimumBid || bid->amount < now.highBid || now.endDay <= TodayDayNumber()) return false;
        displaced = now;
        now.secondBid = now.highBid;
        now.secondBidder = now.highBidder;
        now.secondBidderAddress = now.highBidderAddress;
        now.secondBidderCityStateZip = now.highBidderCityStateZip;
        now.secondBidderPhone = now.highBidderPhone;
        now.highBid = bid->amount;
        now.highBidder = bid->bidder;
        now.highBidderAddress = bid->address;
        now.highBidderCityStateZip = bid->cityStateZip;
        now.highBidderPhone = bid->phone;
        return true;
      });
      const UpdateResult result = update.result;
      if (result == UpdateResult::kRefused && again) {
        exchange.Send(from.address, {AnswerEvent(update.item, bid->bidder, bid->amount, Outcome::kStood)});
        return;
      }
      if (result != UpdateResult::kWritten) {
        ItemRecord shown = update.item;  // blank when gone
        if (result == UpdateResult::kGone) {
          shown.startDay = bid->id.startDay;
          shown.seller = bid->id.seller;
          shown.shortDescription = bid->id.shortDescription;
        }
        exchange.Send(from.address, {AnswerEvent(shown, bid->bidder, bid->amount, Outcome::kRefused)});
        return;
      }
      const ItemRecord& now = update.item;
      // The bidder's board, kept until the item ends.
      s.origins.erase(std::remove_if(s.origins.begin(), s.origins.end(),
                                     [&](const BidOrigin& o) { return SameId(o.id, bid->id) && o.bidder == bid->bidder; }),
                      s.origins.end());
      s.origins.push_back({bid->id, bid->bidder, from.address});
      exchange.Send(from.address, {AnswerEvent(now, bid->bidder, bid->amount, Outcome::kStood)});
      if (displaced.highBidder.Trimmed() != "NONE" && displaced.highBidder != now.highBidder) {
        if (const BidOrigin* o = OriginOf(s, bid->id, displaced.highBidder))
          exchange.Send(o->board, {AnswerEvent(now, displaced.highBidder, displaced.highBid, Outcome::kOutbid)});
        else if (Settings().bidderNotices)
          Leave(NoticeKind::kOutbid, displaced.highBidder, now);
      }
      return;
    }
    case EventKind::kBidAnswer: {
      Reader r{e.payload};
      const ItemRecord item = r.Record();
      FixedText<50> bidder;
      r.Text(bidder);
      const auto amount = static_cast<int16_t>(r.Int(2, true));
      const auto outcome = static_cast<Outcome>(r.Int(1, false));
      if (!r.Done() || static_cast<int>(outcome) > 2) return;
      const ItemIdentity id = ItemIdentity::Of(item);
      s.pending.erase(std::remove_if(s.pending.begin(), s.pending.end(),
                                     [&](const PendingBid& p) {
                                       return p.home == from.address && SameId(p.id, id) && p.bidder == bidder &&
                                              (outcome == Outcome::kOutbid || p.amount == amount);
                                     }),
                      s.pending.end());
      if (outcome == Outcome::kStood)
        Leave(NoticeKind::kStood, bidder, item, "Home board: " + from.name);
      else if (outcome == Outcome::kRefused)
        Leave(NoticeKind::kOutbid, bidder, item, "Your bid of $" + std::to_string(amount) + " was refused by " + from.name);
      else
        Leave(NoticeKind::kOutbid, bidder, item, "Home board: " + from.name);
      return;
    }
    case EventKind::kClosed: {
      Reader r{e.payload};
      const ItemRecord item = r.Record();
      const std::optional<HistoryEnd> how = EndOfByte(r.Int(1, false));
      const bool sold = how == HistoryEnd::kSold;
      const FtnAddress winner = r.Address(), second = r.Address();
      if (!r.Done()) return;
      const ItemIdentity id = ItemIdentity::Of(item);
      if (how) history.Add(LeagueHistoryEntry(from, item, *how));
      if (auto it = index.find(KeyOf(from.address, item)); it != index.end()) {
        s.copies[it->second].home = FtnAddress{};
        index.erase(it);
      }
      s.pending.erase(std::remove_if(s.pending.begin(), s.pending.end(),
                                     [&](const PendingBid& p) { return p.home == from.address && SameId(p.id, id); }),
                      s.pending.end());
      if (sold && winner == self) Leave(NoticeKind::kWon, item.highBidder, item, "Home board: " + from.name);
      if (sold && second == self && item.secondBidder.Trimmed() != "NONE" && item.secondBidder != item.highBidder)
        Leave(NoticeKind::kOutbid, item.secondBidder, item, "Home board: " + from.name);
      return;
    }
  }
}

// Announces this board's items that changed since last sent, and the end of
// those that left the item file; the caller holds the exclusive lock.
void Announce(LeagueExchange& exchange, LeagueBoardState& s, LeaguePollReport& report) {
  std::vector<ItemRecord> now;
  OpenItemFile();
  const int count = CountItems();
  std::vector<char> block;
  for (int first = 1; first <= count; first += 256) {
    const int got = ReadItemBlock(first, 256, block);
    for (int i = 0; i < got; ++i) now.push_back(PublicPart(DecodeItem(block.data() + i * kItemRecordSize)));
  }
  std::vector<LeagueEvent> events;
  const FtnAddress none{};
  std::unordered_map<std::string, const ItemRecord*> before, after;
  for (const ItemRecord& a : s.announced) before[KeyOf(none, a)] = &a;
  for (const ItemRecord& i : now) after[KeyOf(none, i)] = &i;
  for (const ItemRecord& item : now) {
    auto was = before.find(KeyOf(none, item));
    if (was != before.end() && *was->second == item) continue;
    events.push_back(ItemEvent(item));
    ++report.announced;
  }
  const FtnAddress self = exchange.config().address;
  std::optional<std::vector<HistoryEntry>> history;
  for (const ItemRecord& last : s.announced) {
    const ItemIdentity id = ItemIdentity::Of(last);
    if (after.count(KeyOf(none, last))) continue;
    // How it ended, and its last state, as the history has it: sold when it
    // closed with a bid, not when the sysop removed it.
    if (!history) history = ReadHistory();
    ItemRecord gone = last;
    std::optional<HistoryEnd> how;  // not in the history: its seller withdrew it
    for (const HistoryEntry& h : *history)
      if (h.home.empty() && id.Matches(h.item)) {
        gone = PublicPart(h.item);
        how = h.how;
      }
    const BidOrigin* w = OriginOf(s, id, gone.highBidder);
    const BidOrigin* sec = OriginOf(s, id, gone.secondBidder);
    events.push_back(ClosedEvent(gone, how, w ? w->board : self, sec ? sec->board : self));
    ++report.ended;
    s.origins.erase(std::remove_if(s.origins.begin(), s.origins.end(), [&](const BidOrigin& o) { return SameId(o.id, id); }),
                    s.origins.end());
  }
  for (std::size_t at = 0; at < events.size(); at += kEventsPerPacket) {
    const std::vector<LeagueEvent> part(events.begin() + at,
                                        events.begin() + std::min(events.size(), at + kEventsPerPacket));
    exchange.SendToAll(part);
  }
  s.announced = std::move(now);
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

LeagueEvent ItemEvent(const ItemRecord& item) {
  Writer w;
  w.Item(PublicPart(item));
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
  if (!r.Done()) return std::nullopt;
  return b;
}

LeagueBoardState ReadLeagueBoardState() {
  AuctionLock lock(LockMode::kShared);
  LeagueBoardState s;
  ReadRecords(kCopiesFileName, kCopySize, [&](Reader& r) {
    LeagueCopy c;
    c.home = r.Address();
    c.item = r.Record();
    s.copies.push_back(c);
  });
  ReadRecords(kAnnouncedFileName, kItemRecordSize, [&](Reader& r) { s.announced.push_back(r.Record()); });
  ReadRecords(kOriginsFileName, kOriginSize, [&](Reader& r) {
    BidOrigin o;
    o.id = r.Id();
    r.Text(o.bidder);
    o.board = r.Address();
    s.origins.push_back(o);
  });
  ReadRecords(kPendingFileName, kPendingSize, [&](Reader& r) {
    PendingBid p;
    p.home = r.Address();
    p.id = r.Id();
    r.Text(p.bidder);
    p.amount = static_cast<int16_t>(r.Int(2, true));
    s.pending.push_back(p);
  });
  return s;
}

void WriteLeagueBoardState(const LeagueBoardState& s) {
  AuctionLock lock(LockMode::kExclusive);
  Writer copies, announced, origins, pending;
  for (const LeagueCopy& c : s.copies)
    if (c.home.zone != 0) copies.Address(c.home), copies.Item(c.item);
  for (const ItemRecord& i : s.announced) announced.Item(i);
  for (const BidOrigin& o : s.origins) origins.Id(o.id), origins.Text(o.bidder), origins.Address(o.board);
  for (const PendingBid& p : s.pending) pending.Address(p.home), pending.Id(p.id), pending.Text(p.bidder), pending.Int(p.amount, 2);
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
  CopyIndex index = IndexCopies(s);
  HistoryBatch history;
  report.exchange = exchange.Receive(
      [&](const LeagueMember& from, const LeagueEvent& e) { ApplyEvent(exchange, s, index, history, from, e); },
      [&] {
        history.Commit();
        WriteLeagueBoardState(s);
      });
  Announce(exchange, s, report);
  // A poll that found nothing new writes nothing: every caller's start-up polls.
  if (left || report.announced > 0 || report.ended > 0) WriteLeagueBoardState(s);
  return report;
}

bool SendRemoteBid(LeagueExchange& exchange, const LeagueCopy& copy, const BidOffer& bid) {
  AuctionLock lock(LockMode::kExclusive);
  LeagueBoardState s = ReadLeagueBoardState();
  const ItemIdentity id = ItemIdentity::Of(copy.item);
  if (std::none_of(s.copies.begin(), s.copies.end(),
                   [&](const LeagueCopy& c) { return c.home == copy.home && id.Matches(c.item); }))
    return false;
  exchange.Send(copy.home, {BidEvent(bid)});
  s.pending.push_back({copy.home, id, bid.bidder, bid.amount});
  WriteLeagueBoardState(s);
  return true;
}

void ForgetCopiesOf(const FtnAddress& home) {
  AuctionLock lock(LockMode::kExclusive);
  LeagueBoardState s = ReadLeagueBoardState();
  std::erase_if(s.copies, [&](const LeagueCopy& c) { return c.home == home; });
  WriteLeagueBoardState(s);
}

void AnnounceEverythingAgain() {
  AuctionLock lock(LockMode::kExclusive);
  LeagueBoardState s = ReadLeagueBoardState();
  s.announced.clear();
  WriteLeagueBoardState(s);
}

std::optional<LeagueExchange> OpenLeague() {
  auto setup = LoadLeague(".");
  if (!setup) return std::nullopt;
  return LeagueExchange(setup->config, setup->key, kLeagueDirName);
}

}  // namespace lotmara
