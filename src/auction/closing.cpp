// Closing expired auctions, the sellers' message files, and showing them.
#include <cerrno>
#include <optional>
#include <set>
#include <vector>

#include "auction/days.h"
#include "system/file_ops.h"
#include "auction/history.h"
#include "auction/item_file.h"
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
#include "system/files.h"
#include "system/regular_file.h"

namespace lotmara {

namespace {

enum Location : int {
  kLocMessageList = 1201,
  kLocMessageWrite = 1202,
  kLocMessageRead = 1203,
  kLocMessageDelete = 1204,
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

// The name a message is written under before it is linked into place, on a
// file system without unnamed files.
constexpr const char* kMessageTempName = "message.$$$";

// Removes what a killed door left under the temporary name. Called under the
// exclusive lock, when no other node is writing a message.
void RemoveLeftoverMessageTemp() {
  if (!RemoveName(kMessageTempName) && errno != ENOENT) {
    const int err = errno;
    const std::string kind = WhatIsAt(kMessageTempName);
    if (kind == "a directory") throw NotARegularFile(kMessageTempName, kind, kLocMessageWrite);
    errno = err;
    ThrowErrno(kLocMessageWrite, kMessageTempName);
  }
}

// A message written whole but not yet given its number: an unnamed file where
// the file system has them (nothing is left if the door is killed), else the
// file "message.$$$".
struct PendingMessage {
  Fd fd;
  bool named = false;

  PendingMessage() = default;
  PendingMessage(const PendingMessage&) = delete;
  PendingMessage& operator=(const PendingMessage&) = delete;
  ~PendingMessage() { Discard(); }
  void Discard() {
    fd.Reset();
    if (named) RemoveName(kMessageTempName);
    named = false;
  }
  // Gives the message the name; fails with EEXIST when it is taken.
  bool Link(const std::string& name) const {
    return named ? LinkName(kMessageTempName, name) : NameUnnamed(fd.get(), name);
  }
  // Throws the failure of the call that set errno, after discarding the file.
  [[noreturn]] void Fail(const std::string& name) {
    int err = errno;
    Discard();
    throw WriteFailure(err, kLocMessageWrite, name);
  }
};

void WritePending(PendingMessage& p, const std::string& text) {
  p.fd = OpenUnnamedFile(".");
  if (!p.fd && UnnamedFilesMissing(errno)) {
    p.fd = OpenDoorFile(kMessageTempName, FileMode::kWrite | FileMode::kNew, kLocMessageWrite);
    if (!p.fd) throw WriteFailure(errno, kLocMessageWrite, kMessageTempName);
    p.named = true;
  } else if (!p.fd) {
    throw WriteFailure(errno, kLocMessageWrite, ".");
  }
  if (!WriteAll(p.fd.get(), text)) p.Fail(p.named ? kMessageTempName : "a new message file");
}

// Writes the message for item as the smallest free number, and takes that
// number. The caller holds the exclusive lock; the compaction that calls this
// syncs the file before its item leaves the item file. The message is written
// whole first and then linked to its number, so a message file is never seen
// (or left by a killed door) half-written; link() fails on a name that
// exists, so a number is never taken twice.
// The messages one closing wrote: their numbers, to remove them again when
// the closing fails before their items leave the item file, and while they
// are few, their descriptors, to sync just them (cheaper than syncing the
// whole file system up to kSyncEachUpTo files).
struct WrittenMessages {
  std::vector<int> numbers;
  std::vector<Fd> fds;
  bool many = false;

