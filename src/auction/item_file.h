// The item file "auction.dat": the item record, its byte layout, and the only
// code that opens, reads, writes or compacts the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lotmara {

// A fixed-width text field as stored: always exactly N bytes, cut when longer
// and filled with blanks when shorter, so the field always holds what the file
// will hold.
template <std::size_t N>
class FixedText {
 public:
  constexpr FixedText() { bytes_.fill(' '); }
  constexpr FixedText(std::string_view text) { *this = text; }
  constexpr FixedText& operator=(std::string_view text) {
    bytes_.fill(' ');
    text.copy(bytes_.data(), text.size() < N ? text.size() : N);
    return *this;
  }
  // The stored text, blank fill included.
  std::string str() const { return std::string(bytes_.data(), N); }
  // The stored text without its trailing blanks.
  std::string Trimmed() const {
    std::size_t end = N;
    while (end > 0 && bytes_[end - 1] == ' ') --end;
    return std::string(bytes_.data(), end);
  }
  char* data() { return bytes_.data(); }
  const char* data() const { return bytes_.data(); }
  static constexpr std::size_t width = N;
  bool operator==(const FixedText&) const = default;

 private:
  std::array<char, N> bytes_{};
};

// One auction item, as the screens and tools hold it.
struct ItemRecord {
  int32_t startDay = 0;
  int32_t endDay = 0;
  FixedText<50> seller;
  FixedText<60> shortDescription;
  int16_t minimumBid = 0;
  FixedText<75> longDescription1;
  FixedText<75> longDescription2;
  FixedText<75> longDescription3;
  int16_t highBid = 0;
  FixedText<50> highBidder{"NONE"};
  FixedText<60> highBidderAddress;
  FixedText<60> highBidderCityStateZip;
  FixedText<20> highBidderPhone;
  int16_t secondBid = 0;
  FixedText<50> secondBidder{"NONE"};
  FixedText<60> secondBidderAddress;
  FixedText<60> secondBidderCityStateZip;
  FixedText<20> secondBidderPhone;
  bool operator==(const ItemRecord&) const = default;
};

// The item record on disk, 729 bytes, no header, record n at (n-1)*729:
//
//   OFFSET SIZE KIND   FIELD
//        0    4 int32  startDay                  day number the item was listed
//        4    4 int32  endDay                    day number the auction ends
//        8   50 text   seller
//       58   60 text   shortDescription
//      118    2 int16  minimumBid                0 when there is none
//      120   75 text   longDescription1
//      195   75 text   longDescription2
//      270   75 text   longDescription3
//      345    2 int16  highBid                   0 while nobody has bid
//      347   50 text   highBidder                "NONE" while nobody has bid
//      397   60 text   highBidderAddress
//      457   60 text   highBidderCityStateZip
//      517   20 text   highBidderPhone
//      537    2 int16  secondBid                 the bid the high bid displaced
//      539   50 text   secondBidder              "NONE" if none
//      589   60 text   secondBidderAddress
//      649   60 text   secondBidderCityStateZip
//      709   20 text   secondBidderPhone
//
// Integers are little-endian two's complement; texts are code page 437 bytes,
// left-aligned and blank-filled, with nothing else marking their end.
enum class FieldKind { kInt32, kInt16, kText };

struct FieldRow {
  int offset;
  int size;
  std::string_view name;
  FieldKind kind;
};

inline constexpr int kItemRecordSize = 729;

inline constexpr std::array<FieldRow, 18> kItemLayout = {{
    {0, 4, "startDay", FieldKind::kInt32},
    {4, 4, "endDay", FieldKind::kInt32},
    {8, 50, "seller", FieldKind::kText},
    {58, 60, "shortDescription", FieldKind::kText},
    {118, 2, "minimumBid", FieldKind::kInt16},
    {120, 75, "longDescription1", FieldKind::kText},
    {195, 75, "longDescription2", FieldKind::kText},
    {270, 75, "longDescription3", FieldKind::kText},
    {345, 2, "highBid", FieldKind::kInt16},
    {347, 50, "highBidder", FieldKind::kText},
    {397, 60, "highBidderAddress", FieldKind::kText},
    {457, 60, "highBidderCityStateZip", FieldKind::kText},
    {517, 20, "highBidderPhone", FieldKind::kText},
    {537, 2, "secondBid", FieldKind::kInt16},
    {539, 50, "secondBidder", FieldKind::kText},
    {589, 60, "secondBidderAddress", FieldKind::kText},
    {649, 60, "secondBidderCityStateZip", FieldKind::kText},
    {709, 20, "secondBidderPhone", FieldKind::kText},
}};

