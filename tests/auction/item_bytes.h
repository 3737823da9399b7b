// An item as the item file stores it, and the message a closing owes its
// seller, written out independently of the door's own message code.
#pragma once

#include <string>

#include "auction/days.h"
#include "auction/item_file.h"

namespace lotmara::testing {

inline std::string Encoded(const ItemRecord& r) {
  std::string bytes(kItemRecordSize, '\0');
  EncodeItem(r, bytes.data());
  return bytes;
}

// The thirteen lines of the seller's message, each ended by CR LF.
inline std::string MessageFor(const ItemRecord& item) {
  const std::string lines[] = {
      item.seller.str(), item.highBidder.str(), item.shortDescription.str(),
      NumberText(item.highBid), item.highBidder.str(), item.highBidderAddress.str(),
      item.highBidderCityStateZip.str(), item.highBidderPhone.str(), NumberText(item.secondBid),
      item.secondBidder.str(), item.secondBidderAddress.str(),
      item.secondBidderCityStateZip.str(), item.secondBidderPhone.str()};
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

}  // namespace lotmara::testing
