// Walking the item file item by item for the screens that list or browse it:
// forwards or backwards, a block of records at a time under one shared lock,
// keeping its place by the items' identities. A scan that goes on after
// another node renumbered the file (a compaction) continues from the item it
// was on, wherever that item now is: no item is passed over, none shown twice.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auction/item_file.h"

namespace lotmara {

// A test on one record as stored (kItemRecordSize bytes).
using RecordTest = std::function<bool(const char* record)>;

class ItemScan {
 public:
  // A scan that starts at item start and goes forwards (step 1) or
  // backwards (step -1). The item file must be open.
  ItemScan(int start, int step);

  // The next item after the current one (the first from start on, the first
  // time) for which wanted holds, or the next item at all when wanted is
  // empty, read from the file as it stands now, with its number; none when
  // no such item is left.
  std::optional<FoundItem> Next(const RecordTest& wanted = nullptr);
  // The same from the records the last read brought, as far as they reach:
  // for items shown together with no prompt in between.
  std::optional<FoundItem> NextInBatch(const RecordTest& wanted = nullptr);
  // Whether another item follows the current one, as the last read saw the
  // file.
  bool AnyFollows();

 private:
  const char* Record(int n) const;
  std::optional<FoundItem> Found(int n) const;
  int Resume();
  int Reanchor();
  int Search(int from, const RecordTest& wanted, int firstBlock);
  int Take(int first, int count, int n, bool reachesEnd);

  int start_;
  int step_;
  int at_ = 0;                    // the current item's number; 0 before the first
  std::vector<char> block_;       // the records read with the current item
  int blockFirst_ = 0;            // the number of block_'s first record
  int blockCount_ = 0;
  bool blockReachesEnd_ = false;  // no item lies beyond block_ in the scan's direction
  std::vector<char> scratch_;
};

// A stored text field of a record, blank fill included; row indexes
// kItemLayout.
std::string_view StoredField(const char* record, int row);
// Whether a stored text without its trailing blanks is exactly text, or
// (IgnoringCase) exactly text once a-z are upper case; upperText is upper case.
bool StoredTextIs(std::string_view field, std::string_view text);
bool StoredTextIsIgnoringCase(std::string_view field, std::string_view upperText);

}  // namespace lotmara
