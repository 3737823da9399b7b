// Short notices left for one caller and shown on their next visit: an item the
// sysop removed (to its seller), and, when the sysop turns them on, an auction
// won and a bid outbid (to the bidder). They are "N.NTC" files, a name no
// closing-message reader takes for a seller's message.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "auction/item_file.h"
#include "system/fd.h"

namespace lotmara {

enum class NoticeKind { kRemoved, kWon, kOutbid };

// The name of notice file k ("1.NTC"), and the number a name stands for (0
// when it names no notice).
std::string NoticeFileName(int k);
int NoticeNumberOf(const std::string& name);

// Leaves addressee (a stored name) a notice about item; detail is the
// sysop's reason for a removal. Written whole under a temporary name, then
// linked to the smallest free number, under the exclusive lock; returns the
// number.
int WriteNotice(NoticeKind kind, const std::string& addressee, const ItemRecord& item,
                const std::string& detail = "");

// The notices one closing writes, under the exclusive lock it holds: numbered
// from one listing of the directory, each written whole and then given its
// number (never seen half-written), and synced together by Sync before the
// closing lets their items leave the item file. A closing of many items
// writes as many notices as messages: one listing and one sync for all of
// them, not one of each per notice.
class NoticeBatch {
 public:
  NoticeBatch() = default;
  NoticeBatch(const NoticeBatch&) = delete;
  NoticeBatch& operator=(const NoticeBatch&) = delete;
  // Writes the notice as WriteNotice does, unsynced; returns its number.
  int Write(NoticeKind kind, const std::string& addressee, const ItemRecord& item);
  // Makes every notice written durable (their names are the directory's,
  // which the closing syncs with its messages').
  void Sync();
  // Removes every notice written, for a closing that failed.
  void RemoveAll();

 private:
  std::optional<std::set<int>> taken_;  // listed at the first notice
  int next_ = 1;                        // the smallest number that may be free
  std::vector<int> numbers_;
  std::vector<Fd> fds_;                 // while few; with many, the file system is synced
  bool many_ = false;
};

// Shows the caller every notice addressed to them, each once, then deletes it.
void ShowNotices();

// The waiting notices as the sysop's tool lists them: number, addressee, kind, subject.
struct NoticeSummary {
  int number = 0;
  std::string addressee, kind, subject;
};
std::vector<NoticeSummary> ListNotices();

}  // namespace lotmara
