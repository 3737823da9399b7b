#include "auction/item_scan.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "auction/item_file.h"
#include "auction/lock.h"

namespace lotmara {

namespace {

// The first read of a screen brings the item shown and its neighbours; a
// search that finds nothing there goes on in blocks of about 730 KB.
constexpr int kFirstBlock = 64;
constexpr int kBlock = 1024;

// An item's identity (startDay, seller, shortDescription) is bytes 0-3 and
// 8-117 of its record.
constexpr FieldRow kStartDay = kItemLayout[0];
constexpr FieldRow kSeller = kItemLayout[2];
constexpr FieldRow kDescription = kItemLayout[3];
static_assert(kStartDay.name == "startDay" && kStartDay.offset == 0 && kStartDay.size == 4);
static_assert(kSeller.name == "seller" && kDescription.name == "shortDescription" &&
              kDescription.offset == kSeller.offset + kSeller.size);
constexpr int kNamesOffset = kSeller.offset;
constexpr int kNamesSize = kSeller.size + kDescription.size;

bool SameItem(const char* a, const char* b) {
  return std::memcmp(a, b, kStartDay.size) == 0 &&
         std::memcmp(a + kNamesOffset, b + kNamesOffset, kNamesSize) == 0;
}

std::string IdentityOf(const char* record) {
  std::string id(record, kStartDay.size);
  id.append(record + kNamesOffset, kNamesSize);
  return id;
}

const char* At(const std::vector<char>& block, int index) {
  return block.data() + static_cast<std::size_t>(index) * kItemRecordSize;
}

}  // namespace

ItemScan::ItemScan(int start, int step) : start_(start), step_(step < 0 ? -1 : 1) {}

const char* ItemScan::Record(int n) const { return At(block_, n - blockFirst_); }

std::optional<FoundItem> ItemScan::Next(const RecordTest& wanted) {
  OpenItemFile();
  AuctionLock lock(LockMode::kShared);
  return Found(Search(Resume(), wanted, kFirstBlock));
}

std::optional<FoundItem> ItemScan::NextInBatch(const RecordTest& wanted) {
  if (at_ == 0) return Next(wanted);
  const int last = blockFirst_ + blockCount_ - 1;
  for (int n = at_ + step_; n >= blockFirst_ && n <= last; n += step_) {
    if (wanted && !wanted(Record(n))) continue;
    at_ = n;
    return Found(n);
  }
  if (blockReachesEnd_) return std::nullopt;
  OpenItemFile();
  AuctionLock lock(LockMode::kShared);
  int from = Resume();
  // The records up to the block's edge have been looked at already.
  if (from == at_ + step_) from = step_ > 0 ? last + 1 : blockFirst_ - 1;
  return Found(Search(from, wanted, kBlock));
}

std::optional<FoundItem> ItemScan::Found(int n) const {
  if (n == 0) return std::nullopt;
  return FoundItem{n, DecodeItem(Record(n))};
}

bool ItemScan::AnyFollows() {
  if (at_ == 0) return false;
  const int n = at_ + step_;
  if (n >= blockFirst_ && n < blockFirst_ + blockCount_) return true;
  if (blockReachesEnd_) return false;
  if (step_ < 0) return n >= 1;
  OpenItemFile();
  return CountItems() >= n;
}

// Under the lock: where the scan goes on. The current item is read again;
// when it is no longer at its number, another node has renumbered the file.
int ItemScan::Resume() {
  if (at_ == 0) return step_ > 0 ? start_ : std::min(start_, CountItems());
  if (ReadItemBlock(at_, 1, scratch_) == 1 && SameItem(At(scratch_, 0), Record(at_)))
    return at_ + step_;
  return Reanchor();
}

// Under the lock, after a renumbering: finds the items of the current block
// in the file as it stands now, in their order (a compaction keeps the order
// and an append adds at the end), and goes on after the current item; when
// that is gone, before the first of its successors that is left, or else
// after the last of its predecessors that is left.
int ItemScan::Reanchor() {
  std::unordered_map<std::string, std::vector<int>> indexes;
  for (int i = 0; i < blockCount_; ++i) indexes[IdentityOf(At(block_, i))].push_back(i);
  std::vector<int> now(static_cast<std::size_t>(blockCount_), 0);
  int nextIndex = 0;
  int count = 0;
  for (int n = 1;;) {
    const int got = ReadItemBlock(n, kBlock, scratch_);
    for (int i = 0; i < got; ++i) {
      auto found = indexes.find(IdentityOf(At(scratch_, i)));
      if (found == indexes.end()) continue;
      auto k = std::lower_bound(found->second.begin(), found->second.end(), nextIndex);
      if (k == found->second.end()) continue;
      now[static_cast<std::size_t>(*k)] = n + i;
      nextIndex = *k + 1;
    }
    count = n + got - 1;
    if (got < kBlock) break;
    n += got;
  }
  const int a = at_ - blockFirst_;
  auto numberOf = [&](int k) { return now[static_cast<std::size_t>(k)]; };
  if (numberOf(a) != 0) return numberOf(a) + step_;
  for (int k = a + step_; k >= 0 && k < blockCount_; k += step_)
    if (numberOf(k) != 0) return numberOf(k);
  for (int k = a - step_; k >= 0 && k < blockCount_; k -= step_)
    if (numberOf(k) != 0) return numberOf(k) + step_;
  // Nothing read with the current item is left: go on from where the block
  // began, at worst showing again what was shown.
  return step_ > 0 ? std::min(blockFirst_, count + 1) : std::min(blockFirst_ - 1, count);
}

// Under the lock: the first wanted item from number from on in the scan's
// direction.
int ItemScan::Search(int from, const RecordTest& wanted, int firstBlock) {
  int size = firstBlock;
  if (step_ > 0) {
    for (int n = std::max(from, 1);;) {
      const int got = ReadItemBlock(n, size, scratch_);
      for (int i = 0; i < got; ++i)
        if (!wanted || wanted(At(scratch_, i))) return Take(n, got, n + i, got < size);
      if (got < size) return 0;
      n += got;
      size = kBlock;
    }
  }
  for (int n = std::min(from, CountItems()); n >= 1;) {
    const int first = std::max(1, n - size + 1);
    const int got = ReadItemBlock(first, n - first + 1, scratch_);
    for (int i = got - 1; i >= 0; --i)
      if (!wanted || wanted(At(scratch_, i))) return Take(first, got, first + i, first == 1);
    n = first - 1;
    size = kBlock;
  }
  return 0;
}

int ItemScan::Take(int first, int count, int n, bool reachesEnd) {
  std::swap(block_, scratch_);
  blockFirst_ = first;
  blockCount_ = count;
  blockReachesEnd_ = reachesEnd;
  at_ = n;
  return n;
}

std::string_view StoredField(const char* record, int row) {
  const FieldRow& field = kItemLayout[static_cast<std::size_t>(row)];
  return {record + field.offset, static_cast<std::size_t>(field.size)};
}

namespace {

// Whether field is text followed by nothing but blanks, the bytes compared
// through same.
template <class Same>
bool StoredTextMatches(std::string_view field, std::string_view text, Same same) {
  if (text.size() > field.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!same(field[i], text[i])) return false;
  for (std::size_t i = text.size(); i < field.size(); ++i)
    if (field[i] != ' ') return false;
  return true;
}

}  // namespace

bool StoredTextIs(std::string_view field, std::string_view text) {
  return StoredTextMatches(field, text, [](char a, char b) { return a == b; });
}

bool StoredTextIsIgnoringCase(std::string_view field, std::string_view upperText) {
  return StoredTextMatches(field, upperText, [](char a, char b) {
    return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
  });
}

}  // namespace lotmara
