// Short notices left for one caller and shown on their next visit: an item the
// sysop removed (to its seller), and, when the sysop turns them on, an auction
// won and a bid outbid (to the bidder). They are "N.NTC" files, a name no
// closing-message reader takes for a seller's message.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "auction/item_file.h"
#include "system/fd.h"

namespace lotmara {

// kStood: a bid sent to another board's item, which its home board confirmed.
enum class NoticeKind { kRemoved, kWon, kOutbid, kStood };

// The name of notice file k ("1.NTC"), and the number a name stands for (0
// when it names no notice).
std::string NoticeFileName(int k);
int NoticeNumberOf(const std::string& name);

// The lines of a notice file: addressee, kind, the item's description, its
// high bid, its seller and detail, each ended by CR LF.
std::string NoticeText(NoticeKind kind, const std::string& addressee, const ItemRecord& item,
                       const std::string& detail = "");
// The numbers of the notice files in the directory.
std::set<int> NoticeNumbers();

// Leaves addressee (a stored name) a notice about item; detail is the
// sysop's reason for a removal. Written whole under a temporary name, then
// linked to the smallest free number, under the exclusive lock; returns the
// number.
int WriteNotice(NoticeKind kind, const std::string& addressee, const ItemRecord& item,
                const std::string& detail = "");

// Shows the caller every notice addressed to them, each once, then deletes it;
// a notice of a closing or league poll not yet finished waits for it.
void ShowNotices();

// The waiting notices as the sysop's tool lists them: number, addressee, kind, subject.
struct NoticeSummary {
  int number = 0;
  std::string addressee, kind, subject;
};
std::vector<NoticeSummary> ListNotices();

}  // namespace lotmara
