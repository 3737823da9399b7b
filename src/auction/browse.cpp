// The View / Bid submenu, its four reading screens and the bidding screen.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "auction/days.h"
#include "system/file_ops.h"
#include "auction/item_file.h"
#include "auction/item_scan.h"
#include "auction/league_board.h"
#include "auction/notices.h"
#include "auction/say.h"
#include "auction/screens.h"
#include "auction/settings.h"
#include "auction/text.h"
#include "door/fault_ending.h"
#include "door/pause.h"
#include "door/prompt.h"
#include "records/session.h"
#include "screen/output.h"
#include "screen/print.h"
#include "system/numbers.h"
#include "system/services.h"

namespace lotmara {

namespace {

const char* const kItemChoice = " [^B^]id  [^N^]ext  [^Q^]uit : ";

constexpr int kDescriptionRow = 3;
static_assert(kItemLayout[kDescriptionRow].name == "shortDescription");
constexpr std::size_t kDescriptionWidth = FixedText<60>::width;
constexpr std::size_t kDescriptionWords = (kDescriptionWidth + 7) / 8;

// A stored description in upper case as the door compares texts (only a-z
// change), eight bytes at a time: the search looks at every item.
void UpperDescription(std::string_view stored, char* out) {
  std::memcpy(out, stored.data(), kDescriptionWidth);
  std::memset(out + kDescriptionWidth, ' ', kDescriptionWords * 8 - kDescriptionWidth);
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  for (std::size_t w = 0; w < kDescriptionWords; ++w) {
    uint64_t x;
    std::memcpy(&x, out + 8 * w, 8);
    const uint64_t low = x & (0x7F * kOnes);
    const uint64_t fromA = low + (0x80 - 'a') * kOnes;  // high bit set from 'a' up
    const uint64_t pastZ = low + (0x7F - 'z') * kOnes;  // high bit set past 'z'
    const uint64_t lower = ~x & (fromA ^ pastZ) & (0x80 * kOnes);
    x ^= lower >> 2;                                     // 0x20 off each of a-z
    std::memcpy(out + 8 * w, &x, 8);
  }
}

// A free-text answer in upper case, as the screens compare it.
std::string UpperAnswer() { return Upper(ReadAnswer()); }

// The number a caller typed on a numbered screen: this board's item n, or,
// after them, the league's copy n - count; 0 when there is no such item.
struct Chosen {
  int n = 0;
  int count = 0;  // this board's items when the screen opened
  bool IsCopy() const { return n > count; }
  int copy() const { return n - count; }
};

// The opening the three numbered screens share: shows the range, asks for a
// number and returns it, or 0 (after " NO SUCH RECORD ") when there is no such
// item. The league's copies, when the board holds any, are numbered after
// the board's own items, on a line of their own below the range.
Chosen AskItemNumber(const std::string& title, const std::string& question) {
  ClearScreen(0);
  PrintAt(title,
          {.fg = kLightCyan, .bg = kBlue, .row = 1, .align = Align::kCentre, .markup = true});
  OpenItemFile();
  const int count = CountItems();
  CloseItemFile();
  const int copies = LeagueCopyCount();
  PrintAt("Items range from ^1^ to ^" + NumberText(count) + "^",
          {.fg = kCyan, .row = 12, .col = 2, .markup = true});
  NewLines(1);
  if (copies > 0)
    Say(" Other League Boards' Items from ^" + NumberText(count + 1) + "^ to ^" + NumberText(count + copies) + "^", 3);
  Say(question, 11, true);
  double n = LeadingNumber(ReadAnswer());
  if (n < 1 || n > count + copies) {
    Say(" NO SUCH RECORD ", 12);
    return {};
  }
  OpenItemFile();
  return {static_cast<int>(n), count};
}

// Shows item n on a clear screen and asks what next; false when the caller
// quits.
bool ShowAndOffer(int n, const ItemRecord& item) {
  ClearScreen(0);
  ShowItemDetail(item);
  NewLines(1);
  Say(kItemChoice, 11, true);
  const std::string answer = UpperAnswer();
  if (answer == "Q") return false;
  if (answer == "B") BidOnItem(n, item);
  return true;
}

void ItemGone() {
  Say("Sorry, That Item is No Longer Available!", 12);
  PressEnter();
}

// Refuses a bid: the message, the pause, and the bid screen again.
}  // namespace

void RefuseBid(const char* why) {
  Say(why, 12);
  PressEnter();
}

std::string AskForBid(const std::string& heading, const ItemRecord& item) {
  ClearScreen(0);
  Say(heading, 11);
  Say("Description: " + item.shortDescription.str(), 3);
  Say("Minimum Bid: `$`" + NumberText(item.minimumBid), 3);
  Say("Current High Bid: `$`" + NumberText(item.highBid), 3);
  Say("Enter Your Bid [|Q| to |Quit|] :", 13, true);
  return ReadAnswer();
}

void ViewBidMenu() {
  for (;;) {
    ClearScreen(0);
    Say(" View / Bid on Items... ", 11);
    NewLines(3);
    Say("[^1^] View/Bid in |REVERSE| order", 3);
    Say("[^2^] View/Bid in |FORWARD| order", 3);
    Say("[^3^] View/Bid |INDIVIDUAL| Item", 3);
    Say("[^4^] View/Bid |KEYWORD SEARCH|", 3);
    Say("[^5^] Quit To |MAIN MENU|", 3);
    ReleaseTimeSlice();
    const std::string choice = PromptAndRead(SelectionPrompt({.echoFg = kLightRed,
                                                              .prompt = "Selection >",
                                                              .promptFg = kLightCyan,
                                                              .promptBg = kBlue,
                                                              .promptRow = 20,
                                                              .promptCol = 2}));
    if (choice == "1") BrowseReverse();
    else if (choice == "2") BrowseForward();
    else if (choice == "3") ReadSingleItem();
    else if (choice == "4") KeywordSearch();
    else if (choice == "5") return;
  }
}

void BrowseReverse() {
  const Chosen from = AskItemNumber("Viewing / Bidding on Items in Reverse Order",
                                    " Input Auction Number To Start Reading in ^REVERSE^ Order : ");
  if (from.n == 0) return;
  // Down from the copy chosen to the first, then the board's own items.
  const bool more = !from.IsCopy() || ShowLeagueCopies(from.copy(), -1);
  if (const int start = from.IsCopy() ? from.count : from.n; more && start > 0) {
    ItemScan scan(start, -1);
    while (const std::optional<FoundItem> found = scan.Next())
      if (!ShowAndOffer(found->number, found->item)) break;
  }
  Say("End Of Auction Items", 12);
  PressEnter();
  CloseItemFile();
}

void BrowseForward() {
  const Chosen from = AskItemNumber("Viewing / Bidding on Items in Forward Order",
                                    " Input Item Number To Start Reading in ^FORWARD^ Order : ");
  if (from.n == 0) return;
  bool more = true;
  if (!from.IsCopy()) {
    // Up to the last item the file holds as each item is read.
    ItemScan scan(from.n, 1);
    while (const std::optional<FoundItem> found = scan.Next())
      if (!(more = ShowAndOffer(found->number, found->item))) break;
  }
  if (more) ShowLeagueCopies(from.IsCopy() ? from.copy() : 1, 1);
  Say("End Of Items", 12);
  PressEnter();
  CloseItemFile();
}

void ReadSingleItem() {
  const Chosen chosen = AskItemNumber("Reading / Scanning Individual Items",
                                      " Input ^INDIVIDUAL^ Item Number To Read : ");
  if (chosen.n == 0) return;
  bool shown;
  if (chosen.IsCopy()) shown = ShowOneLeagueCopy(chosen.copy());
  else if (const std::optional<ItemRecord> item = ReadItem(chosen.n); (shown = item.has_value()))
    ShowAndOffer(chosen.n, *item);
  if (!shown) ClearScreen(0);  // gone meanwhile: the screen as for an item not shown
  NewLines(1);
  PressEnter();
  CloseItemFile();
}

void KeywordSearch() {
  ClearScreen(0);
  PrintAt("Reading / Scanning Items by Global Search Word",
          {.fg = kLightRed, .bg = kBlue, .row = 1, .align = Align::kCentre, .markup = true});
  NewLines(1);
  Say("Enter Global SearchWord to Find in Description of Item : ", 15, true);
  const std::string word = UpperAnswer();
  if (word == "Q") return;
  OpenItemFile();
  // The whole stored description, blank fill included, in upper case.
  auto matches = [&word](const char* record) {
    char described[kDescriptionWords * 8];
    UpperDescription(StoredField(record, kDescriptionRow), described);
    return std::string_view(described, kDescriptionWidth).find(word) != std::string_view::npos;
  };
  ItemScan scan(1, 1);
  bool more = true;
  while (const std::optional<FoundItem> found = scan.Next(matches)) {
    ShowItemDetail(found->item);
    NewLines(1);
    Say(kItemChoice, 11, true);
    const std::string answer = UpperAnswer();
    if (answer == "Q") {
      more = false;
      break;
    }
    if (answer == "B") BidOnItem(found->number, found->item);
  }
  if (more) ShowLeagueCopies(1, 1, [&word](const ItemRecord& item) { return Upper(item.shortDescription.str()).find(word) != std::string::npos; });
  PressEnter();
  CloseItemFile();
}

namespace {

// The bid taken into the item as it stands in the file: false when it no
// longer stands there. The displaced high bidder becomes the second bidder.
bool TakeBid(ItemRecord& now, double bid, const ItemRecord& mine) {
  if (bid < now.minimumBid || bid < now.highBid) return false;
  now.secondBid = now.highBid;
  now.secondBidder = now.highBidder;
  now.secondBidderAddress = now.highBidderAddress;
  now.secondBidderCityStateZip = now.highBidderCityStateZip;
  now.secondBidderPhone = now.highBidderPhone;
  now.highBidder = Caller().fullName;
  now.highBid = static_cast<int16_t>(bid);
  now.highBidderAddress = mine.highBidderAddress;
  now.highBidderCityStateZip = mine.highBidderCityStateZip;
  now.highBidderPhone = mine.highBidderPhone;
  return true;
}

// Writes the bid under the item file's lock, checked again against the item
// as it stands then: another node may have outbid, moved or removed it while
// the caller typed; n receives the item's number, elsewhere whether the
// displaced bidder calls another league board (their outbid answer queued
// for it). Nothing when the write failed (the caller was told, the item is
// as it was).
std::optional<ItemUpdate> SaveBid(int& n, const ItemIdentity& id, double bid, const ItemRecord& mine, bool& elsewhere) {
  try {
    const bool inLeague = InLeague();
    return UpdateItem(n, id, [&](ItemRecord& now) {
      const ItemRecord before = now;
      if (!TakeBid(now, bid, mine)) return false;
      // The displaced bidder calls another league board: their outbid answer
      // is queued for the next poll (no notice for them here), before the bid
      // is written; a queue that cannot be written fails the bid.
      elsewhere = inLeague && QueueOutbidIfRemote(before, now.highBid);
      return true;
    });
  } catch (const WriteFailure& e) {
    // The item is as it was (item_file.h).
    LogFault(e);
    Say("Sorry, Your Bid Could Not Be Saved!", 12);
    PressEnter();
    return std::nullopt;
  }
}

// The bidder this bid displaced hears of it on their next visit, when the
// sysop wants bidders told.
void TellOutbidBidder(const ItemRecord& now) {
  if (Settings().bidderNotices && now.secondBidder.Trimmed() != "NONE" &&
      now.secondBidder != now.highBidder)
    WriteNotice(NoticeKind::kOutbid, now.secondBidder.Trimmed(), now);
}

}  // namespace

// Why a bid cannot stand against the item as last read, or null when it can.
const char* BidRefusal(double bid, const ItemRecord& item) {
  if (!FitsInt16(bid)) return "Sorry, That is Above Maximum Bid!";
  if (bid < item.minimumBid) return "Sorry, That is Below Minimum Bid!";
  if (bid < item.highBid) return "Sorry, That is Below Current Bid!";
  return nullptr;
}

ItemRecord AskBidderDetails() {
  ItemRecord mine;
  Say("Please Enter Your Street Address: ", 13);
  mine.highBidderAddress = ReadAnswer(mine.highBidderAddress.width);
  Say("Please Enter Your CITY/STATE AND ZIP CODE: ", 13);
  mine.highBidderCityStateZip = ReadAnswer(mine.highBidderCityStateZip.width);
  Say("Please Enter Your Voice Phone Number: ", 13);
  mine.highBidderPhone = ReadAnswer(mine.highBidderPhone.width);
  return mine;
}

void BidOnItem(int n, const ItemRecord& shown) {
  const ItemIdentity id = ItemIdentity::Of(shown);
  // The item as last read: each round judges the bid against the file as it
  // stands then.
  ItemRecord item = shown;
  for (;;) {
    const std::string answer = AskForBid("Bidding on Item # " + NumberText(n), item);
    if (Upper(answer) == "Q") return;
    const double bid = LeadingNumber(answer);
    // The bid is judged against the item as it stands now, and an item
    // another node has removed while the caller looked is reported before
    // the caller types their details.
    const std::optional<FoundItem> found = FindItem(n, id);
    if (!found) {
      ItemGone();
      return;
    }
    n = found->number;
    item = found->item;
    if (const char* why = BidRefusal(bid, item)) {
      RefuseBid(why);
      continue;
    }
    const ItemRecord mine = AskBidderDetails();
    bool elsewhere = false;
    const std::optional<ItemUpdate> update = SaveBid(n, id, bid, mine, elsewhere);
    if (!update) return;
    if (update->result == UpdateResult::kGone) {
      ItemGone();
      return;
    }
    item = update->item;
    if (update->result == UpdateResult::kRefused) {
      RefuseBid("Sorry, That is Below Current Bid!");
      continue;
    }
    if (!elsewhere) TellOutbidBidder(update->item);
    Say("Thank You.  Your Bid Has Been Entered.", 4);
    PressEnter();
    ClearScreen(0);
    return;
  }
}

}  // namespace lotmara
