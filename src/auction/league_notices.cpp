/*
 * Gives the notices of one poll their file numbers and writes them so that a rerun after a kill
 * finds its earlier work. Load fills left_ from a journal left behind, and Add queues each text
 * under a key that a rerun computes alike. Write matches those keys against left_, journals the
 * numbers newly given, then publishes the files; Finish drops the journal. Load must come first,
 * or Write would number notices already written afresh.
 */
#include "auction/league_notices.h"

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "auction/closing_journal.h"
#include "auction/lock.h"
#include "system/door_error.h"
#include "system/durable_file.h"
#include "system/file_ops.h"
#include "system/files.h"
#include "system/regular_file.h"

namespace lotmara {

namespace {

enum Location : int {
  kLocJournalRead = 1421,
  kLocJournalWrite = 1422,
  kLocNoticeWrite = 1423,
};

constexpr const char* kNoticeTempName = "league.nt$";
constexpr int kMostNumber = 32767;
// Far more than one poll's notices; the rest of a larger file is not read.
constexpr std::size_t kMostJournalBytes = 4u << 20;

// FNV-1a; passing an earlier result as hash continues it, as if both strings had been hashed in
// one piece. Keys outlive the process in the journal, so a changed hash would no longer match a
// journal left.
uint64_t Fnv(std::string_view bytes, uint64_t hash = 14695981039346656037ull) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The journal's lines; one that is not a line (the end of a write a kill cut
// short, whose notice was never named) is skipped.
std::map<uint64_t, int> ReadJournal(bool& present) {
  present = false;
  std::map<uint64_t, int> entries;
  Fd fd = OpenDoorFile(kLeagueJournalFileName, FileMode::kRead, kLocJournalRead);
  // No journal is an ordinary state, an empty map; other failures throw, so an unreadable journal
  // is not taken for none.
  if (!fd && errno == ENOENT) return entries;
  if (!fd) ThrowErrno(kLocJournalRead, kLeagueJournalFileName);
  present = true;
  std::string text;
  if (!ReadToEnd(fd.get(), text, kMostJournalBytes)) ThrowErrno(kLocJournalRead, kLeagueJournalFileName);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const char* p = text.data() + at;
    const char* stop = text.data() + end;
    at = end + 1;
    int number = 0;
    uint64_t key = 0;
    auto [afterNumber, e1] = std::from_chars(p, stop, number);
    // The bound is tested before afterNumber is read. "12 00000000000000ff" gives number 12 and
    // key 255; a line numbered 0 or 40000 is dropped.
    if (e1 != std::errc() || afterNumber >= stop || *afterNumber != ' ' || number < 1 || number > kMostNumber) continue;
    auto [afterKey, e2] = std::from_chars(afterNumber + 1, stop, key, 16);
    if (e2 != std::errc() || afterKey != stop) continue;
    // The last line for a key wins: Write appends a second one when a notice has to move to
    // another number.
    entries[key] = number;
  }
  return entries;
}

// What stands as notice k: the text itself, nothing, or something else.
enum class Found { kSame, kMissing, kOther };

Found Look(int k, const std::string& text) {
  const std::string name = NoticeFileName(k);
  Fd fd;
  try {
    fd = OpenDoorFile(name, FileMode::kRead, kLocNoticeWrite);
  } catch (const NotARegularFile&) {
    return Found::kOther;
  }
  if (!fd && errno == ENOENT) return Found::kMissing;
  if (!fd) ThrowErrno(kLocNoticeWrite, name);
  std::string now;
  // One byte beyond the text is enough to tell a longer file apart: for 100 bytes at most 101 are
  // read.
  if (!ReadToEnd(fd.get(), now, text.size() + 1)) ThrowErrno(kLocNoticeWrite, name);
  return now == text ? Found::kSame : Found::kOther;
}

// Appends lines to the journal and syncs it (rule 1); the journal made
// anew has its name synced too.
void Journal(const std::string& lines, bool& present) {
  Fd fd = OpenDoorFile(kLeagueJournalFileName, FileMode::kWrite | FileMode::kAppend | FileMode::kCreate,
                       kLocJournalWrite);
  if (!fd || !WriteAll(fd.get(), lines) || !SyncFile(fd.get()))
    throw WriteFailure(errno, kLocJournalWrite, kLeagueJournalFileName);
  if (!present && !SyncDirectory(".")) throw WriteFailure(errno, kLocJournalWrite, ".");
  present = true;
}

std::string Line(int number, uint64_t key) {
  char text[48];
  std::snprintf(text, sizeof text, "%d %016llx\n", number, static_cast<unsigned long long>(key));
  return text;
}

// Writes text as notice k: false (errno EEXIST) when the name is taken.
bool WriteAs(int k, const std::string& text) {
  PendingFile pending = PendingFile::Unnamed(".");
  if (!pending) {
    if (!UnnamedFilesMissing(errno)) ThrowErrno(kLocNoticeWrite, ".");
    // One fixed temporary name is enough, as Write calls this under the exclusive lock.
    RemoveLeftover(kNoticeTempName, kLocNoticeWrite);
    Fd fd = OpenDoorFile(kNoticeTempName, FileMode::kWrite | FileMode::kCreate | FileMode::kNew, kLocNoticeWrite);
    if (!fd) ThrowErrno(kLocNoticeWrite, kNoticeTempName);
    pending = PendingFile::Named(std::move(fd), kNoticeTempName);
  }
  // Content is synced before the name is published, so a notice's name does not appear on a
  // half-written file.
  if (!pending.Write(text) || !pending.Sync()) ThrowErrno(kLocNoticeWrite, NoticeFileName(k));
  if (!pending.PublishAs(NoticeFileName(k))) {
    if (errno == EEXIST) return false;
    ThrowErrno(kLocNoticeWrite, NoticeFileName(k));
  }
  Fd published;
  pending.Done(published);
  return true;
}

}  // namespace

