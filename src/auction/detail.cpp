// The detail block that shows one item.
#include "auction/days.h"
#include "auction/item_file.h"
#include "auction/say.h"
#include "auction/screens.h"
#include "auction/text.h"

namespace lotmara {

// Prints one item through Say in a fixed order: the public facts, both bidders' details if the
// trimmed seller equals CallerName(), then the long description between two rules.
void ShowItemDetail(const ItemRecord& item) {
  CalendarDate ends = DayNumberToDate(item.endDay);
  Say("@Auctioneer :@" + item.seller.str(), 3);
  // NumberText puts a blank before a positive number, so 5 March 2024 reads " 3/ 5/ 2024".
  Say("@Auction Ends :@" + NumberText(ends.month) + "/" + NumberText(ends.day) + "/" +
          NumberText(ends.year),
      3);
  Say("@Description:@ " + item.shortDescription.str(), 3);
  Say("@High Bid:@ `$`" + NumberText(item.highBid), 3);
  // Only the seller sees the bidders' contact details; letter case counts.
  if (item.seller.Trimmed() == CallerName()) {
    // Printed even without bids; ClosingEnd treats a zero highBid with bidder "NONE" as unsold.
    Say("@High Bidder@ : " + item.highBidder.str(), 3);
    Say("@Address@ : " + item.highBidderAddress.str(), 3);
    Say("@City/State/Zip:@ : " + item.highBidderCityStateZip.str(), 3);
    Say("@Phone #@ : " + item.highBidderPhone.str(), 3);
    Say("@Second High Bid@ : `$`" + NumberText(item.secondBid), 3);
    Say("@Next High Bidder@ : " + item.secondBidder.str(), 3);
    Say("@Address@ : " + item.secondBidderAddress.str(), 3);
    Say("@City/State/Zip:@ : " + item.secondBidderCityStateZip.str(), 3);
    Say("@Phone #@ : " + item.secondBidderPhone.str(), 3);
  }
  // Leaving out the @ marks, 29 + 4 + 1 + 11 + 35 = 80, matching the closing Rule(80).
  Say(Rule(29) + "@Long@" + Rule(1) + "@Description@" + Rule(35), 8);
  Say(item.longDescription1.str(), 4);
  Say(item.longDescription2.str(), 4);
  Say(item.longDescription3.str(), 4);
  Say(Rule(80), 8);
}

}  // namespace lotmara
