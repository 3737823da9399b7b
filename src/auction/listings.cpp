// The caller's own items with deletion, QuickScan, and the caller's top bids.
#include "auction/days.h"
#include "auction/item_file.h"
#include "auction/say.h"
#include "auction/screens.h"
#include "auction/text.h"
#include "door/pause.h"
#include "door/session.h"
#include "screen/output.h"

namespace lotmara {

void SellerItems() {
  CloseItemFile();
  ClearScreen(0);
  OpenItemFile();
  // Ownership here ignores letter case and trailing blanks.
  const std::string me = Upper(CallerName());
  for (int n = 1; n <= CountItems() && ReadItem(n);) {
    if (Upper(Item().seller.Trimmed()) == me) {
      ShowItemDetail();
      Say("[^D^]elete  [^N^]ext  [^Q^]uit", 3);
      ReadAnswer();
      std::string answer = Upper(Session().inputLine);
      if (answer == "Q") break;
      if (answer == "D") {
        DeleteItem(n);
        continue;  // the next item now has number n
      }
    }
    ++n;
  }
  CloseItemFile();
  PressEnter();
}

void DeleteItem(int n) {
  // The item shown (the buffer) is removed wherever other nodes have moved it;
  // one already gone is not looked for again.
  RemoveItem(n, ItemIdentity::Of(Item()));
  ReadItem(n);
}

void QuickScan() {
  ClearScreen(0);
  OpenItemFile();
  const int count = CountItems();
  int page = 1;
  for (int n = 1; n <= count && ReadItem(n); ++n) {
    const ItemRecord& item = Item();
    Say(Rule(80), 8);
    Say("Description: " + item.shortDescription.str(), 13);
    Say("Item #: " + NumberText(n) + " High Bid: " + NumberText(item.highBid) +
            " Auctioner: " + item.seller.Trimmed(),
        13);
    if (n == count) break;
    // Asks after every fifth item, and only when another follows.
    if (++page == 6) {
      Say("[^C^]ontinue or [^S^]top :", 3, true);
      ReadAnswer();
      if (Upper(Session().inputLine) == "S") break;
      page = 1;
    }
  }
  PressEnter();
  CloseItemFile();
}

void MyTopBids() {
  ClearScreen(0);
  OpenItemFile();
  const std::string me = CallerName();
  const int count = CountItems();
  for (int n = 1; n <= count && ReadItem(n); ++n) {
    // Letter case counts here.
    if (Item().highBidder.Trimmed() != me) continue;
    ShowItemDetail();
    PressEnter();
  }
  CloseItemFile();
}

}  // namespace lotmara
