// An item as the item file stores it, and the message a closing owes its
// seller, written out as data.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "auction/days.h"
#include "auction/item_file.h"

namespace lotmara::testing {

inline std::string Encoded(const ItemRecord& r) {
  std::string bytes(kItemRecordSize, '\0');
  EncodeItem(r, bytes.data());
  return bytes;
}

// The seller's message written out as data: its thirteen lines as given,
// each text line padded to its field's width, numbers as they stand, each
// line ended by CR LF. In order: seller, high bidder, short description, high
// bid, the high bidder's name, address, city and phone, second bid, the
// second bidder's name, address, city and phone.
inline std::string MessageOf(const std::array<std::string, 13>& lines) {
  static constexpr std::size_t kWidths[13] = {50, 50, 60, 0, 50, 60, 60, 20, 0, 50, 60, 60, 20};
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (kWidths[i] > line.size()) line.append(kWidths[i] - line.size(), ' ');
    text += line + "\r\n";
  }
  return text;
}

// The seller's message for any item, for the campaigns' random items; the
// fixtures below, written out, hold it to the bytes (MessagesTest).
inline std::string MessageFor(const ItemRecord& item) {
  return MessageOf({item.seller.str(), item.highBidder.str(), item.shortDescription.str(),
                    NumberText(item.highBid), item.highBidder.str(), item.highBidderAddress.str(),
                    item.highBidderCityStateZip.str(), item.highBidderPhone.str(),
                    NumberText(item.secondBid), item.secondBidder.str(),
                    item.secondBidderAddress.str(), item.secondBidderCityStateZip.str(),
                    item.secondBidderPhone.str()});
}

// An item as a closing finds it and the message it owes its seller.
struct ClosingFixture {
  const char* name;
  ItemRecord item;
  std::string message;
};

inline std::vector<ClosingFixture> ClosingFixtures() {
  ItemRecord sold;
  sold.seller = "Ann Seller";
  sold.shortDescription = "Brass lamp";
  sold.highBid = 45;
  sold.highBidder = "Cy Late";
  sold.highBidderAddress = "1 Elm Street";
  sold.highBidderCityStateZip = "Springfield, IL 62701";
  sold.highBidderPhone = "217-555-0101";
  sold.secondBid = 30;
  sold.secondBidder = "Bea Bidder";
  sold.secondBidderAddress = "2 Oak Road";
  sold.secondBidderCityStateZip = "Shelbyville, IL 62565";
  sold.secondBidderPhone = "217-555-0202";
  ItemRecord unsold;
  unsold.seller = "Bo";
  unsold.shortDescription = "Chair";
  unsold.highBid = -5;  // the minimum bid, below zero
  return {
      {"sold, with a second bidder", sold,
       MessageOf({"Ann Seller", "Cy Late", "Brass lamp", " 45", "Cy Late", "1 Elm Street",
                  "Springfield, IL 62701", "217-555-0101", " 30", "Bea Bidder", "2 Oak Road",
                  "Shelbyville, IL 62565", "217-555-0202"})},
      {"no bid", unsold,
       MessageOf({"Bo", "NONE", "Chair", "-5", "NONE", "", "", "", " 0", "NONE", "", "", ""})},
  };
}

}  // namespace lotmara::testing
