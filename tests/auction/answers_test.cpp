// What the auction screens take as answers: no more than the field holds, and
// an answer interrupted by the sysop's chat survives it.
#include <algorithm>

#include "auction/item_file.h"
#include "auction/items.h"
#include "auction/say.h"
#include "auction/screens.h"
#include "door/helpers.h"
#include "records/session.h"
#include "records/caller_info.h"

namespace lotmara {
namespace {

using namespace lotmara::testing;

class AnswersTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ConnectCaller(false);
    Caller().fullName = "Ann Seller";
  }
  void TearDown() override {
    CloseItemFile();
    TheHost().keyboard = &keyboard;
    DoorTest::TearDown();
  }
  int Beeps() {
    const std::string sent = TakeSent();
    return static_cast<int>(std::count(sent.begin(), sent.end(), '\a'));
  }
  const int32_t today = 2461397;  // the fixture's clock: 2026-12-22
};

TEST_F(AnswersTest, EachAnswerStopsAtTheWidthOfItsField) {
  Type(std::string(70, 'd') + "\r" "0\r" "3\r" + std::string(80, 'l') + "\r" "/Q\r" "S\r");
  RunScreen(AddItem);
  EXPECT_EQ(Beeps(), 10 + 5);
  ASSERT_EQ(StoredItems().size(), 1u);
  EXPECT_EQ(StoredItems()[0].shortDescription.str(), std::string(60, 'd'));
  EXPECT_EQ(StoredItems()[0].longDescription1.str(), std::string(75, 'l'));

  Type("5\r" + std::string(70, 'a') + "\r" + std::string(65, 'c') + "\r" + std::string(30, 'p') + "\r" "\r");
  OpenItemFile();
  const std::optional<ItemRecord> shown = ReadItem(1);
  ASSERT_TRUE(shown);
  RunScreen([&] { BidOnItem(1, *shown); });
  EXPECT_EQ(Beeps(), 10 + 5 + 10);
  const ItemRecord bid = StoredItems()[0];
  EXPECT_EQ(bid.highBid, 5);
  EXPECT_EQ(bid.highBidderAddress.str(), std::string(60, 'a'));
  EXPECT_EQ(bid.highBidderCityStateZip.str(), std::string(60, 'c'));
  EXPECT_EQ(bid.highBidderPhone.str(), std::string(20, 'p'));
  EXPECT_TRUE(line->incoming.empty());
}

TEST_F(AnswersTest, FloodOfKeysIsCutAtTheWidth) {
  Type(std::string(400000, 'k') + "\r");
  std::string answer;
  RunScreen([&] { answer = ReadAnswer(); });
  EXPECT_EQ(answer, std::string(kAnswerWidth, 'k'));
  EXPECT_EQ(Beeps(), 400000 - static_cast<int>(kAnswerWidth));
}

// Two chats of more than the 180-second time-out while the caller lists an
// item: one in the middle of the description, one after "S" at the last
// question. The description goes on where it was and the item is saved.
TEST_F(AnswersTest, ChatsLongerThanTheTimeOutKeepTheAnswerAndTheItemIsSaved) {
  TimedKeyboard timed(clock);
  auto chat = [&](int from, int to) {
    timed.At(from, Ext(0x44));  // F10
    for (int second = from + 60; second < to; second += 60) timed.At(second, "x");
    timed.At(to, "\x1b");
    timed.At(to + 1, "\r");  // the pause after the chat
  };
  timed.CallerAt(0, "Brass ", line);
  chat(5, 205);
  timed.CallerAt(210, "lamp\r" "0\r" "3\r" "/Q\r" "S", line);
  chat(215, 415);
  timed.CallerAt(420, "\r", line);
  TheHost().keyboard = &timed;
  RunScreen(AddItem);
  EXPECT_TRUE(timed.Empty());
  EXPECT_TRUE(line->incoming.empty());
  ASSERT_EQ(StoredItems().size(), 1u);
  EXPECT_EQ(StoredItems()[0].shortDescription.Trimmed(), "Brass lamp");
  EXPECT_EQ(StoredItems()[0].endDay, today + 3);
}

}  // namespace
}  // namespace lotmara
