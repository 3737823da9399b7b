// The closing's journal, "auction.jnl": which message and notice numbers a
// closing gave which items, written before those files are named, so that a
// closing run again after a kill, a failed write or a power loss finds the
// files it already wrote instead of writing them a second time.
//
// (1) A number is in the journal before its file is named: a closing killed
//     at any moment leaves no message or notice the journal does not name.
// (2) The journal is synced with the files it names, before their names are
//     made durable: a power loss leaves no file of an unfinished closing the
//     journal does not name either.
// (3) It lives only while a closing is unfinished: the closing that completes
//     removes it, and while it stands the files it names are not shown.
// (4) Only a closing writes it, under the exclusive lock; a journal an earlier
//     closing left is replaced whole (by rename), never appended to.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "auction/item_file.h"
#include "system/fd.h"

namespace lotmara {

inline constexpr const char* kJournalFileName = "auction.jnl";

// The numbered files a closing writes.
enum class JournalKind : char { kMessage = 'M', kNotice = 'N' };

// One line of the journal: file number `number` of `kind` is the one written
// for the item whose ClosingIdentity is `item`; a message's line also keeps
// the key of the item's history entry.
struct JournalEntry {
  JournalKind kind = JournalKind::kMessage;
  int number = 0;
  uint64_t item = 0;
  uint64_t key = 0;
  auto operator<=>(const JournalEntry&) const = default;
};

// The item as the journal names it: a hash of its listed day, end day, seller
// and description, which no bid changes.
uint64_t ClosingIdentity(const ItemRecord& item);

// The journal of the closing in progress. The caller holds the exclusive lock.
class ClosingJournal {
 public:
  // Reads what an interrupted closing left (nothing when there is no journal).
  void Load();
  bool WasLeft() const { return left_; }
  const std::vector<JournalEntry>& Leftover() const { return leftover_; }
  // Records entries before their files are named, in one write; the first
  // call puts the journal in place, with what an earlier closing left.
  void Add(const std::vector<JournalEntry>& entries);
  // Makes the journal durable (rule 2); nothing when there is none.
  void Sync();
  // Removes the journal: the closing it served is complete. False (errno
  // set) when it could not be removed.
  bool Remove();

 private:
  void Create(const std::vector<JournalEntry>& first);
  static Fd Start(const std::string& text);
  static Fd Replace(const std::string& text);
  Fd out_;
  bool left_ = false;
  std::vector<JournalEntry> leftover_;
  std::set<JournalEntry> written_;
};

// The numbers of kind that the journal of an unfinished closing names: files
// not to be shown until a closing finishes it (rule 3). Takes the shared lock.
std::set<int> NumbersHeldByJournal(JournalKind kind);

}  // namespace lotmara
