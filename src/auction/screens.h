// The auction screens of the main menu, the closing of expired auctions and
// the sellers' messages, and the item detail view they share.
#pragma once

#include <functional>
#include <string>

namespace lotmara {

struct ItemRecord;
struct ItemIdentity;

// Main-menu choices 1 to 5.
void ViewBidMenu();
void SellerItems();
void AddItem();
void QuickScan();
void MyTopBids();

// Start-up maintenance: closes every item whose end day has come, writing a
// message for its seller and an entry of the history, each once however often
// an interrupted closing is run again (closing_journal.h). An item for which
// no message number is free stays open, and the error log says so once. A
// failed write raises WriteFailure with the item file as it was and none of
// the closing's messages left; CloseExpiredAuctionsForCaller logs it instead,
// tells the caller and returns. CheckMessages then shows the caller the
// messages waiting for them; one that another process holds a lock on stays,
// and the caller is told that one is waiting.
struct ClosingOutcome {
  int closed = 0;    // items closed, each with its message
  int leftOpen = 0;  // expired items left open: no message number was free
};
ClosingOutcome CloseExpiredAuctions();
void CloseExpiredAuctionsForCaller();
// Whether a closing that never finished (a node killed, or a machine lost,
// in the middle of it) left its journal: its messages may name items still
// in the item file. Takes the shared lock.
bool ClosingLeftUnfinished();
void CheckMessages();

// The browsing screens of ViewBidMenu and the bidding screen they call.
void BrowseReverse();
void BrowseForward();
void ReadSingleItem();
void KeywordSearch();
// Bids on item n, shown to the caller as item.
void BidOnItem(int n, const ItemRecord& item);
// The bid screen under its heading, for an item of this board or a copy;
// returns the caller's answer.
std::string AskForBid(const std::string& heading, const ItemRecord& item);
// Why a bid on item as it stands is refused (above the maximum, below the
// minimum or the current bid), or nullptr when it is not.
const char* BidRefusal(double bid, const ItemRecord& item);
// A bid refused: the reason, then the pause.
void RefuseBid(const char* why);
// The bidder's street address, city/state/zip and phone, asked for once a
// bid stands; returned in the high bidder's fields of a blank record.
ItemRecord AskBidderDetails();

// Removes the item shown (item n unless another node has moved it).
void DeleteItem(int n, const ItemRecord& shown);
// The same for the item of identity id; false when it was gone already.
bool DeleteItem(int n, const ItemIdentity& id);

// Prints the detail block of an item.
void ShowItemDetail(const ItemRecord& item);

// The league's part of the screens (nothing without a league file): the
// start-up's poll of the mailer's inbound and outbound; how many copies of
// other boards' items this board holds (the browsing screens number them
// 1, 2, ... after the board's own items); the copies that match (all without
// match) from copy first forwards (step 1) or backwards (step -1), shown one
// by one with their home board, false when the caller quit; copy number
// alone, as the single-item screen shows an item, false when there is no
// such copy now; their QuickScan lines; the copies the caller holds the high
// bid of or has a bid pending on.
void PollLeagueAtStartUp();
int LeagueCopyCount();
bool ShowLeagueCopies(int first, int step, const std::function<bool(const ItemRecord&)>& match = nullptr);
bool ShowOneLeagueCopy(int number);
void QuickScanLeagueCopies();
void LeagueTopBids();
// Whether the high bid on this board's item is a caller's of another league
// board (who may share a name with a caller here).
bool HighBidFromAnotherBoard(const ItemRecord& item);
// Whether this board is in a league. The league is opened on the first ask
// of a session (its file and key read), so a caller about to take the item
// file's lock asks before taking it.
bool InLeague();

// Writes the closing message of item as the smallest free message number;
// returns that number.
int WriteClosingMessage(const ItemRecord& item);
// Shows message k if it is addressed to the caller and no other node is
// showing it, then deletes it.
void ShowMessage(int k);
// The name of message file k ("1.MSG"), and the number a name stands for
// (0 when it names no message).
std::string MessageFileName(int k);
int MessageNumberOf(const std::string& name);

}  // namespace lotmara
