// The item file on any bytes: every whole record reads back as stored, a
// partial tail is no item, and compaction keeps exactly the records its rule
// keeps, in order, leaving a whole number of records (or, when it drops
// nothing, the file untouched) and no temporary file.
#include <optional>
#include <string>
#include <vector>

#include "auction/item_file.h"
#include "fuzz_support.h"
#include "system/door_error.h"

using namespace lotmara;
using lotmara::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reset();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzz::WriteFile(kItemFileName, bytes);
  // The rule keeps item n when bit n % 8 of the file's last byte is set.
  const unsigned pattern = size > 0 ? data[size - 1] : 0;
  auto kept = [&](int n) { return (pattern >> (n % 8)) & 1; };

  OpenItemFile();
  const int count = CountItems();
  Check(count == static_cast<int>(size / kItemRecordSize), "count " + std::to_string(count));
  std::vector<std::string> want;
  std::vector<ItemRecord> wantDropped;
  for (int n = 1; n <= count; ++n) {
    const std::optional<ItemRecord> item = ReadItem(n);
    Check(item.has_value(), "item " + std::to_string(n) + " does not read");
    const std::string stored = bytes.substr(static_cast<size_t>(n - 1) * kItemRecordSize, kItemRecordSize);
    std::string again(kItemRecordSize, '\0');
    EncodeItem(*item, again.data());
    Check(again == stored, "item " + std::to_string(n) + " does not encode as stored");
    if (kept(n)) want.push_back(stored);
    else wantDropped.push_back(*item);
  }
  for (int n : {0, -1, count + 1})
    Check(!ReadItem(n), "item " + std::to_string(n) + " reads");

  int seen = 0;
  std::vector<ItemRecord> dropped;
  CompactItems([&](const ItemRecord&) { return kept(++seen); },
               [&](const ItemRecord& r) { dropped.push_back(r); });
  Check(seen == count, "compaction asked about " + std::to_string(seen) + " items");
  Check(dropped == wantDropped, "compaction dropped other records");
  CloseItemFile();
  const std::string after = fuzz::ReadFile(kItemFileName);
  if (dropped.empty()) {
    // Nothing to drop: the file is left untouched, a partial tail included.
    Check(after == bytes, "compaction without a dropped record changed the file");
  } else {
    Check(after.size() % kItemRecordSize == 0,
          "compacted file of " + std::to_string(after.size()) + " bytes");
    std::string wantBytes;
    for (const std::string& r : want) wantBytes += r;
    Check(after == wantBytes, "compaction kept other records");
  }
  Check(!fuzz::FileExists(kCompactFileName), "auction.$$$ left behind");
  return 0;
}