constexpr bool LayoutIsContiguous() {
  int next = 0;
  for (const FieldRow& row : kItemLayout) {
    if (row.offset != next) return false;
    if (row.kind == FieldKind::kInt32 && row.size != 4) return false;
    if (row.kind == FieldKind::kInt16 && row.size != 2) return false;
    next += row.size;
  }
  return next == kItemRecordSize;
}
static_assert(LayoutIsContiguous(), "item record rows must be contiguous and sum to 729 bytes");

// The record's bytes and back, walking kItemLayout.
void EncodeItem(const ItemRecord& item, char* bytes);
ItemRecord DecodeItem(const char* bytes);

inline constexpr const char* kItemFileName = "auction.dat";
inline constexpr const char* kCompactFileName = "auction.$$$";
// The most items the file may hold (item numbers are 16-bit).
inline constexpr int kMaxItems = 32767;

// Every operation below takes the auction lock itself (see auction/lock.h):
// the shared lock to count and read, the exclusive lock to write, append,
// update, remove and compact.

// Opens "auction.dat" for record access, creating it empty when missing; does
// nothing when it is already open.
void OpenItemFile();
// Opens an existing "auction.dat" for reading only (a user who may only read
// the door's files can still list and export); writing through it fails.
void OpenItemFileForReading();
void CloseItemFile();
bool ItemFileOpen();
// The number of whole records in the file; a partial tail is not an item.
int CountItems();
// Record n; none when there is no such record.
std::optional<ItemRecord> ReadItem(int n);
// Writes item as record n (1 to count+1; count+1 appends) and syncs it.
// A write or sync that fails leaves the file as it was and raises
// WriteFailure (file_ops.h).
void WriteItem(int n, const ItemRecord& item);

// Reads up to count whole records from number first on into out, as stored
// (count * kItemRecordSize bytes; out grows to that size), in one read under
// one shared lock, from the file at the path now. Returns how many records
// were read: fewer at the end of the file, 0 when first is not an item.
int ReadItemBlock(int first, int count, std::vector<char>& out);

// Rewrites the item file keeping, in order, the records for which keep holds;
// dropped is called for every other record, right after keep said no to it
// and before the old file is replaced,
// and beforeReplace once after the last of them (when any was dropped) and
// after the new file is synced, to make what they wrote durable before the
// records leave the file; without beforeReplace the whole file system is
// synced when dropped is given. Leaves the item file open. A failed write or
// sync raises WriteFailure (file_ops.h) with "auction.dat" as it was.
using KeepRule = std::function<bool(const ItemRecord&)>;
using DropAction = std::function<void(const ItemRecord&)>;
void CompactItems(const KeepRule& keep, const DropAction& dropped = nullptr,
                  const std::function<void()>& beforeReplace = nullptr);

// What finds an item again after other nodes renumbered the file.
struct ItemIdentity {
  int32_t startDay = 0;
  FixedText<50> seller;
  FixedText<60> shortDescription;
  static ItemIdentity Of(const ItemRecord& item);
  bool Matches(const ItemRecord& item) const;
};

// An item and the number it has now.
struct FoundItem {
  int number = 0;
  ItemRecord item;
};
// The item as it stands now: record n when that is the item, else the first
// record that is; none when the item is gone.
std::optional<FoundItem> FindItem(int n, const ItemIdentity& id);

enum class UpdateResult { kWritten, kGone, kRefused };
struct ItemUpdate {
  UpdateResult result = UpdateResult::kGone;
  ItemRecord item;  // as written, or as found when refused; blank when gone
};
// Under one exclusive lock: finds the item (FindItem), lets change decide on
// and alter a copy of the record as it stands now, and writes it when change
// agrees; n receives the item's number. A write that fails raises
// WriteFailure with the record as found.
ItemUpdate UpdateItem(int& n, const ItemIdentity& id,
                      const std::function<bool(ItemRecord&)>& change);
// Appends item behind the last record as the file stands under the
// exclusive lock; its number, or 0 when the file is full.
int AppendItem(const ItemRecord& item);
// Removes the item found by FindItem; false when it is already gone. Leaves
// the item file open.
bool RemoveItem(int n, const ItemIdentity& id);

}  // namespace lotmara
