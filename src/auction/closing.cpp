// Closing expired auctions, the sellers' message files, and showing them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <vector>

#include "auction/days.h"
#include "auction/file_ops.h"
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
  DIR* dir = ::opendir(".");
  if (dir == nullptr) ThrowErrno(kLocMessageList, ".");
  MessageNumbering numbering;
  while (dirent* entry = ::readdir(dir))
    if (int k = MessageNumberOf(entry->d_name)) numbering.taken.insert(k);
  ::closedir(dir);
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

// A descriptor closed when it goes out of scope.
struct MessageFd {
  int fd = -1;
  explicit MessageFd(int f) : fd(f) {}
  MessageFd(MessageFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  MessageFd(const MessageFd&) = delete;
  MessageFd& operator=(const MessageFd&) = delete;
  ~MessageFd() {
    if (fd >= 0) Ops().close(fd);
  }
};

// The name a message is written under before it is linked into place, on a
// file system without unnamed files.
constexpr const char* kMessageTempName = "message.$$$";

// Removes what a killed door left under the temporary name. Called under the
// exclusive lock, when no other node is writing a message.
void RemoveLeftoverMessageTemp() {
  if (Ops().unlink(kMessageTempName) != 0 && errno != ENOENT) {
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
  int fd = -1;
  std::string from;  // what link() takes it from
  bool named = false;

  PendingMessage() = default;
  PendingMessage(const PendingMessage&) = delete;
  PendingMessage& operator=(const PendingMessage&) = delete;
  ~PendingMessage() { Discard(); }
  void Discard() {
    if (fd >= 0) Ops().close(fd);
    if (named) Ops().unlink(kMessageTempName);
    fd = -1;
    named = false;
  }
  // Throws the failure of the call that set errno, after discarding the file.
  [[noreturn]] void Fail(const std::string& name) {
    int err = errno;
    Discard();
    throw WriteFailure(err, kLocMessageWrite, name);
  }
};

void WritePending(PendingMessage& p, const std::string& text) {
  p.fd = Ops().open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0660);
  if (p.fd >= 0) {
    p.from = "/proc/self/fd/" + std::to_string(p.fd);
  } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) {
    p.fd = OpenRegularFile(kMessageTempName, O_WRONLY | O_CREAT | O_EXCL, 0660, kLocMessageWrite,
                           Ops().open);
    if (p.fd < 0) throw WriteFailure(errno, kLocMessageWrite, kMessageTempName);
    p.from = kMessageTempName;
    p.named = true;
  } else {
    throw WriteFailure(errno, kLocMessageWrite, ".");
  }
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t put = Ops().write(p.fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = ENOSPC;
    if (put <= 0) p.Fail(p.named ? kMessageTempName : "a new message file");
    done += static_cast<std::size_t>(put);
  }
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
  std::vector<int> fds;
  bool many = false;

  ~WrittenMessages() { CloseAll(); }
  void Keep(int k, int fd) {
    numbers.push_back(k);
    if (!many && fds.size() < kSyncEachUpTo) {
      fds.push_back(fd);
      return;
    }
    many = true;
    Ops().close(fd);
    CloseAll();
  }
  void CloseAll() {
    for (int fd : fds) Ops().close(fd);
    fds.clear();
  }
  // Makes every message written durable, with its name.
  void Sync() {
    if (numbers.empty()) return;
    if (!many)
      for (std::size_t i = 0; i < fds.size(); ++i)
        if (Ops().fsync(fds[i]) != 0)
          throw WriteFailure(errno, kLocMessageWrite, MessageFileName(numbers[i]));
    // Their names: the directory, or with many files the whole file system.
    const int dir = OpenRegularFile(".", O_RDONLY | O_DIRECTORY, 0, kLocMessageWrite, Ops().open);
    if (dir < 0) throw WriteFailure(errno, kLocMessageWrite, ".");
    const int synced = many ? Ops().syncfs(dir) : Ops().fsync(dir);
    const int err = errno;
    Ops().close(dir);
    if (synced != 0) throw WriteFailure(err, kLocMessageWrite, ".");
  }
  void RemoveAll() {
    CloseAll();
    for (int k : numbers) Ops().unlink(MessageFileName(k).c_str());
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
    if (Ops().link(pending.from.c_str(), name.c_str()) != 0) {
      if (errno == EEXIST) {
        taken.insert(k);
        continue;
      }
      pending.Fail(name);
    }
    taken.insert(k);
    const int fd = pending.fd;
    pending.fd = -1;
    if (written != nullptr) {
      written->Keep(k, fd);
    } else if (Ops().close(fd) != 0) {
      pending.Fail(name);
    }
    if (pending.named && Ops().unlink(kMessageTempName) != 0) {
      pending.named = false;
      ThrowErrno(kLocMessageWrite, kMessageTempName);
    }
    pending.named = false;
    return k++;
  }
  throw DoorError(kErrOverflow, kLocMessageWrite, "");
}

