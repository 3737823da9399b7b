#include "auction/closing_journal.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>

#include "auction/lock.h"
#include "system/door_error.h"
#include "system/durable_file.h"
#include "system/file_ops.h"
#include "system/files.h"

namespace lotmara {

namespace {

enum Location : int {
  kLocJournalRead = 1221,
  kLocJournalWrite = 1222,
};

// Where a journal that replaces an earlier one is written before its rename.
constexpr const char* kJournalTempName = "auction.jn$";

// More than any closing writes (two lines for each of 32767 items, a few
// times over); the rest of a larger file is not read.
constexpr std::size_t kMostJournalBytes = 16u << 20;

// Message and notice numbers are 16-bit.
constexpr int kMostNumber = 32767;

// Listed day, end day, seller and description: the first bytes of the record.
constexpr std::size_t kIdentityBytes = 4 + 4 + 50 + 60;
static_assert(kItemLayout[3].offset + kItemLayout[3].size == static_cast<int>(kIdentityBytes));

std::string Line(const JournalEntry& e) {
  char text[64];
  std::snprintf(text, sizeof text, "%c %d %016llx %016llx\n", static_cast<char>(e.kind), e.number,
                static_cast<unsigned long long>(e.item), static_cast<unsigned long long>(e.key));
  return text;
}

std::string Lines(const std::vector<JournalEntry>& entries) {
  std::string text;
  for (const JournalEntry& e : entries) text += Line(e);
  return text;
}

// The entries of the journal's text; a line that is not one (the end of a
// write a kill cut short) is skipped.
std::vector<JournalEntry> Parse(const std::string& text) {
  std::vector<JournalEntry> entries;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // cut short: its files were never named
    const char* p = text.data() + at;
    const char* stop = text.data() + end;
    at = end + 1;
    JournalEntry e;
    if (stop - p < 5 || (p[0] != 'M' && p[0] != 'N') || p[1] != ' ') continue;
    e.kind = static_cast<JournalKind>(p[0]);
    auto [afterNumber, numberError] = std::from_chars(p + 2, stop, e.number);
    if (numberError != std::errc() || afterNumber >= stop || *afterNumber != ' ' || e.number < 1 ||
        e.number > kMostNumber)
      continue;
    auto [afterItem, itemError] = std::from_chars(afterNumber + 1, stop, e.item, 16);
    if (itemError != std::errc() || afterItem >= stop || *afterItem != ' ') continue;
    auto [afterKey, keyError] = std::from_chars(afterItem + 1, stop, e.key, 16);
    if (keyError != std::errc() || afterKey != stop) continue;
    entries.push_back(e);
  }
  return entries;
}

// The journal's entries, and whether there is one; nothing is created.
std::vector<JournalEntry> ReadJournal(bool& present) {
  present = false;
  Fd fd = OpenDoorFile(kJournalFileName, FileMode::kRead, kLocJournalRead);
  if (!fd && errno == ENOENT) return {};
  if (!fd) ThrowErrno(kLocJournalRead, kJournalFileName);
  present = true;
  std::string text;
  if (!ReadToEnd(fd.get(), text, kMostJournalBytes)) ThrowErrno(kLocJournalRead, kJournalFileName);
  return Parse(text);
}

void WriteOrThrow(int fd, const std::string& text, const char* name) {
  if (!WriteAll(fd, text)) throw WriteFailure(errno, kLocJournalWrite, name);
}

}  // namespace

uint64_t ClosingIdentity(const ItemRecord& item) {
  char bytes[kItemRecordSize];
  EncodeItem(item, bytes);
  uint64_t hash = 14695981039346656037ull;  // FNV-1a, 64 bits
  for (std::size_t i = 0; i < kIdentityBytes; ++i) {
    hash ^= static_cast<unsigned char>(bytes[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

void ClosingJournal::Load() { leftover_ = ReadJournal(left_); }

// Rule (4): a journal an earlier closing left is carried into the new one,
// which replaces it whole (durable_file.h); else the journal is made new.
void ClosingJournal::Create(const std::vector<JournalEntry>& first) {
  std::vector<JournalEntry> carried;
  for (const JournalEntry& e : leftover_)
    if (written_.insert(e).second) carried.push_back(e);
  for (const JournalEntry& e : first)
    if (written_.insert(e).second) carried.push_back(e);
  try {
    out_ = left_ ? Replace(Lines(carried)) : Start(Lines(carried));
  } catch (...) {
    written_.clear();
    throw;
  }
}

// The journal made new, holding text.
Fd ClosingJournal::Start(const std::string& text) {
  Fd fd = OpenDoorFile(kJournalFileName, FileMode::kWrite | FileMode::kNew, kLocJournalWrite);
  if (!fd) throw WriteFailure(errno, kLocJournalWrite, kJournalFileName);
  if (!WriteAll(fd.get(), text)) {
    const int err = errno;
    fd.Reset();
    RemoveName(kJournalFileName);
    throw WriteFailure(err, kLocJournalWrite, kJournalFileName);
  }
  return fd;
}

// The journal left replaced by one holding text: the files it names keep
// their entries at every moment, a power loss included.
Fd ClosingJournal::Replace(const std::string& text) {
  ReplacementFile next(kJournalTempName, {.open = kLocJournalWrite,
                                          .sync = kLocJournalWrite,
                                          .rename = kLocJournalWrite,
                                          .directory = kLocJournalWrite});
  WriteOrThrow(next.fd(), text, kJournalTempName);
  next.Sync();
  next.ReplaceOver(kJournalFileName);
  return next.Release();
}

void ClosingJournal::Add(const std::vector<JournalEntry>& entries) {
  if (entries.empty()) return;
  if (!out_) return Create(entries);
  std::vector<JournalEntry> fresh;
  for (const JournalEntry& e : entries)
    if (written_.insert(e).second) fresh.push_back(e);
  if (!fresh.empty()) WriteOrThrow(out_.get(), Lines(fresh), kJournalFileName);
}

void ClosingJournal::Sync() {
  if (!out_ && left_) {
    // Only the journal an interrupted closing left, whose files are adopted:
    // it may never have been synced.
    out_ = OpenDoorFile(kJournalFileName, FileMode::kRead, kLocJournalWrite);
    if (!out_) throw WriteFailure(errno, kLocJournalWrite, kJournalFileName);
  }
  if (out_ && !SyncFile(out_.get())) throw WriteFailure(errno, kLocJournalWrite, kJournalFileName);
}

bool ClosingJournal::Remove() {
  out_.Reset();
  left_ = false;
  leftover_.clear();
  written_.clear();
  return RemoveName(kJournalFileName) || errno == ENOENT;
}

std::set<int> NumbersHeldByJournal(JournalKind kind) {
  AuctionLock lock(LockMode::kShared);
  bool present = false;
  std::set<int> numbers;
  for (const JournalEntry& e : ReadJournal(present))
    if (e.kind == kind) numbers.insert(e.number);
  return numbers;
}

}  // namespace lotmara
