#include "auction/item_file.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "auction/lock.h"
#include "records/process_state.h"
#include "system/door_error.h"
#include "system/file_ops.h"
#include "system/durable_file.h"
#include "system/files.h"
#include "system/regular_file.h"

namespace lotmara {

namespace {

// Error locations of this module, as the error report shows them.
enum Location : int {
  kLocOpen = 1101,
  kLocCount = 1102,
  kLocRead = 1103,
  kLocWrite = 1104,
  kLocCompactOpen = 1110,
  kLocCompactRead = 1111,
  kLocCompactWrite = 1112,
  kLocCompactSync = 1113,
  kLocCompactRename = 1114,
  kLocCompactDirSync = 1115,
  kLocFollow = 1120,
};

// Calls f with the member of r that row index of kItemLayout describes.
template <class Record, class F>
constexpr void VisitField(Record& r, int index, F&& f) {
  switch (index) {
    case 0: return f(r.startDay);
    case 1: return f(r.endDay);
    case 2: return f(r.seller);
    case 3: return f(r.shortDescription);
    case 4: return f(r.minimumBid);
    case 5: return f(r.longDescription1);
    case 6: return f(r.longDescription2);
    case 7: return f(r.longDescription3);
    case 8: return f(r.highBid);
    case 9: return f(r.highBidder);
    case 10: return f(r.highBidderAddress);
    case 11: return f(r.highBidderCityStateZip);
    case 12: return f(r.highBidderPhone);
    case 13: return f(r.secondBid);
    case 14: return f(r.secondBidder);
    case 15: return f(r.secondBidderAddress);
    case 16: return f(r.secondBidderCityStateZip);
    case 17: return f(r.secondBidderPhone);
  }
}

template <class T>
constexpr int WidthOf(const T&) {
  if constexpr (std::is_integral_v<T>) return sizeof(T);
  else return static_cast<int>(T::width);
}

// Every row's size is the width of the member it is bound to.
constexpr bool RowsMatchMembers() {
  ItemRecord r;
  for (int i = 0; i < static_cast<int>(kItemLayout.size()); ++i) {
    int width = -1;
    VisitField(r, i, [&](auto& field) { width = WidthOf(field); });
    if (width != kItemLayout[i].size) return false;
  }
  return true;
}
static_assert(RowsMatchMembers(), "kItemLayout rows and ItemRecord members disagree");

template <class Int>
void PutLittleEndian(Int value, char* out) {
  auto u = static_cast<std::make_unsigned_t<Int>>(value);
  for (std::size_t i = 0; i < sizeof(Int); ++i) out[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

template <class Int>
Int GetLittleEndian(const char* in) {
  std::make_unsigned_t<Int> u = 0;
  for (std::size_t i = 0; i < sizeof(Int); ++i)
    u |= static_cast<std::make_unsigned_t<Int>>(static_cast<unsigned char>(in[i])) << (8 * i);
  return static_cast<Int>(u);
}

// The open item file and how it stands, by the process state.
struct ItemFilePart {
  Fd fd;                   // the open item file; none when closed
  bool readOnly = false;   // opened by a reading tool: never written, never created
  // The hold of the auction lock under which fd was opened or last found to
  // be the file at the path; 0 when it was opened without the lock.
  unsigned long hold = 0;
  // Whether fd is on a disk file system that only this machine writes, so
  // that its attributes are never stale; any other is taken to be shared with
  // other machines.
  bool local = false;
};

ItemFilePart& ItemFile() { return ProcessPart<ItemFilePart>(); }

int ItemFdOrThrow(int location) {
  if (!ItemFile().fd) throw DoorError(kErrBadFileNumber, location, kItemFileName);
  return ItemFile().fd.get();
}

// Reads up to size bytes at offset; returns how many were read (short only at
// the end of the file).
std::size_t ReadAt(int fd, char* buf, std::size_t size, off_t offset, int location,
                   const char* name) {
  const ssize_t got = ReadFullAt(fd, buf, size, offset);
  if (got < 0) ThrowErrno(location, name);
  return static_cast<std::size_t>(got);
}

void WriteAt(int fd, const char* buf, std::size_t size, off_t offset, int location,
             const char* name) {
  if (!WriteFullAt(fd, buf, size, offset)) throw WriteFailure(errno, location, name);
}

off_t FileLength(int fd, int location) {
  const auto facts = FactsOf(fd);
  if (!facts) ThrowErrno(location, kItemFileName);
  return facts->size;
}

// Opens "auction.dat" as it stands now: never through a link, never blocking,
// only a regular file (NotARegularFile otherwise).
// A handle that the file system calls stale (the file was replaced and this client still maps the name to the old
// one) is looked up again, for up to two seconds, about the longest a client
// caches a name by default. On a FUSE file system, whose page cache nobody
// keeps coherent between machines, the file's size is then fetched from the
// file system rather than from the client's cache, and the pages this machine
// cached of the file are dropped: another machine may have written them since.
Fd OpenItemPath(FileMode mode, int location, bool* local = nullptr) {
  Fd fd;
  for (int waitedMs = 0, pauseMs = 1;; waitedMs += pauseMs, pauseMs = std::min(2 * pauseMs, 100)) {
    fd = OpenDoorFile(kItemFileName, mode, location);
    if (fd) break;
    if (errno != ESTALE || waitedMs >= 2000) ThrowErrno(location, kItemFileName);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  const FileSystemKind kind = FileSystemOf(fd.get());
  if (local) *local = kind == FileSystemKind::kLocalDisk;
  if (kind == FileSystemKind::kFuse) ForgetCachedFile(fd.get());
  return fd;
}

// How the item file is opened: for reading only (a reading tool, which never
// creates it), or for reading and writing, created when missing.
FileMode ItemFileMode() {
  return ItemFile().readOnly ? FileMode::kRead : FileMode::kReadWrite | FileMode::kCreate;
}

// Under the lock, once in every hold: makes the open item file the one at the
// path now. Another node's compaction or deletion may have renamed a new
// "auction.dat" into place since this node opened it (every replacement is
// complete before its writer lets the lock go). On a local disk the inode
// says so. On a file system shared between machines nothing about the old
// descriptor or the path can: the client caches both the path's and the
// descriptor's attributes (the old inode is still reported for a while), and
// the old descriptor may answer ESTALE. There the file is opened again.
void FollowReplacedFile() {
  const unsigned long hold = AuctionLockHold();
  ItemFilePart& file = ItemFile();
  if (!file.fd || hold == 0 || hold == file.hold) return;
  if (!file.local || !StillAt(file.fd.get(), kItemFileName)) {
    Fd fd = OpenItemPath(ItemFileMode(), kLocFollow, &file.local);
    file.fd = std::move(fd);
  }
  file.hold = hold;
}

}  // namespace

void EncodeItem(const ItemRecord& item, char* bytes) {
  for (int i = 0; i < static_cast<int>(kItemLayout.size()); ++i) {
    char* out = bytes + kItemLayout[i].offset;
    VisitField(item, i, [&](const auto& field) {
      using T = std::decay_t<decltype(field)>;
      if constexpr (std::is_integral_v<T>) PutLittleEndian(field, out);
      else std::memcpy(out, field.data(), T::width);
    });
  }
}

ItemRecord DecodeItem(const char* bytes) {
  ItemRecord item;
  for (int i = 0; i < static_cast<int>(kItemLayout.size()); ++i) {
    const char* in = bytes + kItemLayout[i].offset;
    VisitField(item, i, [&](auto& field) {
      using T = std::decay_t<decltype(field)>;
      if constexpr (std::is_integral_v<T>) field = GetLittleEndian<T>(in);
      else std::memcpy(field.data(), in, T::width);
    });
  }
  return item;
}

void OpenItemFile() {
  ItemFilePart& file = ItemFile();
  if (file.fd) return;
  file.fd = OpenItemPath(ItemFileMode(), kLocOpen, &file.local);
  file.hold = AuctionLockHold();
}

void OpenItemFileForReading() {
  if (ItemFile().fd) return;
  ItemFile().readOnly = true;
  OpenItemFile();
}

void CloseItemFile() {
  ItemFile().readOnly = false;
  ItemFile().fd.Reset();
}

bool ItemFileOpen() { return static_cast<bool>(ItemFile().fd); }

int CountItems() {
  AuctionLock lock(LockMode::kShared);
  FollowReplacedFile();
  return static_cast<int>(FileLength(ItemFdOrThrow(kLocCount), kLocCount) / kItemRecordSize);
}

std::optional<ItemRecord> ReadItem(int n) {
  AuctionLock lock(LockMode::kShared);
  FollowReplacedFile();
  int fd = ItemFdOrThrow(kLocRead);
  if (n < 1) return std::nullopt;
  char bytes[kItemRecordSize];
  off_t offset = static_cast<off_t>(n - 1) * kItemRecordSize;
  if (ReadAt(fd, bytes, sizeof bytes, offset, kLocRead, kItemFileName) != sizeof bytes)
    return std::nullopt;
  return DecodeItem(bytes);
}

int ReadItemBlock(int first, int count, std::vector<char>& out) {
  AuctionLock lock(LockMode::kShared);
  FollowReplacedFile();
  int fd = ItemFdOrThrow(kLocRead);
  if (first < 1 || count < 1) return 0;
  const std::size_t size = static_cast<std::size_t>(count) * kItemRecordSize;
  if (out.size() < size) out.resize(size);
  const off_t offset = static_cast<off_t>(first - 1) * kItemRecordSize;
  return static_cast<int>(ReadAt(fd, out.data(), size, offset, kLocRead, kItemFileName) /
                          kItemRecordSize);
}

void WriteItem(int n, const ItemRecord& item) {
  AuctionLock lock(LockMode::kExclusive);
  FollowReplacedFile();
  int fd = ItemFdOrThrow(kLocWrite);
  const off_t length = FileLength(fd, kLocWrite);
  if (n < 1 || n > length / kItemRecordSize + 1)
    throw DoorError(kErrBadRecordNumber, kLocWrite, kItemFileName);
  char bytes[kItemRecordSize];
  EncodeItem(item, bytes);
  const off_t at = static_cast<off_t>(n - 1) * kItemRecordSize;
  // A write that fails part of the way leaves the file as it was: a replaced
  // record gets its old bytes back, an appended one is cut off again.
  const bool replacing = at + kItemRecordSize <= length;
  char old[kItemRecordSize];
  if (replacing) ReadAt(fd, old, sizeof old, at, kLocWrite, kItemFileName);
  try {
    WriteAt(fd, bytes, sizeof bytes, at, kLocWrite, kItemFileName);
    if (!SyncData(fd)) throw WriteFailure(errno, kLocWrite, kItemFileName);
  } catch (const WriteFailure&) {
    if (replacing) {
      if (WriteFullAt(fd, old, sizeof old, at)) SyncData(fd);
    } else if (CutTo(fd, length)) {
      SyncData(fd);
    }
    throw;
  }
}

ItemIdentity ItemIdentity::Of(const ItemRecord& item) {
  return {item.startDay, item.seller, item.shortDescription};
}

bool ItemIdentity::Matches(const ItemRecord& item) const {
  return item.startDay == startDay && item.seller == seller &&
         item.shortDescription == shortDescription;
}

std::optional<FoundItem> FindItem(int n, const ItemIdentity& id) {
  AuctionLock lock(LockMode::kShared);
  OpenItemFile();
  if (std::optional<ItemRecord> item = ReadItem(n); item && id.Matches(*item))
    return FoundItem{n, *item};
  // The whole file, a block at a time, comparing the identity as stored.
  constexpr int kBlock = 1024;
  constexpr FieldRow kStart = kItemLayout[0], kSeller = kItemLayout[2],
                     kDescription = kItemLayout[3];
  static_assert(kDescription.offset == kSeller.offset + kSeller.size);
  char wanted[kItemRecordSize];
  ItemRecord probe;
  probe.startDay = id.startDay;
  probe.seller = id.seller;
  probe.shortDescription = id.shortDescription;
  EncodeItem(probe, wanted);
  std::vector<char> block;
  for (int at = 1, got; (got = ReadItemBlock(at, kBlock, block)) > 0; at += got) {
    for (int i = 0; i < got; ++i) {
      const char* bytes = block.data() + static_cast<std::size_t>(i) * kItemRecordSize;
      if (std::memcmp(bytes + kStart.offset, wanted + kStart.offset, kStart.size) != 0 ||
          std::memcmp(bytes + kSeller.offset, wanted + kSeller.offset,
                      kSeller.size + kDescription.size) != 0)
        continue;
      return FoundItem{at + i, DecodeItem(bytes)};
    }
    if (got < kBlock) break;
  }
  return std::nullopt;
}

ItemUpdate UpdateItem(int& n, const ItemIdentity& id,
                      const std::function<bool(ItemRecord&)>& change) {
  AuctionLock lock(LockMode::kExclusive);
  const std::optional<FoundItem> found = FindItem(n, id);
  if (!found) return {};
  n = found->number;
  ItemRecord record = found->item;
  if (!change(record)) return {UpdateResult::kRefused, found->item};
  WriteItem(n, record);
  return {UpdateResult::kWritten, record};
}

int AppendItem(const ItemRecord& item) {
  AuctionLock lock(LockMode::kExclusive);
  OpenItemFile();
  const int count = CountItems();
  if (count >= kMaxItems) return 0;
  WriteItem(count + 1, item);
  return count + 1;
}

bool RemoveItem(int n, const ItemIdentity& id) {
  AuctionLock lock(LockMode::kExclusive);
  const std::optional<FoundItem> found = FindItem(n, id);
  if (!found) return false;
  int number = 0;
  CompactItems([&](const ItemRecord&) { return ++number != found->number; });
  return true;
}

// Compaction keeps these rules:
//
// (0) The whole compaction, the closing messages written for dropped records
//     included, holds the exclusive auction lock: no other node reads or
//     writes in between, and a leftover "auction.$$$" belongs to no live
//     compaction.
// (1) "auction.dat" is never truncated, deleted or written during a
//     compaction; it is only ever replaced whole, by rename().
// (2) "auction.$$$" is created new (a leftover of an interrupted compaction
//     is removed first, never appended to or followed if it is a link) and
//     holds exactly the kept records, in order, before it is renamed; a
//     partial tail of the source is dropped.
// (3) Nothing replaces "auction.dat" before "auction.$$$" and everything the
//     dropped-record action wrote (the closing messages) are on disk: the
//     target is fsynced, and then beforeReplace syncs what the action wrote
//     or, without it, the whole file system is synced when there is an
//     action. A crash therefore never loses a closing message; the closing's
//     journal lets the closing run again tell those it wrote from new ones.
// (4) After the rename the directory is fsynced, so the replacement itself
//     survives a crash.
// (5) When nothing is dropped the file is left untouched.
// (6) On any failure before the rename "auction.$$$" is removed and the error
//     is raised; "auction.dat" is as it was.
namespace {

// One compaction: the records read a chunk at a time, the kept ones written
// to "auction.$$$" once the first is dropped.
class Compaction {
 public:
  Compaction(const KeepRule& keep, const DropAction& dropped)
      : keep_(keep), dropped_(dropped), in_(kChunkRecords * kItemRecordSize) {
    source_ = OpenItemPath(FileMode::kRead | FileMode::kCreate, kLocCompactOpen);
    out_.reserve(in_.size());
  }

  // Reads the whole item file, asking keep of every record; whether any
  // record was dropped.
  bool Sift() {
    for (;;) {
      const std::size_t got = ReadAt(source_.get(), in_.data(), in_.size(), readOffset_,
                                     kLocCompactRead, kItemFileName);
      const std::size_t records = got / kItemRecordSize;
      SiftChunk(records);
      readOffset_ += static_cast<off_t>(records * kItemRecordSize);
      if (got < in_.size()) return target_ != nullptr;
    }
  }

  // Rule (3): the target synced, then what the dropped action wrote.
  void MakeDurable(const std::function<void()>& beforeReplace) {
    target_->Sync();
    if (beforeReplace) {
      beforeReplace();
    } else if (dropped_ && !SyncFileSystem(target_->fd())) {
      throw WriteFailure(errno, kLocCompactSync, kCompactFileName);
    }
  }

  // Rule (4): the target renamed over the item file, the directory synced.
  void Replace() { target_->ReplaceOver(kItemFileName); }

 private:
  static constexpr std::size_t kChunkRecords = 1024;
  static constexpr ReplacementFile::Locations kAt{.open = kLocCompactOpen,
                                                  .sync = kLocCompactSync,
                                                  .rename = kLocCompactRename,
                                                  .directory = kLocCompactDirSync};

  // Sifts the records of the chunk just read, then writes the kept ones.
  void SiftChunk(std::size_t records) {
    out_.clear();
    for (std::size_t r = 0; r < records; ++r) {
      const char* bytes = in_.data() + r * kItemRecordSize;
      const ItemRecord item = DecodeItem(bytes);
      if (keep_(item)) {
        out_.insert(out_.end(), bytes, bytes + kItemRecordSize);
        continue;
      }
      if (!target_) StartTarget();
      if (dropped_) dropped_(item);
    }
    if (target_ && !out_.empty()) {
      WriteAt(target_->fd(), out_.data(), out_.size(), targetLength_, kLocCompactWrite,
              kCompactFileName);
      targetLength_ += static_cast<off_t>(out_.size());
    }
  }

  // Rule (2): the target started from empty, with the records before this
  // chunk, which were all kept.
  void StartTarget() {
    target_ = std::make_unique<ReplacementFile>(kCompactFileName, kAt);
    std::vector<char> copy(in_.size());
    for (off_t at = 0; at < readOffset_;) {
      const std::size_t n = ReadAt(source_.get(), copy.data(),
                                   std::min<off_t>(copy.size(), readOffset_ - at), at,
                                   kLocCompactRead, kItemFileName);
      WriteAt(target_->fd(), copy.data(), n, at, kLocCompactWrite, kCompactFileName);
      at += static_cast<off_t>(n);
    }
    targetLength_ = readOffset_;
  }

  const KeepRule& keep_;
  const DropAction& dropped_;
  Fd source_;
  std::unique_ptr<ReplacementFile> target_;  // removed again unless it replaces the file (rule 6)
  std::vector<char> in_, out_;
  off_t readOffset_ = 0;
  off_t targetLength_ = 0;
};

}  // namespace

void CompactItems(const KeepRule& keep, const DropAction& dropped,
                  const std::function<void()>& beforeReplace) {
  AuctionLock lock(LockMode::kExclusive);
  CloseItemFile();
  {
    Compaction compaction(keep, dropped);
    if (compaction.Sift()) {
      compaction.MakeDurable(beforeReplace);
      compaction.Replace();
    }  // else rule (5): the file is left untouched
  }
  OpenItemFile();
}

}  // namespace lotmara
