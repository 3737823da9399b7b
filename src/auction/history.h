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
  // The home board's name, for another league board's item that ended
  // there; empty (and absent from the file) for this board's own.
  std::string home;
  // The same for every append of the same ending: a closing repeated after a
  // crash appends its items again, under the same keys.
  std::string key;
};

// How an item that closed ended: sold when somebody bid.
HistoryEnd ClosingEnd(const ItemRecord& item);
std::string HistoryEndName(HistoryEnd how);
std::string HistoryKey(const ItemRecord& item, HistoryEnd how);

// Entries gathered during one closing or removal and appended in one write,
// then synced, before the items leave the item file. The caller holds the
// exclusive lock. A write that cannot be made whole is cut off again, so the
// file never keeps a partial line; the failure is thrown.
class HistoryBatch {
 public:
  void Add(const ItemRecord& item, HistoryEnd how, int32_t day, const std::string& reason = "");
  // An entry as given; its key, when empty, made as for the others.
  void Add(const HistoryEntry& entry);
  void Commit();
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

// Every entry of the history file, in the order written, with repeats of one
// key kept once (the last); repeats counts those dropped and damaged the lines
// that are not entries (a line cut by a crash). No file: no entries.
std::vector<HistoryEntry> ReadHistory(int* repeats = nullptr, int* damaged = nullptr);

// One entry as its JSON object (the same form as a line of the file).
std::string HistoryEntryJson(const HistoryEntry& entry);

}  // namespace lotmara
