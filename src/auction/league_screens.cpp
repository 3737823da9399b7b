// The league's items on this board's screens: the copies of the members'
// items after this board's own in browsing, search, QuickScan and top bids,
// each with its home board's name, and bidding on a copy, which sends the
// bid to its home board. Without a league file none of this shows.
#include <functional>
#include <optional>

#include "auction/days.h"
#include "auction/item_file.h"
#include "auction/league_board.h"
#include "auction/league_notices.h"
#include "auction/say.h"
#include "auction/screens.h"
#include "auction/text.h"
#include "door/error_trap.h"
#include "door/fault_ending.h"
#include "door/pause.h"
#include "records/caller_info.h"
#include "records/process_state.h"
#include "records/session.h"
#include "screen/output.h"
#include "system/door_error.h"
#include "system/numbers.h"

namespace lotmara {

namespace {

// The league of this session, opened once; none when the board is in no
// league or its league file cannot be used (the error log says why).
struct SessionLeague {
  std::optional<LeagueExchange> league;
  bool opened = false;
  bool noLeagueFile = false;  // none at all, not one the door could not use
};

LeagueExchange* League() {
  auto& [league, opened, noLeagueFile] = ProcessPart<SessionLeague>();
  if (!opened) {
    opened = true;
    try {
      league = OpenLeague();
      noLeagueFile = !league;
    } catch (const LeagueFileError& e) {
      AppendToErrorLog(std::string("League not joined: ") + e.what() + "\r\n");
    } catch (const DoorError& e) {
      LogFault(e);
    }
  }
  return league ? &*league : nullptr;
}

std::vector<LeagueCopy> Copies() {
  if (League() == nullptr) return {};
  try {
    return ReadLeagueBoardState().copies;
  } catch (const DoorError& e) {
    LogFault(e);
    return {};
  }
}

std::string HomeName(const LeagueCopy& copy) {
  const LeagueMember* m = League()->config().Member(copy.home);
  return m ? m->name : copy.home.str();
}

// The caller's bids on copy that its home has not answered yet.
std::vector<PendingBid> MyPending(const LeagueCopy& copy) {
  std::vector<PendingBid> mine;
  const ItemIdentity id = ItemIdentity::Of(copy.item);
  for (const PendingBid& p : ReadLeagueBoardState().pending)
    if (p.home == copy.home &&
        (p.item != 0 && copy.id != 0 ? p.item == copy.id
                                     : p.id.startDay == id.startDay && p.id.seller == id.seller &&
                                           p.id.shortDescription == id.shortDescription) &&
        p.bidder.Trimmed() == CallerName())
      mine.push_back(p);
  return mine;
}

// Whether the caller holds copy's high bid: a caller of their name on
// another board does not (a copy from an older home says no board: by name).
bool MyHighBid(const LeagueCopy& copy) {
  if (copy.item.highBidder.Trimmed() != CallerName()) return false;
  return copy.highBoard.zone == 0 || copy.highBoard == League()->config().address;
}

// The detail block of a copy: the item's own, then its home board and the
// caller's bids awaiting confirmation, apart from the confirmed high bid.
void ShowCopyDetail(const LeagueCopy& copy) {
  ShowItemDetail(copy.item);
  Say("@Home Board :@ " + HomeName(copy), 3);
  for (const PendingBid& p : MyPending(copy))
    Say("@Your Bid Sent:@ `$`" + NumberText(p.amount) + " (awaiting confirmation by the home board)", 3);
}

void BidOnCopy(const LeagueCopy& copy) {
  const ItemRecord& item = copy.item;
  for (;;) {
    const std::string answer = AskForBid("Bidding on an Item of " + HomeName(copy), item);
    if (Upper(answer) == "Q") return;
    const double bid = LeadingNumber(answer);
    // Judged here against the copy; the home board judges it again.
    if (const char* refusal = BidRefusal(bid, item)) {
      RefuseBid(refusal);
      continue;
    }
    BidOffer offer;
    offer.id = ItemIdentity::Of(item);
    offer.bidder = Caller().fullName;
    offer.amount = static_cast<int16_t>(bid);
    const ItemRecord mine = AskBidderDetails();
    offer.address = mine.highBidderAddress;
    offer.cityStateZip = mine.highBidderCityStateZip;
    offer.phone = mine.highBidderPhone;
    bool sent = false;
    try {
      sent = SendRemoteBid(*League(), copy, offer);
    } catch (const DoorError& e) {
      LogFault(e);
      Say("Sorry, Your Bid Could Not Be Sent!", 12);
      PressEnter();
      return;
    }
    if (!sent) {
      Say("Sorry, That Item is No Longer Available!", 12);
    } else {
      Say("Thank You.  Your Bid Has Been Sent to " + HomeName(copy) + ".", 4);
      Say("The Home Board Will Confirm It; You Will Be Told on Your Next Visit.", 4);
    }
    PressEnter();
    ClearScreen(0);
    return;
  }
}

// Shows copy on a clear screen and asks what next; false when the caller
// quits. A bid is sent home; browsing then goes on with the next item.
bool OfferCopy(const LeagueCopy& copy) {
  ClearScreen(0);
  ShowCopyDetail(copy);
  NewLines(1);
  Say(" [^B^]id  [^N^]ext  [^Q^]uit : ", 11, true);
  const std::string answer = Upper(ReadAnswer());
  if (answer == "Q") return false;
  if (answer == "B") BidOnCopy(copy);
  return true;
}

}  // namespace

namespace {

// A board without a league file that a killed poll left a journal: its
// notices are released, and the sysop told why they show only now.
void ReleaseLeftNotices() {
  try {
    const int released = ReleaseNoticesOfUnfinishedPoll();
    if (released < 0) return;
    AppendToErrorLog("League: " + std::string(kLeagueJournalFileName) +
                     " of an unfinished poll removed, the board being in no league (no " + kLeagueFileName +
                     "); its " + std::to_string(released) + " notice(s) are shown from now on\r\n");
  } catch (const DoorError& e) {
    LogFault(e);
  }
}

}  // namespace

void PollLeagueAtStartUp() {
  LeagueExchange* league = League();
  if (league == nullptr) {
    if (ProcessPart<SessionLeague>().noLeagueFile) ReleaseLeftNotices();
    return;
  }
  try {
    PollLeague(*league);
  } catch (const DoorError& e) {
    LogFault(e);
  }
}

int LeagueCopyCount() { return static_cast<int>(Copies().size()); }

bool ShowLeagueCopies(int first, int step, const std::function<bool(const ItemRecord&)>& match) {
  const std::vector<LeagueCopy> copies = Copies();
  for (int at = first; at >= 1 && at <= static_cast<int>(copies.size()); at += step) {
    const LeagueCopy& copy = copies[at - 1];
    if (match && !match(copy.item)) continue;
    if (!OfferCopy(copy)) return false;
  }
  return true;
}

bool ShowOneLeagueCopy(int number) {
  const std::vector<LeagueCopy> copies = Copies();
  if (number < 1 || number > static_cast<int>(copies.size())) return false;
  OfferCopy(copies[number - 1]);
  return true;
}

void QuickScanLeagueCopies() {
  for (const LeagueCopy& copy : Copies()) {
    Say(Rule(80), 8);
    Say("Description: " + copy.item.shortDescription.str(), 13);
    Say("Home Board: " + HomeName(copy) + " High Bid: " + NumberText(copy.item.highBid) +
            " Auctioner: " + copy.item.seller.Trimmed(),
        13);
  }
}

bool HighBidFromAnotherBoard(const ItemRecord& item) {
  LeagueExchange* league = League();
  if (league == nullptr) return false;
  try {
    const FtnAddress self = league->config().address;
    return !(HighBidderBoard(ReadLeagueBoardState(), 0, item, self) == self);
  } catch (const DoorError& e) {
    LogFault(e);
    return false;
  }
}

bool InLeague() { return League() != nullptr; }

void LeagueTopBids() {
  for (const LeagueCopy& copy : Copies()) {
    if (!MyHighBid(copy) && MyPending(copy).empty()) continue;
    ShowCopyDetail(copy);
    PressEnter();
  }
}

}  // namespace lotmara
