// The history of ended auctions, "auction.hst": one line of JSON per item that
// closed (sold or unsold) or that the sysop removed, appended under the
// exclusive auction lock and never rewritten.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "auction/item_file.h"

namespace lotmara {

inline constexpr const char* kHistoryFileName = "auction.hst";

enum class HistoryEnd { kSold, kUnsold, kRemoved };

struct HistoryEntry {
  int32_t endedDay = 0;
  HistoryEnd how = HistoryEnd::kUnsold;
  std::string reason;  // UTF-8; only for removals
  ItemRecord item;
  // The same for every append of the same ending, and for no other ending: a
  // closing repeated after a crash appends its items again, under the same keys.
  // The home board's name, for another league board's item that ended
  // there; empty (and absent from the file) for this board's own.
  std::string home;
  std::string key;
};

// How an item that closed ended: sold when somebody bid.
HistoryEnd ClosingEnd(const ItemRecord& item);
std::string HistoryEndName(HistoryEnd how);
// The key of a removal: the item's identity (listed day, seller, description),
// its end day and how it ended.
std::string HistoryKey(const ItemRecord& item, HistoryEnd how);
// The key of a closing's entry: random bits drawn for the item when its
// message is first written, which the closing journal keeps, so a closing
// repeated after a crash appends the entry under the same key, and no other
// sale has it: two items alike in every field are two entries.
std::string ClosingHistoryKey(uint64_t bits);

// Entries gathered during one closing or removal and appended in one write,
// then synced, before the items leave the item file. The caller holds the
// exclusive lock. A write that cannot be made whole is cut off again, so the
// file never keeps a partial line; the failure is thrown. A file whose last
// line lost its end (a power loss) gets one first, so the batch starts a line.
class HistoryBatch {
 public:
  // Without a key the entry takes HistoryKey's.
  void Add(const ItemRecord& item, HistoryEnd how, int32_t day, const std::string& reason = "",
           const std::string& key = "");
  // An entry as given; its key, when empty, made as for the others.
  void Add(const HistoryEntry& entry);
  void Commit();
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

// Every entry of the history file, in the order written, with repeats of one
// key kept once (the last); repeats counts those dropped and damaged the lines
// that are not entries (a line cut by a crash). An entry that an older door
// appended onto a cut line is read from where it begins. No file: no entries.
std::vector<HistoryEntry> ReadHistory(int* repeats = nullptr, int* damaged = nullptr);

// One entry as its JSON object (the same form as a line of the file).
std::string HistoryEntryJson(const HistoryEntry& entry);

}  // namespace lotmara
