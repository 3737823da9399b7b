// The main menu and every auction screen driven by any bytes from the
// caller, over a small item file: browsing, bidding, adding, deleting and
// searching either end the door's way (ProgramExit, the inactivity time-out)
// or keep waiting; they never raise a door error or damage the item file.
#include <string>

#include "auction/days.h"
#include "auction/item_file.h"
#include "auction/startup.h"
#include "fuzz_support.h"
#include "records/caller_info.h"
#include "records/session.h"
#include "screen/caller_screen.h"
#include "system/door_error.h"

using namespace lotmara;
using lotmara::fuzz::Check;

namespace {

ItemRecord Listed(int32_t endDay, const char* description, const char* seller, int16_t highBid,
                  const char* bidder) {
  ItemRecord r;
  r.startDay = TodayDayNumber() - 2;
  r.endDay = endDay;
  r.seller = seller;
  r.shortDescription = description;
  r.minimumBid = 10;
  r.longDescription1 = "An oak chair with four legs";
  r.highBid = highBid;
  r.highBidder = bidder;
  return r;
}

std::string ItemFile() {
  const int32_t today = TodayDayNumber();
  std::string bytes;
  for (const ItemRecord& r : {Listed(today + 1, "Oak chair", "JOHN DOE", 0, "NONE"),
                              Listed(today + 3, "Brass lamp", "Ann Seller", 25, "Bob Bidder"),
                              Listed(today + 7, "Patchwork quilt", "Ann Seller", 0, "NONE")}) {
    std::string rec(kItemRecordSize, '\0');
    EncodeItem(r, rec.data());
    bytes += rec;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzState& st = fuzz::Reset();
  fuzz::ConnectCaller(size == 0 || (data[0] & 1) == 0);
  CallerInfo& c = Caller();
  c.fullName = "JOHN DOE";
  c.firstName = "JOHN";
  c.boardName = "Example BBS";
  // The shortest keyboard time-out the door allows, so that an input whose
  // keys have run out ends soon.
  Session().inactivitySeconds = 60;
  fuzz::WriteFile(kItemFileName, ItemFile());
  for (size_t i = 1; i < size; ++i) st.line->incoming.push_back(data[i]);

  try {
    MainMenu();
  } catch (const ProgramExit&) {
  } catch (const fuzz::OutOfTime&) {
  } catch (const DoorError& e) {
    fuzz::Broken("door error " + std::to_string(e.code()) + " at " + std::to_string(e.location()) +
                 " on " + e.file() + " (" + e.where().file_name() + ":" +
                 std::to_string(e.where().line()) + ")");
  }
  CloseItemFile();
  const std::string after = fuzz::ReadFile(kItemFileName);
  Check(after.size() % kItemRecordSize == 0, "item file of " + std::to_string(after.size()) + " bytes");
  Check(!fuzz::FileExists(kCompactFileName), "auction.$$$ left behind");
  Check(TheCallerScreen().Row() >= 1 && TheCallerScreen().Row() <= 23,
        "cursorRow " + std::to_string(TheCallerScreen().Row()));
  Check(TheCallerScreen().Col() >= 1 && TheCallerScreen().Col() <= 80,
        "cursorCol " + std::to_string(TheCallerScreen().Col()));
  return 0;
}
