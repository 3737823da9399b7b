#include "auction/history.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <stdexcept>
#include <map>
#include <string_view>

#include "auction/item_json.h"
#include "auction/lock.h"
#include "system/door_error.h"
#include "system/files.h"

namespace lotmara {

namespace {

enum Location : int {
  kLocHistoryWrite = 1301,
  kLocHistoryRead = 1302,
};

constexpr const char* kEndNames[] = {"sold", "unsold", "removed"};

// FNV-1a, 64 bits: enough to tell one item's ending from another's.
uint64_t Fnv1a(const char* bytes, std::size_t size, uint64_t hash = 14695981039346656037ull) {
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(bytes[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

// A key as the file holds it: 16 hexadecimal digits.
std::string KeyText(uint64_t bits) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

// Closes fd and throws err for the history file.
[[noreturn]] void FailClosing(Fd& fd, int location, int err) {
  fd.Reset();
  errno = err;
  ThrowErrno(location, kHistoryFileName);
}

// The history file's facts, when it is a regular file; else it is closed and
// the failure thrown.
FileFacts RegularOrThrow(Fd& fd, int location) {
  const auto facts = FactsOf(fd.get());
  if (!facts || !facts->regular) FailClosing(fd, location, EINVAL);
  return *facts;
}

// A whole number within [low, high] or an exception: a damaged line never
// reaches a conversion that could overflow.
long long WholeNumber(const Json& value, long long low, long long high) {
  if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<unsigned long long>() > 1ull << 62))
    throw std::invalid_argument("not a whole number");
  const long long n = value.get<long long>();
  if (n < low || n > high) throw std::out_of_range("out of range");
  return n;
}

bool EndFromName(const std::string& name, HistoryEnd& how) {
  for (int i = 0; i < 3; ++i)
    if (name == kEndNames[i]) {
      how = static_cast<HistoryEnd>(i);
      return true;
    }
  return false;
}

}  // namespace

HistoryEnd ClosingEnd(const ItemRecord& item) {
  return item.highBid > 0 || item.highBidder.Trimmed() != "NONE" ? HistoryEnd::kSold
                                                                  : HistoryEnd::kUnsold;
}

std::string HistoryEndName(HistoryEnd how) { return kEndNames[static_cast<int>(how)]; }

// The item's identity (listed day, seller, description), its end day and how
// it ended: what stays the same when a crashed closing is repeated.
std::string HistoryKey(const ItemRecord& item, HistoryEnd how) {
  char bytes[kItemRecordSize];
  EncodeItem(item, bytes);
  uint64_t hash = Fnv1a(bytes, 8 + 50 + 60);  // startDay, endDay, seller, shortDescription
  hash = Fnv1a(kEndNames[static_cast<int>(how)], HistoryEndName(how).size(), hash);
  return KeyText(hash);
}

std::string ClosingHistoryKey(uint64_t bits) { return KeyText(bits); }

namespace {

// The fields in this order, the optional ones only when set; ParseEntry reads them.
void AppendHistoryEntryJson(const HistoryEntry& entry, std::string& out) {
  out += "{\"key\":";
  AppendJsonString(entry.key.empty() ? HistoryKey(entry.item, entry.how) : entry.key, out);
  out += ",\"endedDay\":";
  AppendJsonNumber(entry.endedDay, out);
  out += ",\"endedDate\":";
  AppendJsonString(IsoDate(entry.endedDay), out);
  out += ",\"how\":";
  AppendJsonString(HistoryEndName(entry.how), out);
  if (!entry.reason.empty()) {
    out += ",\"reason\":";
    AppendJsonString(entry.reason, out);
  }
  out += ",\"item\":";
  AppendItemJson(entry.item, out);
  if (!entry.home.empty()) {
    out += ",\"home\":";
    AppendJsonString(entry.home, out);
  }
  out += '}';
}

}  // namespace

std::string HistoryEntryJson(const HistoryEntry& entry) {
  std::string out;
  AppendHistoryEntryJson(entry, out);
  return out;
}

void HistoryBatch::Add(const ItemRecord& item, HistoryEnd how, int32_t day,
                       const std::string& reason, const std::string& key) {
  HistoryEntry entry;
  entry.endedDay = day;
  entry.how = how;
  entry.reason = reason;
  entry.item = item;
  entry.key = key;
  Add(entry);
}

void HistoryBatch::Add(const HistoryEntry& entry) {
  AppendHistoryEntryJson(entry, text_);
  text_ += '\n';
}

// One write at the end of the file; a write or sync that fails is undone by
// cutting the file back to where it ended, so a reader never meets half an
// entry that a later append would run on from, and a closing run again after
// the failure appends its entries once.
void HistoryBatch::Commit() {
  if (text_.empty()) return;
  AuctionLock lock(LockMode::kExclusive);
  // Never waiting on a FIFO planted there: this runs under the exclusive lock.
  Fd fd = OpenFile(kHistoryFileName, FileMode::kWrite | FileMode::kCreate | FileMode::kAppend |
                                         FileMode::kNoFollow | FileMode::kNoBlock);
  if (!fd) ThrowErrno(kLocHistoryWrite, kHistoryFileName);
  const FileFacts was = RegularOrThrow(fd, kLocHistoryWrite);
  // A last line without its end (a power loss cut it) is ended first, so the
  // batch's first entry starts a line of its own.
  char last = '\n';
  if (was.size > 0) {
    Fd reading = OpenFile(kHistoryFileName, FileMode::kRead | FileMode::kNoFollow | FileMode::kNoBlock);
    if (!reading || ReadFullAt(reading.get(), &last, 1, was.size - 1) < 0)
      FailClosing(fd, kLocHistoryWrite, errno);
  }
  const std::string text = last == '\n' ? text_ : "\n" + text_;
  if (!WriteAll(fd.get(), text)) {
    const int err = errno;
    CutTo(fd.get(), was.size);
    FailClosing(fd, kLocHistoryWrite, err);
  }
  if (!SyncData(fd.get())) {
    // Not known to be on disk: taken back, so the closing that fails now
    // and runs again appends it once.
    const int err = errno;
    CutTo(fd.get(), was.size);
    FailClosing(fd, kLocHistoryWrite, err);
  }
  fd.Reset();
  text_.clear();
}

namespace {

// How every entry's line begins (HistoryEntryJson puts the key first).
constexpr std::string_view kEntryStart = "{\"key\":\"";

// The entry of one line; false when the line is not one.
bool ParseEntry(std::string_view line, HistoryEntry& entry) {
  try {
    const Json object = Json::parse(line);
    entry.key = object.at("key").get<std::string>();
    entry.endedDay = static_cast<int32_t>(WholeNumber(object.at("endedDay"), INT32_MIN, INT32_MAX));
    if (!EndFromName(object.at("how").get<std::string>(), entry.how)) return false;
    entry.reason = object.contains("reason") ? object.at("reason").get<std::string>() : "";
    entry.item = ItemFromJson(object.at("item"));
    entry.home = object.contains("home") ? object.at("home").get<std::string>() : "";
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::vector<HistoryEntry> ReadHistory(int* repeats, int* damaged) {
  if (repeats) *repeats = 0;
  if (damaged) *damaged = 0;
  std::vector<HistoryEntry> entries;
  AuctionLock lock(LockMode::kShared);
  Fd fd = OpenFile(kHistoryFileName, FileMode::kRead | FileMode::kNoFollow | FileMode::kNoBlock);
  if (!fd && errno == ENOENT) return entries;
  if (!fd) ThrowErrno(kLocHistoryRead, kHistoryFileName);
  const FileFacts facts = RegularOrThrow(fd, kLocHistoryRead);
  std::string text;
  text.reserve(static_cast<std::size_t>(facts.size));
  if (!ReadToEnd(fd.get(), text, std::string::npos)) FailClosing(fd, kLocHistoryRead, errno);
  fd.Reset();

  std::map<std::string, std::size_t> byKey;
  auto keep = [&](HistoryEntry entry) {
    auto found = byKey.find(entry.key);
    if (found != byKey.end()) {
      entries[found->second] = std::move(entry);
      if (repeats) ++*repeats;
      return;
    }
    byKey.emplace(entry.key, entries.size());
    entries.push_back(std::move(entry));
  };
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    HistoryEntry entry;
    if (ParseEntry(line, entry)) {
      keep(std::move(entry));
      continue;
    }
    if (damaged) ++*damaged;
    // An older door appended its next entry onto a line a power loss had cut:
    // that entry starts within the line, where an entry's text begins.
    for (std::size_t from = line.find(kEntryStart, 1); from != std::string_view::npos;
         from = line.find(kEntryStart, from + 1))
      if (ParseEntry(line.substr(from), entry)) {
        keep(std::move(entry));
        break;
      }
  }
  return entries;
}

}  // namespace lotmara