// Whether name still names the file open as fd (it has not been shown and
// deleted, and its number taken again, since fd was opened).
bool StillNamed(int fd, const std::string& name) {
  struct stat open {}, now {};
  return ::fstat(fd, &open) == 0 && ::stat(name.c_str(), &now) == 0 &&
         open.st_ino == now.st_ino && open.st_dev == now.st_dev;
}

// Reads up to size bytes of the message open as fd from its start.
std::string ReadMessage(int fd, const std::string& name, std::size_t size) {
  std::string text(size, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = Ops().pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno(kLocMessageRead, name);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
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
int OpenMessage(const std::string& name) {
  int fd = OpenRegularFile(name, O_RDWR, 0, kLocMessageRead, Ops().open);
  if (fd < 0 && errno == ENOENT) return -1;
  if (fd < 0) ThrowErrno(kLocMessageRead, name);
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
  if (!StillNamed(fd, name)) return Shown::kGone;
  std::vector<std::string> lines;
  const std::string text = ReadWholeMessage(fd, name);
  for (std::size_t at = 0; at < text.size() && lines.size() < 13;) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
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
  if (Ops().unlink(name.c_str()) != 0 && errno != ENOENT) ThrowErrno(kLocMessageDelete, name);
  return Shown::kShown;
}

// Tells the caller that a message of theirs waits for a later visit.
void SayMessageWaiting() {
  NewLines(1);
  Say("A Message for You is Waiting; It Will Be Shown on a Later Visit.", 14);
  PressEnter();
}

// Whether "auction.dat" is another file than before (a compaction replaced it).
bool ItemFileReplaced(const struct stat& before) {
  struct stat now {};
  return ::stat(kItemFileName, &now) != 0 || now.st_ino != before.st_ino ||
         now.st_dev != before.st_dev;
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
  std::vector<int> wonNotices;  // removed with the messages, as they are
  int closed = 0;
  struct stat before {};
  const bool existed = ::stat(kItemFileName, &before) == 0;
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
                     wonNotices.push_back(
                         WriteNotice(NoticeKind::kWon, item.highBidder.Trimmed(), item));
                 },
                 [&] {
                   history.Commit();
                   written.Sync();  // the directory too, with the notices' names
                 });
  } catch (...) {
    // The items stay in the item file unless it was replaced: their messages
    // and notices go, so the next start-up writes each of them once, not a
    // second copy.
    if (existed && !ItemFileReplaced(before)) {
      written.RemoveAll();
      for (int k : wonNotices) Ops().unlink(NoticeFileName(k).c_str());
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
  std::vector<std::pair<int, MessageFd>> mine;
  {
    AuctionLock lock(LockMode::kShared);
    const std::string me = CallerName();
    for (int k : ListMessages().taken) {
      const std::string name = MessageFileName(k);
      MessageFd fd(OpenMessage(name));
      if (fd.fd < 0) continue;
      if (TrimTrailingBlanks(Addressee(fd.fd, name)) != me) continue;
      mine.emplace_back(k, std::move(fd));
    }
  }
  bool waiting = false;
  for (auto& [k, fd] : mine) waiting = ShowClaimed(k, fd.fd) == Shown::kWaiting || waiting;
  if (waiting) SayMessageWaiting();
}

// A message is claimed before it is shown and deleted only after the caller's
// PressEnter, so two nodes never show one message and a hang-up or crash in
// between leaves it for the next visit (lock.h, rule 7).
void ShowMessage(int k) {
  const std::string name = MessageFileName(k);
  MessageFd fd(-1);
  {
    // The shared lock: no message is read while a closing is writing it.
    AuctionLock reading(LockMode::kShared);
    fd.fd = OpenMessage(name);
    if (fd.fd < 0) return;
    // Claimed only when it is the caller's, so a message for somebody else is
    // never hidden from its addressee on another node.
    if (TrimTrailingBlanks(Addressee(fd.fd, name)) != CallerName()) return;
  }
  if (ShowClaimed(k, fd.fd) == Shown::kWaiting) SayMessageWaiting();
}

}  // namespace lotmara