  void Keep(int k, Fd fd) {
    numbers.push_back(k);
    if (!many && fds.size() < kSyncEachUpTo) {
      fds.push_back(std::move(fd));
      return;
    }
    many = true;
    fd.Reset();
    CloseAll();
  }
  void CloseAll() { fds.clear(); }
  // Makes every message written durable, with its name.
  void Sync() {
    if (numbers.empty()) return;
    if (!many)
      for (std::size_t i = 0; i < fds.size(); ++i)
        if (!SyncFile(fds[i].get()))
          throw WriteFailure(errno, kLocMessageWrite, MessageFileName(numbers[i]));
    // Their names: the directory, or with many files the whole file system.
    Fd dir = OpenDoorFile(".", FileMode::kRead | FileMode::kDirectory, kLocMessageWrite);
    if (!dir) throw WriteFailure(errno, kLocMessageWrite, ".");
    const bool synced = many ? SyncFileSystem(dir.get()) : SyncFile(dir.get());
    const int err = errno;
    dir.Reset();
    if (!synced) throw WriteFailure(err, kLocMessageWrite, ".");
  }
  void RemoveAll() {
    CloseAll();
    for (int k : numbers) RemoveName(MessageFileName(k));
    numbers.clear();
  }
};

int WriteMessage(const ItemRecord& item, MessageNumbering& numbering,
                 WrittenMessages* written = nullptr) {
  PendingMessage pending;
  WritePending(pending, MessageText(item));
  std::set<int>& taken = numbering.taken;
  for (int& k = numbering.next; k <= kMaxMessage; ++k) {
    if (taken.count(k)) continue;
    const std::string name = MessageFileName(k);
    if (!pending.Link(name)) {
      if (errno == EEXIST) {
        taken.insert(k);
        continue;
      }
      pending.Fail(name);
    }
    taken.insert(k);
    Fd fd = std::move(pending.fd);
    if (written != nullptr) {
      written->Keep(k, std::move(fd));
    } else if (!fd.Close()) {
      pending.Fail(name);
    }
    if (pending.named && !RemoveName(kMessageTempName)) {
      pending.named = false;
      ThrowErrno(kLocMessageWrite, kMessageTempName);
    }
    pending.named = false;
    return k++;
  }
  throw DoorError(kErrOverflow, kLocMessageWrite, "");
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

}  // namespace

std::string MessageFileName(int k) { return std::to_string(k) + ".MSG"; }

// The number of a message file name ("12.MSG": 12), or 0 when the name is not one.
int MessageNumberOf(const std::string& name) { return NumberedFileOf(name, ".MSG", kMaxMessage); }


int WriteClosingMessage() {
  AuctionLock lock(LockMode::kExclusive);
  RemoveLeftoverMessageTemp();
  MessageNumbering numbering = ListMessages();
  return WriteMessage(Item(), numbering);
}

int CloseExpiredAuctions() {
  // The numbers are listed under the same lock that writes the messages.
  AuctionLock lock(LockMode::kExclusive);
  RemoveLeftoverMessageTemp();
  // Listed when the first message is written, under the same lock.
  std::optional<MessageNumbering> numbering;
  WrittenMessages written;
  // The history of the closed items is written whole before they leave the
  // item file; a closing repeated after a crash appends them again under the
  // same keys, so an entry is never lost and a repeat is recognisable.
  HistoryBatch history;
  const bool notices = Settings().bidderNotices;
  NoticeBatch wonNotices;  // synced and removed with the messages, as they are
  int closed = 0;
  const std::optional<FileFacts> before = FactsAt(kItemFileName);
  try {
    // An item closes on its end day itself; today is taken afresh per record.
    CompactItems([](const ItemRecord& item) { return item.endDay > TodayDayNumber(); },
                 [&](const ItemRecord& item) {
                   Item() = item;
                   if (!numbering) numbering = ListMessages();
                   WriteMessage(item, *numbering, &written);
                   ++closed;
                   history.Add(item, ClosingEnd(item), TodayDayNumber());
                   if (notices && ClosingEnd(item) == HistoryEnd::kSold)
                     wonNotices.Write(NoticeKind::kWon, item.highBidder.Trimmed(), item);
                 },
                 [&] {
                   history.Commit();
                   wonNotices.Sync();
                   written.Sync();  // the directory too, with the notices' names
                 });
  } catch (...) {
    // The items stay in the item file unless it was replaced: their messages
    // and notices go, so the next start-up writes each of them once, not a
    // second copy.
    if (before && !ItemFileReplaced(*before)) {
      written.RemoveAll();
      wonNotices.RemoveAll();
    }
    written.CloseAll();
    throw;
  }
  return closed;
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
    for (int k : ListMessages().taken) {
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
    fd = OpenMessage(name);
    if (!fd) return;
    // Claimed only when it is the caller's, so a message for somebody else is
    // never hidden from its addressee on another node.
    if (TrimTrailingBlanks(Addressee(fd.get(), name)) != CallerName()) return;
  }
  if (ShowClaimed(k, fd.get()) == Shown::kWaiting) SayMessageWaiting();
}

}  // namespace lotmara
