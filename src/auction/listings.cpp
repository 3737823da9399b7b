// The caller's own items with deletion, QuickScan, and the caller's top bids.
#include "auction/days.h"
#include "auction/item_file.h"
#include "auction/item_scan.h"
#include "auction/lock.h"
#include "auction/say.h"
#include "auction/screens.h"
#include "auction/text.h"
#include "door/pause.h"
#include "records/session.h"
#include "screen/output.h"

namespace lotmara {

namespace {

// The rows of the names in kItemLayout.
constexpr int kSellerRow = 2;
constexpr int kHighBidderRow = 9;
static_assert(kItemLayout[kSellerRow].name == "seller" &&
              kItemLayout[kHighBidderRow].name == "highBidder");
static_assert(kItemLayout[kSellerRow].size == kStoredNameWidth &&
              kItemLayout[kHighBidderRow].size == kStoredNameWidth);

}  // namespace

void SellerItems() {
  CloseItemFile();
  ClearScreen(0);
  OpenItemFile();
  // Ownership here ignores letter case and trailing blanks.
  const std::string me = Upper(CallerName());
  auto mine = [&me](const char* record) {
    return StoredTextIsIgnoringCase(StoredField(record, kSellerRow), me);
  };
  ItemScan scan(1, 1);
  while (const std::optional<FoundItem> found = scan.Next(mine)) {
    ShowItemDetail(found->item);
    Say("[^D^]elete  [^N^]ext  [^Q^]uit", 3);
    const std::string answer = Upper(ReadAnswer());
    if (answer == "Q") break;
    // After a deletion the scan goes on with the item that followed.
    if (answer == "D") DeleteItem(found->number, found->item);
  }
  CloseItemFile();
  PressEnter();
}

bool DeleteItem(int n, const ItemIdentity& id) {
  AuctionLock lock(LockMode::kExclusive);
  // A closing left unfinished is finished first: its message for this item
  // would otherwise outlive the item's removal, giving it two ends.
  if (ClosingLeftUnfinished()) CloseExpiredAuctions();
  // The item is removed wherever other nodes have moved it; one already gone
  // (closed just now, or by another node) is not looked for again.
  return RemoveItem(n, id);
}

void DeleteItem(int n, const ItemRecord& shown) { DeleteItem(n, ItemIdentity::Of(shown)); }

void QuickScan() {
  ClearScreen(0);
  OpenItemFile();
  ItemScan scan(1, 1);
  int page = 1;
  bool asked = false, stopped = false;
  // A page of five comes from one read; after the question the file is read
  // afresh.
  for (std::optional<FoundItem> found = scan.Next(); found;
       found = asked ? scan.Next() : scan.NextInBatch()) {
    asked = false;
    const int n = found->number;
    const ItemRecord& item = found->item;
    Say(Rule(80), 8);
    Say("Description: " + item.shortDescription.str(), 13);
    Say("Item #: " + NumberText(n) + " High Bid: " + NumberText(item.highBid) +
            " Auctioner: " + item.seller.Trimmed(),
        13);
    if (!scan.AnyFollows()) break;
    // Asks after every fifth item, and only when another follows.
    if (++page == 6) {
      Say("[^C^]ontinue or [^S^]top :", 3, true);
      if (Upper(ReadAnswer()) == "S") {
        stopped = true;
        break;
      }
      page = 1;
      asked = true;
    }
  }
  if (!stopped) QuickScanLeagueCopies();
  PressEnter();
  CloseItemFile();
}

void MyTopBids() {
  ClearScreen(0);
  OpenItemFile();
  // Letter case counts here.
  const std::string me = CallerName();
  auto mine = [&me](const char* record) {
    return StoredTextIs(StoredField(record, kHighBidderRow), me);
  };
  ItemScan scan(1, 1);
  while (const std::optional<FoundItem> found = scan.Next(mine)) {
    if (HighBidFromAnotherBoard(found->item)) continue;
    ShowItemDetail(found->item);
    PressEnter();
  }
  CloseItemFile();
  LeagueTopBids();
}

}  // namespace lotmara
