// The notices a league poll leaves its callers (a bid stood, refused or
// outbid, an auction won at another board), each written exactly once though
// the poll be killed and its packets applied again: the poll's journal,
// "league.jnl", one line per notice, "number key", the key naming the notice
// by the packet that caused it.
//
// (1) A notice's number is in the journal, synced, before its file is named:
//     a poll killed at any moment leaves no notice the journal does not name.
// (2) The journal stands until the packets that caused its notices are
//     recorded as applied; while it stands, the numbers it names are neither
//     shown nor given to another notice.
// (3) A poll that finds a journal left takes the files it names as written
//     for the same notice (same key, same text), and removes the journal once
//     its own packets are recorded.
// (4) Only a poll writes it, under the exclusive lock.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "auction/item_file.h"
#include "auction/notices.h"

namespace lotmara {

inline constexpr const char* kLeagueJournalFileName = "league.jnl";

// The key of the occurrence-th notice of text caused by the packet sequence
// from the board at address from.
uint64_t LeagueNoticeKey(const std::string& from, uint64_t sequence, const std::string& text, int occurrence);

// One poll's notices, held until the poll has applied its packets. The
// caller holds the exclusive lock throughout.
class LeagueNotices {
 public:
  // Reads the journal an interrupted poll left, if any.
  void Load();
  // A notice caused by the packet sequence from the board at address from.
  void Add(const std::string& from, uint64_t sequence, NoticeKind kind, const std::string& addressee,
           const ItemRecord& item, const std::string& detail = "");
  // Writes the notices not written yet, each named in the journal first
  // (rules 1 and 3), and makes them durable; before the packets are recorded.
  void Write();
  // The packets are recorded: the journal goes (rule 2).
  void Finish();
  std::size_t size() const { return queued_.size(); }

 private:
  struct Queued {
    uint64_t key;
    std::string text;
  };
  std::vector<Queued> queued_;
  std::map<std::string, int> occurrences_;
  std::map<uint64_t, int> left_;  // key: number, from a journal left
  bool present_ = false;
};

// The numbers a journal left by an unfinished poll names (rule 2). Takes the
// shared lock.
std::set<int> NoticesHeldByLeague();

// On a board that has left the league, no poll finishes a journal an
// interrupted one left: the journal goes, and the notices it names, whole
// files already (rule 1), are shown from now on. Returns how many of them
// stand; -1 when there was no journal. Takes the exclusive lock.
int ReleaseNoticesOfUnfinishedPoll();

}  // namespace lotmara