uint64_t LeagueNoticeKey(const std::string& from, uint64_t sequence, const std::string& text, int occurrence) {
  // For from "A", sequence 7 and occurrence 0 this hashes "A#7#0#" followed by the text.
  return Fnv(text, Fnv(from + "#" + std::to_string(sequence) + "#" + std::to_string(occurrence) + "#"));
}

void LeagueNotices::Load() { left_ = ReadJournal(present_); }

void LeagueNotices::Add(const std::string& from, uint64_t sequence, NoticeKind kind, const std::string& addressee,
                        const ItemRecord& item, const std::string& detail) {
  std::string text = NoticeText(kind, addressee, item, detail);
  // Equal texts from one packet count 0, 1, 2 and so get distinct keys. Neither Write nor Finish
  // resets the counts.
  const int occurrence = occurrences_[from + "#" + std::to_string(sequence) + "#" + text]++;
  // Braced initializers run left to right, so the key is computed before text is moved away.
  queued_.push_back({LeagueNoticeKey(from, sequence, text, occurrence), std::move(text)});
}

void LeagueNotices::Write() {
  if (queued_.empty()) return;
  AuctionLock lock(LockMode::kExclusive);
  std::set<int> taken = NoticeNumbers();
  for (int k : NumbersHeldByJournal(JournalKind::kNotice)) taken.insert(k);
  // Reserved even where no file stands, or fresh() could hand out a number that a later queued
  // notice is about to reuse.
  for (const auto& [key, k] : left_) taken.insert(k);
  int next = 1;
  auto fresh = [&]() {
    while (next <= kMostNumber && taken.count(next)) ++next;
    // When numbers run out in the first pass below, nothing has been journalled or written yet.
    if (next > kMostNumber) throw WriteFailure(ENOSPC, kLocNoticeWrite, NoticeFileName(kMostNumber));
    taken.insert(next);
    return next;
  };
  // Each notice's number: the one a journal left gave it, unless another
  // file stands there; else a free one.
  std::vector<std::pair<int, const Queued*>> toWrite;
  std::string lines;
  for (const Queued& q : queued_) {
    if (auto it = left_.find(q.key); it != left_.end()) {
      const int k = it->second;
      left_.erase(it);
      const Found found = Look(k, q.text);
      if (found == Found::kSame) continue;
      // The journal already names this number, so no line is added. kOther falls through to a free
      // number and a new line.
      if (found == Found::kMissing) {
        toWrite.push_back({k, &q});
        continue;
      }
    }
    const int k = fresh();
    lines += Line(k, q.key);
    toWrite.push_back({k, &q});
  }
  if (!lines.empty()) Journal(lines, present_);
  for (auto& [k, q] : toWrite)
    while (!WriteAs(k, q->text)) {
      // k refers into toWrite, so the next try uses the new number.
      k = fresh();  // taken by a file not listed: named in the journal first too
      Journal(Line(k, q->key), present_);
    }
  if (!toWrite.empty() && !SyncDirectory(".")) throw WriteFailure(errno, kLocNoticeWrite, ".");
  queued_.clear();
}

void LeagueNotices::Finish() {
  queued_.clear();
  if (!present_) return;
  if (!RemoveName(kLeagueJournalFileName) && errno != ENOENT) ThrowErrno(kLocJournalWrite, kLeagueJournalFileName);
  present_ = false;
  left_.clear();
}

std::set<int> NoticesHeldByLeague() {
  AuctionLock lock(LockMode::kShared);
  bool present = false;
  std::set<int> numbers;
  for (const auto& [key, k] : ReadJournal(present)) numbers.insert(k);
  return numbers;
}

int ReleaseNoticesOfUnfinishedPoll() {
  AuctionLock lock(LockMode::kExclusive);
  bool present = false;
  const std::map<uint64_t, int> left = ReadJournal(present);
  if (!present) return -1;
  const std::set<int> standing = NoticeNumbers();
  int count = 0;
  // With 4, 5 and 6 journalled but only files 4 and 6 standing, the count is 2; 5 was numbered but
  // has no file.
  for (const auto& [key, k] : left) count += standing.count(k) ? 1 : 0;
  if (!RemoveName(kLeagueJournalFileName) && errno != ENOENT) ThrowErrno(kLocJournalWrite, kLeagueJournalFileName);
  // Without this sync a crash could bring the journal back, and its numbers would be held again.
  if (!SyncDirectory(".")) throw WriteFailure(errno, kLocJournalWrite, ".");
  return count;
}

}  // namespace lotmara
