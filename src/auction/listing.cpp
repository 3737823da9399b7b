// Listing a new item for sale.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "auction/days.h"
#include "system/file_ops.h"
#include "auction/item_file.h"
#include "auction/item_scan.h"
#include "auction/say.h"
#include "auction/screens.h"
#include "auction/settings.h"
#include "auction/text.h"
#include "door/fault_ending.h"
#include "door/pause.h"
#include "records/session.h"
#include "screen/output.h"
#include "system/numbers.h"

namespace lotmara {

namespace {

// Asks question until the answer's leading number passes fits; returns it.
// limit says what the sysop allows, for an answer that passes fits but not
// the limit: the caller is told and asked again.
template <class Fits, class Limit>
double AskNumber(const char* question, Fits fits, Limit limit) {
  for (;;) {
    Say(question, 15);
    double v = LeadingNumber(ReadAnswer());
    if (!fits(v)) {
      Say("Sorry, That Number is Out of Range!", 12);
      continue;
    }
    const std::string refusal = limit(v);
    if (refusal.empty()) return v;
    Say(refusal, 12);
  }
}

std::string BidLimit(double v) {
  const AuctionSettings& s = Settings();
  const int low = s.minBidLowest.value_or(-32768), high = s.minBidHighest.value_or(32767);
  if (v >= low && v <= high) return "";
  return "Sorry, The Minimum Bid Must Be From " + std::to_string(low) + " To " +
         std::to_string(high) + "!";
}

std::string DaysLimit(double v) {
  const std::optional<int> most = Settings().maxDays;
  if (!most || (v >= 1 && v <= *most)) return "";
  return "Sorry, An Auction May Run From 1 To " + std::to_string(*most) + " Days!";
}

constexpr int kSellerRow = 2;
static_assert(kItemLayout[kSellerRow].name == "seller");

// The caller already has as many items on sale as the sysop allows one
// seller; says so and pauses.
bool SellerAtLimit() {
  const std::optional<int> most = Settings().maxItemsPerSeller;
  if (!most) return false;
  // One pass over the file in blocks: the test counts and wants no item.
  const std::string me = CallerName();
  int mine = 0;
  ItemScan(1, 1).Next([&](const char* record) {
    mine += StoredTextIs(StoredField(record, kSellerRow), me);
    return false;
  });
  if (mine < *most) return false;
  Say("Sorry, A Seller May Have At Most " + std::to_string(*most) + (*most == 1 ? " Item" : " Items") +
          " On Sale!", 12);
  PressEnter();
  return true;
}

// The file already holds the most items it may; says so and pauses.
bool AuctionFull() {
  if (CountItems() < kMaxItems) return false;
  Say("Sorry, The Auction is Full!", 12);
  PressEnter();
  return true;
}

}  // namespace

void AddItem() {
  CloseItemFile();
  const int32_t today = TodayDayNumber();
  ItemRecord item;
  item.startDay = today;
  item.seller = Caller().fullName;

  ClearScreen(0);
  OpenItemFile();
  if (AuctionFull() || SellerAtLimit()) {
    CloseItemFile();
    return;
  }
  Say(" Entering New Item To Auction ...", 11);
  NewLines(2);
  Say("Please Enter Short Description [60 characters or less] Of Item For Bid :", 15);
  item.shortDescription = ReadAnswer(item.shortDescription.width);
  item.minimumBid = static_cast<int16_t>(
      AskNumber("Please Enter MINIMUM Bid [0 if none] Of Item For Bid:", FitsInt16, BidLimit));
  double days = AskNumber("Please Enter How Many Days This Auction Is To Run :", [&](double d) {
    double end = today + d;
    return end >= std::numeric_limits<int32_t>::min() && end <= std::numeric_limits<int32_t>::max();
  }, DaysLimit);
  item.endDay = static_cast<int32_t>(today + days);

  NewLines(1);
  Say(" Long Description: Word Wrap is NOT Active  .  Maximum Length per line", 14);
  Say(" is 75 Characters.  Maximum Lines is 3 .  Enter  /Q on a BLANK Line to End.", 14);
  Say(" [" + std::string(75, '-') + "]", 1);
  FixedText<75>* lines[] = {&item.longDescription1, &item.longDescription2,
                            &item.longDescription3};
  const char* labels[] = {"1:", "2:", "3:"};
  for (int i = 0; i < 3; ++i) {
    Say(labels[i], 3, true);
    const std::string line = ReadAnswer(lines[i]->width);
    if (Upper(line) == "/Q") break;
    *lines[i] = line;
  }

  ClearScreen(0);
  ShowItemDetail(item);
  NewLines(2);
  Say(" [^S^]ave Item or [^A^]bort Entry : ", 11, true);
  const std::string save = Upper(ReadAnswer());
  // The number is taken at the moment of writing, behind whatever the file
  // holds then, so an item another node listed meanwhile is never overwritten.
  if (save == "S") {
    try {
      if (AppendItem(item) == 0) {
        Say("Sorry, The Auction is Full!", 12);
        PressEnter();
      }
    } catch (const WriteFailure& e) {
      // The item file is as it was (item_file.h).
      LogFault(e);
      Say("Sorry, Your Item Could Not Be Saved!", 12);
      PressEnter();
    }
  }
  CloseItemFile();
}

}  // namespace lotmara
