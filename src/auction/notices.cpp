#include "auction/notices.h"

#include <cerrno>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "auction/closing_journal.h"
#include "auction/days.h"
#include "auction/league_notices.h"
#include "auction/lock.h"
#include "auction/say.h"
#include "auction/text.h"
#include "door/pause.h"
#include "screen/output.h"
#include "system/door_error.h"
#include "system/durable_file.h"
#include "system/files.h"

namespace lotmara {

namespace {

enum Location : int {
  kLocNoticeList = 1311,
  kLocNoticeWrite = 1312,
  kLocNoticeRead = 1313,
  kLocNoticeDelete = 1314,
};

constexpr int kMaxNotice = 32767;
constexpr const char* kNoticeTempName = "notice.$$$";
constexpr const char* kKindWords[] = {"REMOVED", "WON", "OUTBID", "STOOD"};

// The lines of a notice file, in order:
//   addressee, kind word, item description, high bid, seller, detail.
constexpr std::size_t kNoticeLines = 6;

bool ReadNotice(int fd, std::vector<std::string>& lines) {
  std::string text;
  if (!ReadToEnd(fd, text, 4096)) return false;
  lines = SplitLines(text, kNoticeLines);
  lines.resize(kNoticeLines);
  return true;
}

// Opens notice k without following a link or waiting on a FIFO; none when it
// is gone or is not a regular file.
Fd OpenNotice(const std::string& name, FileMode mode) {
  Fd fd = OpenFile(name, mode | FileMode::kNoFollow | FileMode::kNoBlock);
  if (!fd) return fd;
  const auto facts = FactsOf(fd.get());
  if (!facts || !facts->regular) fd.Reset();
  return fd;
}

void ShowOne(const std::vector<std::string>& l) {
  ClearScreen(0);
  const std::string& kind = l[1];
  if (kind == kKindWords[static_cast<int>(NoticeKind::kRemoved)]) {
    Say(" The Sysop has removed your item from the auction.", 12);
  } else if (kind == kKindWords[static_cast<int>(NoticeKind::kWon)]) {
    Say(" Congratulations!  You have won an auction.  Contact the seller to settle.", 10);
  } else if (kind == kKindWords[static_cast<int>(NoticeKind::kStood)]) {
    Say(" The home board of an item has confirmed your bid.", 10);
  } else {
    Say(" You have been outbid on an item.", 14);
  }
  Say(Rule(80), 8);
  NewLines(1);
  Say("@To:@ " + l[0], 4);
  Say("@Item:@ " + l[2], 4);
  Say("@High Bid:@ `$`" + l[3], 4);
  Say("@Seller:@ " + l[4], 4);
  if (!l[5].empty()) Say("@Reason:@ " + l[5], 4);
  Say(Rule(80), 8);
  PressEnter();
}

}  // namespace

std::set<int> NoticeNumbers() {
  std::set<int> numbers;
  if (!ListDirectory(".", [&](const char* name) {
        if (int k = NoticeNumberOf(name)) numbers.insert(k);
      }))
    ThrowErrno(kLocNoticeList, ".");
  return numbers;
}

// One line per field, CR LF ended, with line breaks in a text made blanks so
// a field can never become two lines.
std::string NoticeText(NoticeKind kind, const std::string& addressee, const ItemRecord& item,
                       const std::string& detail) {
  const std::string fields[kNoticeLines] = {
      addressee, kKindWords[static_cast<int>(kind)], item.shortDescription.Trimmed(),
      NumberText(item.highBid), item.seller.Trimmed(), detail};
  std::string text;
  for (std::string field : fields) {
    for (char& c : field)
      if (c == '\r' || c == '\n') c = ' ';
    text += TrimTrailingBlanks(field) + "\r\n";
  }
  return text;
}

std::string NoticeFileName(int k) { return std::to_string(k) + ".NTC"; }

int NoticeNumberOf(const std::string& name) { return NumberedFileOf(name, ".NTC", kMaxNotice); }

namespace {

// Under the exclusive lock, gives the notice written to pending (or, where
// pending is not open, written now under the temporary name) the smallest
// free number, and takes it.
int NumberNotice(PendingFile& pending, const std::string& text) {
  AuctionLock lock(LockMode::kExclusive);
  auto fail = [&](const std::string& name) {
    const int err = errno;
    pending.Discard();
    errno = err;
    ThrowErrno(kLocNoticeWrite, name);
  };
  const bool named = !pending;
  if (named) {
    // A temporary left by a killed door is nobody's: the lock is ours.
    if (!RemoveName(kNoticeTempName) && errno != ENOENT) ThrowErrno(kLocNoticeWrite, kNoticeTempName);
    Fd fd = OpenFile(kNoticeTempName, FileMode::kWrite | FileMode::kNew | FileMode::kNoFollow);
    if (!fd) ThrowErrno(kLocNoticeWrite, kNoticeTempName);
    pending = PendingFile::Named(std::move(fd), kNoticeTempName);
    if (!pending.Write(text)) fail(kNoticeTempName);
    if (!pending.Sync()) fail(kNoticeTempName);
  }
  std::set<int> taken = NoticeNumbers();
  // Numbers an unfinished closing or league poll gave out stay its own.
  for (int k : NumbersHeldByJournal(JournalKind::kNotice)) taken.insert(k);
  for (int k : NoticesHeldByLeague()) taken.insert(k);
  int next = 1;
  const int k = PublishUnderLowestFree(pending, taken, next, kMaxNotice, NoticeFileName);
  if (k == 0) fail(next <= kMaxNotice ? NoticeFileName(next) : named ? kNoticeTempName : "a new notice file");
  Fd published;
  pending.Done(published);  // a temporary name left is removed by the next writer
  return k;
}

}  // namespace

int WriteNotice(NoticeKind kind, const std::string& addressee, const ItemRecord& item,
                const std::string& detail) {
  const std::string text = NoticeText(kind, addressee, item, detail);
  // Written whole and synced before the lock is taken, in a file without a
  // name, so that the lock is held only to number it: a bid that tells the
  // outbid bidder keeps the other nodes waiting no longer for the notice's
  // sync. Where the file system has no such files, the temporary name is
  // the lock's, as is the numbering.
  PendingFile pending = PendingFile::Unnamed(".");
  const bool named = !pending;
  if (named && !UnnamedFilesMissing(errno)) ThrowErrno(kLocNoticeWrite, ".");
  if (!named && (!pending.Write(text) || !pending.Sync())) ThrowErrno(kLocNoticeWrite, "a new notice file");
  const int number = NumberNotice(pending, text);
  // Its name made durable once the other nodes may go on: a notice told
  // must survive a power loss as the bid does.
  SyncDirectory(".");
  return number;
}

// Claimed like a closing message: an exclusive lock on the file itself,
// taken without waiting, so two nodes never show one notice. A notice an
// unfinished closing or league poll holds waits for it: shown now, it would
// be written again when its poll is.
void ShowNotices() {
  std::set<int> held = NumbersHeldByJournal(JournalKind::kNotice);
  for (int k : NoticesHeldByLeague()) held.insert(k);
  for (int k : NoticeNumbers()) {
    if (held.count(k)) continue;
    const std::string name = NoticeFileName(k);
    std::vector<std::string> lines;
    std::optional<AuctionLock> reading(std::in_place, LockMode::kShared);
    Fd fd = OpenNotice(name, FileMode::kReadWrite);
    if (!fd || !ReadNotice(fd.get(), lines)) continue;
    if (TrimTrailingBlanks(lines[0]) != TrimTrailingBlanks(FixedText<50>(CallerName()).Trimmed()))
      continue;
    if (!TryLockWholeFile(fd.get())) continue;
    if (!StillAt(fd.get(), name, /*followLink=*/false)) continue;
    reading.reset();
    ShowOne(lines);
    if (!RemoveName(name) && errno != ENOENT) ThrowErrno(kLocNoticeDelete, name);
  }
}

std::vector<NoticeSummary> ListNotices() {
  std::vector<NoticeSummary> list;
  const std::set<int> numbers = NoticeNumbers();
  if (numbers.empty()) return list;
  AuctionLock lock(LockMode::kShared);
  for (int k : numbers) {
    Fd fd = OpenNotice(NoticeFileName(k), FileMode::kRead);
    std::vector<std::string> lines;
    if (!fd || !ReadNotice(fd.get(), lines)) continue;
    list.push_back({k, lines[0], lines[1], lines[2]});
  }
  return list;
}

}  // namespace lotmara
