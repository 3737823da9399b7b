// Closing expired auctions, the sellers' message files, and showing them.
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "auction/closing_journal.h"
#include "auction/days.h"
#include "system/file_ops.h"
#include "auction/history.h"
#include "auction/item_file.h"
#include "auction/league_board.h"
#include "auction/lock.h"
#include "auction/notices.h"
#include "auction/say.h"
#include "auction/screens.h"
#include "auction/settings.h"
#include "auction/text.h"
#include "door/fault_ending.h"
#include "door/pause.h"
#include "screen/output.h"
#include "system/door_error.h"
#include "system/durable_file.h"
#include "system/files.h"
#include "system/regular_file.h"
#include "system/services.h"

namespace lotmara {

namespace {

enum Location : int {
  kLocMessageList = 1201,
  kLocMessageWrite = 1202,
  kLocMessageRead = 1203,
  kLocMessageDelete = 1204,
  kLocMessageNumbers = 1205,
  kLocJournalDone = 1206,
};

// Message numbers are 16-bit.
constexpr int kMaxMessage = 32767;

// Up to this many messages a closing syncs each file it wrote; above it, one
// sync of the whole file system is cheaper (bench/closing_sync_bench).
constexpr std::size_t kSyncEachUpTo = 48;

// How much of a message the look for the caller's reads: line 1, the
// addressee (50 characters and CR LF), fits.
constexpr std::size_t kAddresseeBytes = 64;

// The message numbers in use, from one listing of the directory, and the
// smallest number that may be free (numbers are only ever taken here).
struct MessageNumbering {
  std::set<int> taken;
  int next = 1;
};

MessageNumbering ListMessages() {
  MessageNumbering numbering;
  if (!ListDirectory(".", [&](const char* name) {
        if (int k = MessageNumberOf(name)) numbering.taken.insert(k);
      }))
    ThrowErrno(kLocMessageList, ".");
  return numbering;
}

// The thirteen lines of the message for item, each ended by CR LF.
std::string MessageText(const ItemRecord& item) {
  const std::string lines[] = {
      item.seller.str(),
      item.highBidder.str(),
      item.shortDescription.str(),
      NumberText(item.highBid),
      item.highBidder.str(),
      item.highBidderAddress.str(),
      item.highBidderCityStateZip.str(),
      item.highBidderPhone.str(),
      NumberText(item.secondBid),
      item.secondBidder.str(),
      item.secondBidderAddress.str(),
      item.secondBidderCityStateZip.str(),
      item.secondBidderPhone.str(),
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The name a message or notice is written under before it is linked into
// place, on a file system without unnamed files.
constexpr const char* kMessageTempName = "message.$$$";

// Removes what a killed door left under the temporary name. Called under the
// exclusive lock, when no other node is writing a message.
void RemoveLeftoverMessageTemp() { RemoveLeftover(kMessageTempName, kLocMessageWrite); }

// A message or notice written whole but not yet given its number
// (PendingFile): an unnamed file where the file system has them, else the
// file "message.$$$". Its failures are raised as the closing's write failures.
class PendingMessage {
 public:
  // Writes text; `what` names the file in a failure ("a new message file").
  PendingMessage(const std::string& text, const char* what) : file_(PendingFile::Unnamed(".")) {
    if (!file_ && UnnamedFilesMissing(errno)) {
      Fd fd = OpenDoorFile(kMessageTempName, FileMode::kWrite | FileMode::kNew, kLocMessageWrite);
      if (!fd) throw WriteFailure(errno, kLocMessageWrite, kMessageTempName);
      file_ = PendingFile::Named(std::move(fd), kMessageTempName);
    } else if (!file_) {
      throw WriteFailure(errno, kLocMessageWrite, ".");
    }
    if (!file_.Write(text)) Fail(file_.named() ? kMessageTempName : what);
  }

  // Gives the file the name; false when the name is taken. Any other failure
  // is thrown, after discarding the file.
  bool NameAs(const std::string& name) {
    if (file_.PublishAs(name)) return true;
    if (errno == EEXIST) return false;
    Fail(name);
  }
  // Gives the file the smallest free number of numbering, and takes it.
  int NameLowest(MessageNumbering& numbering) {
    const int k = PublishUnderLowestFree(file_, numbering.taken, numbering.next, kMaxMessage, MessageFileName);
    if (k > 0) return k;
    if (numbering.next > kMaxMessage) throw DoorError(kErrOverflow, kLocMessageWrite, "");
    Fail(MessageFileName(numbering.next));
  }
  // The named file's descriptor; the temporary name, if any, is removed.
  Fd Done() {
    Fd fd;
    if (!file_.Done(fd)) ThrowErrno(kLocMessageWrite, kMessageTempName);
    return fd;
  }

 private:
  [[noreturn]] void Fail(const std::string& name) {
    const int err = errno;
    file_.Discard();
    throw WriteFailure(err, kLocMessageWrite, name);
  }

  PendingFile file_;
};

// Writes the message for item as the smallest free number, and takes that
// number. The caller holds the exclusive lock.
int WriteMessage(const ItemRecord& item, MessageNumbering& numbering) {
  PendingMessage pending(MessageText(item), "a new message file");
  const int k = pending.NameLowest(numbering);
  if (!pending.Done().Close()) throw WriteFailure(errno, kLocMessageWrite, MessageFileName(k));
  return k;
}

// Reads up to size bytes of the message open as fd from its start.
std::string ReadMessage(int fd, const std::string& name, std::size_t size) {
  std::string text(size, '\0');
  const ssize_t got = ReadFullAt(fd, text.data(), text.size(), 0);
  if (got < 0) ThrowErrno(kLocMessageRead, name);
  text.resize(static_cast<std::size_t>(got));
  return text;
}

// The whole message (at most 64 KiB; a message is thirteen short lines).
std::string ReadWholeMessage(int fd, const std::string& name) {
  return ReadMessage(fd, name, 64 * 1024);
}

// Line 1 of the message open as fd, the addressee, reading only its first
// bytes unless line 1 is longer than a stored name.
std::string Addressee(int fd, const std::string& name) {
  std::string text = ReadMessage(fd, name, kAddresseeBytes);
  if (text.find('\n') == std::string::npos && text.size() == kAddresseeBytes)
    text = ReadWholeMessage(fd, name);
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Opens message file name for the look and the claim: read and write (the
// claim is a write lock), never through a link, only a regular file; -1 when
// it is gone (another node showed it since the listing).
Fd OpenMessage(const std::string& name) {
  Fd fd = OpenDoorFile(name, FileMode::kReadWrite, kLocMessageRead);
  if (!fd && errno != ENOENT) ThrowErrno(kLocMessageRead, name);
  return fd;
}

// What ShowClaimed found.
enum class Shown { kShown, kGone, kWaiting };

// Claims and shows the caller's message k, open as fd, then deletes it
// (lock.h, rule 7). A message another process holds a lock on cannot be
// claimed now: it stays for a later visit.
Shown ShowClaimed(int k, int fd) {
  const std::string name = MessageFileName(k);
  if (!TryLockWholeFile(fd)) return Shown::kWaiting;
  // Gone when it has been shown and deleted, and its number taken again,
  // since it was opened.
  if (!StillAt(fd, name)) return Shown::kGone;
  std::vector<std::string> lines = SplitLines(ReadWholeMessage(fd, name), 13);
  lines.resize(13);  // a damaged file shows its missing lines empty

  ClearScreen(0);
  Say(" This Message will be deleted after you read it.  You need to write down the", 12);
  Say(" information or do a screen capture.", 12);
  Say(Rule(80), 8);
  NewLines(1);
  Say("@To:@ " + lines[0], 4);
  Say("@From:@ " + lines[1], 4);
  Say("@Subject:@ " + lines[2], 4);
  Say(Rule(80), 8);
  Say("@Highest Bid:@ `$`" + lines[3], 4);
  Say("@Highest Bidder:@ " + lines[4], 4);
  Say("@Street Address:@ " + lines[5], 4);
  Say("@City/State/Zip:@ " + lines[6], 4);
  Say("@Phone:@ " + lines[7], 4);
  Say(Rule(80), 8);
  Say("@2nd Highest Bid:@ `$`" + lines[8], 4);
  Say("@2nd Highest Bidder:@ " + lines[9], 4);
  Say("@Street Address:@ " + lines[10], 4);
  Say("@City/State/Zip:@ " + lines[11], 4);
  Say("@Phone:@ " + lines[12], 4);
  PressEnter();
  if (!RemoveName(name) && errno != ENOENT) ThrowErrno(kLocMessageDelete, name);
  return Shown::kShown;
}

// Tells the caller that a message of theirs waits for a later visit.
void SayMessageWaiting() {
  NewLines(1);
  Say("A Message for You is Waiting; It Will Be Shown on a Later Visit.", 14);
  PressEnter();
}

// Whether "auction.dat" is another file than before (a compaction replaced it).
bool ItemFileReplaced(const FileFacts& before) {
  const auto now = FactsAt(kItemFileName);
  return !now || !now->SameFileAs(before);
}

// The name of file k of kind.
std::string NumberedName(JournalKind kind, int k) {
  return kind == JournalKind::kMessage ? MessageFileName(k) : NoticeFileName(k);
}

// What stands as file k of kind, against the text a closing would write there.
enum class Found {
  kMissing,  // nothing
  kSame,     // the text itself
  kOurs,     // the same item's file with other details (a bid came since)
  kForeign,  // another item's file, or not a regular file
};

// The lines that say which item a file is for: a message's seller and
// description; a notice's kind, description and seller.
bool SameItem(JournalKind kind, const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::vector<int> lines = kind == JournalKind::kMessage ? std::vector<int>{0, 2}
                                                                : std::vector<int>{1, 2, 4};
  for (int i : lines)
    if (a[i] != b[i]) return false;
  return true;
}

Found Look(JournalKind kind, int k, const std::string& text) {
  const std::string name = NumberedName(kind, k);
  Fd fd;
  try {
    fd = OpenDoorFile(name, FileMode::kRead, kLocMessageRead);
  } catch (const NotARegularFile&) {
    return Found::kForeign;
  }
  if (!fd && errno == ENOENT) return Found::kMissing;
  if (!fd) ThrowErrno(kLocMessageRead, name);
  const std::string now = ReadWholeMessage(fd.get(), name);
  if (now == text) return Found::kSame;
  std::vector<std::string> was = SplitLines(now, 13), wanted = SplitLines(text, 13);
  was.resize(13);
  wanted.resize(13);
  return SameItem(kind, was, wanted) ? Found::kOurs : Found::kForeign;
}

// What a closing does about one item's file.
enum class Action {
  kWrite,    // writes it under a free number
  kAdopt,    // an interrupted closing wrote it as it should be: kept
  kRewrite,  // an interrupted closing wrote it before a bid came: written again
};
struct Choice {
  int number = 0;
  Action action = Action::kWrite;
  uint64_t key = 0;  // a message's: its history entry's key
};

// The numbers of one kind of file in one closing: those the directory holds,
// those the journal of an interrupted closing gave the items, and those this
// closing has given out. Numbers are only ever taken under the exclusive lock.
class Numbering {
 public:
  Numbering(JournalKind kind, const std::vector<JournalEntry>& journal) : kind_(kind) {
    for (const JournalEntry& e : journal)
      if (e.kind == kind) claims_.emplace(e.item, std::pair(e.number, e.key));
  }

  // The number for the item whose file is to hold text: the one an
  // interrupted closing wrote for it (with its key), else the smallest free
  // one (with a new key); none when every number is taken.
  std::optional<Choice> Assign(uint64_t item, const std::string& text) {
    auto [at, end] = claims_.equal_range(item);
    while (at != end) {
      const auto [k, key] = at->second;
      at = claims_.erase(at);
      if (given_.count(k)) continue;  // an item alike in every field took it
      switch (Look(kind_, k, text)) {
        case Found::kSame: given_.insert(k); return Choice{k, Action::kAdopt, key};
        case Found::kOurs: given_.insert(k); return Choice{k, Action::kRewrite, key};
        case Found::kMissing:
        case Found::kForeign: break;
      }
    }
    if (const std::optional<int> k = Free())
      return Choice{*k, Action::kWrite, kind_ == JournalKind::kMessage ? RandomBits() : 0};
    return std::nullopt;
  }

  // The smallest free number, now given out; none when every one is taken.
  std::optional<int> Free() {
    if (!listed_) {
      taken_ = kind_ == JournalKind::kMessage ? ListMessages().taken : NoticeNumbers();
      listed_ = true;
    }
    for (; next_ <= kMaxMessage; ++next_)
      if (!taken_.count(next_) && !given_.count(next_)) {
        given_.insert(next_);
        return next_++;
      }
    return std::nullopt;
  }
  // k turned out to be taken by a file not listed.
  void Taken(int k) { taken_.insert(k); }

 private:
  JournalKind kind_;
  std::multimap<uint64_t, std::pair<int, uint64_t>> claims_;  // number and key, in the journal's order
  std::set<int> taken_, given_;
  bool listed_ = false;
  int next_ = 1;
};

// The files one closing names, to sync them before their items leave the item
// file, and to remove those it wrote when it fails before that. While they
// are few their descriptors are kept, to sync just them: cheaper than syncing
// the whole file system up to kSyncEachUpTo files.
class ClosingFiles {
 public:
  void Wrote(JournalKind kind, int k, Fd fd) {
    written_.push_back({kind, k});
    if (written_.size() + adopted_.size() <= kSyncEachUpTo) fds_.push_back(std::move(fd));
    else fds_.clear();
  }
  void Adopted(JournalKind kind, int k) {
    adopted_.push_back({kind, k});
    if (written_.size() + adopted_.size() > kSyncEachUpTo) fds_.clear();
  }
  // Makes every file named durable, with its name, and the journal with them
  // (closing_journal.h, rule 2). An adopted file was written by a closing
  // that may have been killed before its sync.
  void Sync(ClosingJournal& journal) {
    const bool many = written_.size() + adopted_.size() > kSyncEachUpTo;
    if (!many) {
      for (std::size_t i = 0; i < fds_.size(); ++i)
        if (!SyncFile(fds_[i].get())) throw WriteFailure(errno, kLocMessageWrite, NameOf(written_[i]));
      for (const Named& n : adopted_) {
        Fd fd = OpenDoorFile(NameOf(n), FileMode::kRead, kLocMessageWrite);
        if (!fd || !SyncFile(fd.get())) throw WriteFailure(errno, kLocMessageWrite, NameOf(n));
      }
      journal.Sync();
    }
    // Their names: the directory, or with many files the whole file system.
    Fd dir = OpenDoorFile(".", FileMode::kRead | FileMode::kDirectory, kLocMessageWrite);
    if (!dir) throw WriteFailure(errno, kLocMessageWrite, ".");
    const bool synced = many ? SyncFileSystem(dir.get()) : SyncFile(dir.get());
    const int err = errno;
    dir.Reset();
    if (!synced) throw WriteFailure(err, kLocMessageWrite, ".");
  }
  // Removes the files this closing wrote; false when one could not be.
  bool RemoveWritten() {
    fds_.clear();
    bool all = true;
    for (const Named& n : written_) all = (RemoveName(NameOf(n)) || errno == ENOENT) && all;
    written_.clear();
    return all;
  }
  void CloseAll() { fds_.clear(); }

 private:
  struct Named {
    JournalKind kind;
    int number;
  };
  static std::string NameOf(const Named& n) { return NumberedName(n.kind, n.number); }
  std::vector<Named> written_, adopted_;
  std::vector<Fd> fds_;
};

// What a closing could not do, for the error log: the reason is its line.
class ClosingShortfall : public DoorError {
 public:
  explicit ClosingShortfall(std::string reason)
      : DoorError(kErrOverflow, kLocMessageNumbers, ""), reason_(std::move(reason)) {}
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  std::string reason_;
};

std::string Counted(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One closing of the expired auctions, under the exclusive lock. Every expired
// item gets a message number and its message (and, when the sysop turns them
// on, its winner a notice) and a history entry, and leaves the item file; an
// item for which no message number is free stays open. The journal tells a
// message written by an interrupted closing from a new one, so each is
// written once (closing_journal.h).
class Closing {
 public:
  ClosingOutcome Run() {
    journal_.Load();
    messages_.emplace(JournalKind::kMessage, journal_.Leftover());
    notices_.emplace(JournalKind::kNotice, journal_.Leftover());
    const std::optional<FileFacts> before = FactsAt(kItemFileName);
    try {
      CompactItems([&](const ItemRecord& item) { return Keep(item); },
                   [&](const ItemRecord& item) { Drop(item); }, [&] { BeforeReplace(); });
    } catch (...) {
      Undo(before && !ItemFileReplaced(*before));
      throw;
    }
    files_.CloseAll();
    // Rule (3) of the journal: the closing is complete.
    if ((journal_.WasLeft() || journaled_) && !journal_.Remove())
      ThrowErrno(kLocJournalDone, kJournalFileName);
    LogShortfalls();
    return {closed_, leftOpen_};
  }

 private:
  // A message, or a winner's notice, of one closed item.
  struct Queued {
    JournalKind kind;
    Choice choice;
    uint64_t item;
    std::string text;
    ItemRecord record;  // a message's: for its history entry
    int32_t day = 0;
  };
  // Files are written in batches, each named in the journal first.
  static constexpr std::size_t kBatch = 256;

  // The keep rule: an item closes on its end day itself (today is taken
  // afresh for every record), and only with a message number.
  bool Keep(const ItemRecord& item) {
    if (item.endDay > TodayDayNumber()) return true;
    const uint64_t id = ClosingIdentity(item);
    std::string text = MessageText(item);
    const std::optional<Choice> choice = messages_->Assign(id, text);
    if (!choice) {
      ++leftOpen_;
      return true;
    }
    chosen_ = Queued{JournalKind::kMessage, *choice, id, std::move(text), item, TodayDayNumber()};
    return false;
  }

  // The dropped action, right after Keep said no for the same item.
  void Drop(const ItemRecord& item) {
    ++closed_;
    const uint64_t id = chosen_.item;
    queue_.push_back(std::move(chosen_));
    // A winner who bid from another board of the league is told there, by
    // the item's ending; here a caller of their name would be told instead.
    if (Settings().bidderNotices && ClosingEnd(item) == HistoryEnd::kSold && !WonElsewhere(item)) {
      std::string text = NoticeText(NoticeKind::kWon, item.highBidder.Trimmed(), item);
      if (const std::optional<Choice> n = notices_->Assign(id, text))
        queue_.push_back({JournalKind::kNotice, *n, id, std::move(text), {}, 0});
      else
        ++noticesSkipped_;
    }
    if (queue_.size() >= kBatch) Flush();
  }

  // Whether the winner's bid came from another board of the league, by the
  // origins of the remote bids, read once per closing; a board in no league
  // has none. Origins that cannot be read leave the notice here, as before.
  bool WonElsewhere(const ItemRecord& item) {
    if (!league_) {
      try {
        league_ = ReadLeagueBoardState();
      } catch (const DoorError& e) {
        LogFault(e);
        league_.emplace();
      }
    }
    return HighBidFromAnotherBoard(*league_, item);
  }

  // Names the queued files in the journal (rule 1), then writes them.
  void Flush() {
    std::vector<JournalEntry> entries;
    for (const Queued& q : queue_)
      if (q.choice.action != Action::kAdopt)
        entries.push_back({q.kind, q.choice.number, q.item, q.choice.key});
    journal_.Add(entries);
    journaled_ = journaled_ || !entries.empty();
    for (Queued& q : queue_) {
      if (q.choice.action == Action::kAdopt) {
        files_.Adopted(q.kind, q.choice.number);
      } else {
        if (q.choice.action == Action::kRewrite && !RemoveName(NumberedName(q.kind, q.choice.number)) &&
            errno != ENOENT)
          ThrowErrno(kLocMessageWrite, NumberedName(q.kind, q.choice.number));
        Write(q);
      }
      if (q.kind == JournalKind::kMessage)
        history_.Add(q.record, ClosingEnd(q.record), q.day, "", ClosingHistoryKey(q.choice.key));
    }
    queue_.clear();
  }

  // Writes q's file under its number, or under the next free one when a file
  // not listed has taken it since (named in the journal first, too).
  void Write(Queued& q) {
    Numbering& numbering = q.kind == JournalKind::kMessage ? *messages_ : *notices_;
    PendingMessage pending(q.text, q.kind == JournalKind::kMessage ? "a new message file"
                                                                   : "a new notice file");
    while (!pending.NameAs(NumberedName(q.kind, q.choice.number))) {
      numbering.Taken(q.choice.number);
      const std::optional<int> k = numbering.Free();
      if (!k) throw DoorError(kErrOverflow, kLocMessageWrite, NumberedName(q.kind, q.choice.number));
      q.choice.number = *k;
      journal_.Add({{q.kind, *k, q.item, q.choice.key}});
    }
    files_.Wrote(q.kind, q.choice.number, pending.Done());
  }

  // Before the items leave the item file: every file written and synced with
  // the journal, then the history appended, so a crash repeats at worst what
  // the journal lets the next closing find again.
  void BeforeReplace() {
    Flush();
    files_.Sync(journal_);
    history_.Commit();
    historyWritten_ = true;
  }

  // After a failure. Before the item file was replaced the items stay in it,
  // and the files this closing wrote go again (with the journal it started),
  // unless the history already holds their entries: then they stay, and the
  // journal, for the next closing to adopt under the same keys. A journal an
  // interrupted closing left stays too, naming what it wrote. After the item
  // file was replaced the closing is done but for its journal.
  void Undo(bool itemsStay) {
    files_.CloseAll();
    if (!itemsStay) {
      journal_.Remove();
      return;
    }
    if (historyWritten_) return;
    if (files_.RemoveWritten() && !journal_.WasLeft() && journaled_) journal_.Remove();
  }

  // Says once in the error log what the closing could not do, and why.
  void LogShortfalls() {
    if (leftOpen_ > 0)
      LogFault(ClosingShortfall(Counted(leftOpen_, "expired auction stays", "expired auctions stay") +
                                " open: no message number is free (1.MSG to " +
                                MessageFileName(kMaxMessage) + " all exist)"));
    if (noticesSkipped_ > 0)
      LogFault(ClosingShortfall(Counted(noticesSkipped_, "winner was", "winners were") +
                                " not left a notice: no notice number is free (1.NTC to " +
                                NoticeFileName(kMaxMessage) + " all exist)"));
  }

  ClosingJournal journal_;
  std::optional<Numbering> messages_, notices_;
  ClosingFiles files_;
  HistoryBatch history_;
  Queued chosen_{};  // Keep's choice, for the Drop that follows it
  std::optional<LeagueBoardState> league_;  // the remote bids' origins, once read
  std::vector<Queued> queue_;
  bool journaled_ = false;       // this closing wrote the journal
  bool historyWritten_ = false;  // and appended the history
  int closed_ = 0, leftOpen_ = 0, noticesSkipped_ = 0;
};

}  // namespace

std::string MessageFileName(int k) { return std::to_string(k) + ".MSG"; }

// The number of a message file name ("12.MSG": 12), or 0 when the name is not one.
int MessageNumberOf(const std::string& name) { return NumberedFileOf(name, ".MSG", kMaxMessage); }


int WriteClosingMessage(const ItemRecord& item) {
  AuctionLock lock(LockMode::kExclusive);
  RemoveLeftoverMessageTemp();
  MessageNumbering numbering = ListMessages();
  // Numbers an unfinished closing gave out stay its own.
  for (int k : NumbersHeldByJournal(JournalKind::kMessage)) numbering.taken.insert(k);
  return WriteMessage(item, numbering);
}

ClosingOutcome CloseExpiredAuctions() {
  // The numbers are listed under the same lock that writes the messages.
  AuctionLock lock(LockMode::kExclusive);
  RemoveLeftoverMessageTemp();
  return Closing().Run();
}

bool ClosingLeftUnfinished() {
  AuctionLock lock(LockMode::kShared);
  return FactsAt(kJournalFileName, false).has_value();
}

void CloseExpiredAuctionsForCaller() {
  try {
    CloseExpiredAuctions();
  } catch (const DoorError& e) {
    // A write that failed (a full disk, an I/O error): the item file is as it
    // was, and the session goes on with it. Anything else is for the trap.
    if (e.code() != kErrDiskFull && e.code() != kErrDeviceIo) throw;
    LogFault(e);
    NewLines(1);
    Say("Sorry, The Expired Auctions Could Not Be Closed Now.", 12);
    PressEnter();
  }
}

void CheckMessages() {
  // One look under one shared lock: every message present (gaps in the
  // numbering notwithstanding) is opened and only its addressee read; the
  // caller's stay open to be claimed and shown after the lock is let go.
  std::vector<std::pair<int, Fd>> mine;
  {
    AuctionLock lock(LockMode::kShared);
    const std::string me = CallerName();
    const std::set<int> held = NumbersHeldByJournal(JournalKind::kMessage);
    for (int k : ListMessages().taken) {
      if (held.count(k)) continue;  // its closing is not finished
      const std::string name = MessageFileName(k);
      Fd fd = OpenMessage(name);
      if (!fd) continue;
      if (TrimTrailingBlanks(Addressee(fd.get(), name)) != me) continue;
      mine.emplace_back(k, std::move(fd));
    }
  }
  bool waiting = false;
  for (auto& [k, fd] : mine) waiting = ShowClaimed(k, fd.get()) == Shown::kWaiting || waiting;
  if (waiting) SayMessageWaiting();
}

// A message is claimed before it is shown and deleted only after the caller's
// PressEnter, so two nodes never show one message and a hang-up or crash in
// between leaves it for the next visit (lock.h, rule 7).
void ShowMessage(int k) {
  const std::string name = MessageFileName(k);
  Fd fd;
  {
    // The shared lock: no message is read while a closing is writing it.
    AuctionLock reading(LockMode::kShared);
    if (NumbersHeldByJournal(JournalKind::kMessage).count(k)) return;
    fd = OpenMessage(name);
    if (!fd) return;
    // Claimed only when it is the caller's, so a message for somebody else is
    // never hidden from its addressee on another node.
    if (TrimTrailingBlanks(Addressee(fd.get(), name)) != CallerName()) return;
  }
  if (ShowClaimed(k, fd.get()) == Shown::kWaiting) SayMessageWaiting();
}

}  // namespace lotmara
