// The power-loss campaign, run in the current directory: the door's file
// calls of one operation are recorded through the file-call table, and the
// machine is made to lose power after every prefix of them. A model of the
// directory replays the prefix from what stood on disk before the operation
// and keeps only what was synced: a file's bytes survive once the file was
// synced, a name once the directory was (or the whole file system). At every
// point the files left must satisfy the door's rules:
//   (1) the item file is whole: the old one or the new one, records whole;
//   (2) every item a closing took out of the item file has its message, whole;
//   (3) no message file is partial or belongs to no closed item;
//   (4) the drop file is the old one or the new one;
//   (5) once the operation has returned, what it did survives;
//   (6) a closing run again on what is left writes every closed item's
//       message, so that each is there exactly once (the closing journal
//       names what the lost one wrote), and leaves no journal;
//   (7) a bidder's notice is whole or absent, and once written it survives;
//   (8) the tool's page is the old one or the new one.
// Shared by the tests and the robustness report.
#pragma once

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "auction/closing_journal.h"
#include "auction/days.h"
#include "auction/item_file.h"
#include "auction/notices.h"
#include "auction/screens.h"
#include "dropfiles/common.h"
#include "faults.h"
#include "item_bytes.h"
#include "system/durable_file.h"
#include "system/file_ops.h"

namespace lotmara::powerloss {

namespace fs = std::filesystem;

// The files of one directory (regular files only), name to bytes.
using Files = std::map<std::string, std::string>;

inline void PutFiles(const Files& files) {
  for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
  for (const auto& [name, bytes] : files)
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

// The directory as the disk holds it and as the kernel shows it, driven by
// recorded calls.
class DiskModel {
 public:
  explicit DiskModel(const Files& files) : base_(fs::canonical(".").string()) {
    for (const auto& [name, bytes] : files) {
      inodes_.push_back({bytes, bytes});
      live_[name] = durable_[name] = static_cast<int>(inodes_.size()) - 1;
    }
  }

  void Apply(const FileCall& c) {
    if (c.result < 0) return;  // a failed call changed nothing
    const std::string& n = c.name;
    if (n == "open" || n == "mkostemp") {
      fds_.erase(static_cast<int>(c.result));
      Open o;
      if (n == "open" && (c.flags & O_TMPFILE) == O_TMPFILE) {
        o.inode = NewInode();
      } else if (IsDirectory(c.path)) {
        o.directory = true;
      } else if (auto name = NameOf(c.path)) {
        auto at = live_.find(*name);
        if (at == live_.end() || n == "mkostemp") {
          o.inode = live_[*name] = NewInode();
        } else {
          o.inode = at->second;
          if (c.flags & O_TRUNC) inodes_[o.inode].live.clear();
        }
        o.append = (c.flags & O_APPEND) != 0;
      } else {
        return;  // a file elsewhere: not the door's directory
      }
      fds_[static_cast<int>(c.result)] = o;
    } else if (n == "close") {
      fds_.erase(c.fd);
    } else if (n == "write" || n == "pwrite") {
      Open* o = FileOf(c.fd);
      if (o == nullptr) return;
      std::string& bytes = inodes_[o->inode].live;
      const std::size_t at = n == "pwrite" ? static_cast<std::size_t>(c.offset)
                             : o->append   ? bytes.size()
                                           : o->position;
      if (bytes.size() < at + c.data.size()) bytes.resize(at + c.data.size(), '\0');
      bytes.replace(at, c.data.size(), c.data);
      if (n == "write") o->position = at + c.data.size();
    } else if (n == "ftruncate") {
      if (Open* o = FileOf(c.fd)) inodes_[o->inode].live.resize(static_cast<std::size_t>(c.offset), '\0');
    } else if (n == "fsync" || n == "fdatasync") {
      auto at = fds_.find(c.fd);
      if (at == fds_.end()) return;
      if (at->second.directory) durable_ = live_;
      else inodes_[at->second.inode].durable = inodes_[at->second.inode].live;
    } else if (n == "syncfs") {
      for (Inode& i : inodes_) i.durable = i.live;
      durable_ = live_;
    } else if (n == "rename") {
      auto from = NameOf(c.path), to = NameOf(c.to);
      if (!from || !to || !live_.count(*from)) return;
      live_[*to] = live_[*from];
      live_.erase(*from);
    } else if (n == "link") {
      auto to = NameOf(c.to);
      if (!to) return;
      const std::string proc = "/proc/self/fd/";
      if (c.path.compare(0, proc.size(), proc) == 0) {
        if (Open* o = FileOf(std::stoi(c.path.substr(proc.size())))) live_[*to] = o->inode;
      } else if (auto from = NameOf(c.path); from && live_.count(*from)) {
        live_[*to] = live_[*from];
      }
    } else if (n == "unlink") {
      if (auto name = NameOf(c.path)) live_.erase(*name);
    }
  }

  // What the directory holds after the power is lost now.
  Files AfterPowerLoss() const {
    Files files;
    for (const auto& [name, inode] : durable_) files[name] = inodes_[inode].durable;
    return files;
  }

 private:
  struct Inode {
    std::string live, durable;
  };
  struct Open {
    int inode = -1;
    std::size_t position = 0;
    bool append = false;
    bool directory = false;
  };

  int NewInode() {
    inodes_.push_back({});
    return static_cast<int>(inodes_.size()) - 1;
  }
  Open* FileOf(int fd) {
    auto at = fds_.find(fd);
    return at == fds_.end() || at->second.directory ? nullptr : &at->second;
  }
  bool IsDirectory(const std::string& path) const { return path == "." || path == base_; }
  // The name path has in the directory; none when it lies elsewhere.
  std::optional<std::string> NameOf(const std::string& path) const {
    if (path.compare(0, 2, "./") == 0) return NameOf(path.substr(2));
    if (path.find('/') == std::string::npos) return path;
    if (path.compare(0, base_.size() + 1, base_ + "/") == 0) {
      std::string rest = path.substr(base_.size() + 1);
      if (rest.find('/') == std::string::npos) return rest;
    }
    return std::nullopt;
  }

  std::string base_;
  std::vector<Inode> inodes_;
  std::map<std::string, int> live_, durable_;
  std::map<int, Open> fds_;
};

// Runs work from files with its file calls recorded; the calls.
inline std::vector<FileCall> Record(const Files& files, const std::function<void()>& work) {
  PutFiles(files);
  CloseItemFile();  // every call on the item file goes through the recording
  FileCallRecorder recorder;
  work();
  CloseItemFile();
  return recorder.calls();
}

// The rules a directory left by a power loss must keep. Returns what is wrong
// with files ("" when nothing).
using Rules = std::function<std::string(const Files& files, bool finished)>;

struct Figures {
  int operations = 0;
  int points = 0;  // prefixes tried
  int held = 0;    // of them, where every rule held
  std::vector<std::string> faults;
};

// Cuts the power after every prefix of calls (none, each, all) and checks
// rules on what is left.
inline void Replay(const std::string& what, const Files& before, const std::vector<FileCall>& calls,
                   const Rules& rules, Figures& f) {
  ++f.operations;
  for (std::size_t k = 0; k <= calls.size(); ++k) {
    DiskModel disk(before);
    for (std::size_t i = 0; i < k; ++i) disk.Apply(calls[i]);
    const std::string wrong = rules(disk.AfterPowerLoss(), k == calls.size());
    ++f.points;
    if (wrong.empty()) {
      ++f.held;
    } else if (f.faults.size() < 20) {
      f.faults.push_back(what + ", power lost after call " + std::to_string(k) + " of " +
                         std::to_string(calls.size()) + ": " + wrong);
    }
  }
}

using testing::Encoded;
using testing::MessageFor;

inline std::string Encoded(const std::vector<ItemRecord>& items) {
  std::string b;
  for (const ItemRecord& r : items) b += Encoded(r);
  return b;
}

inline bool IsMessageName(const std::string& name) { return MessageNumberOf(name) != 0; }

// Rule (1), and (5) for an operation that changes the item file.
inline std::string ItemFileRule(const Files& files, bool finished, const std::string& before,
                                const std::string& after) {
  auto at = files.find(kItemFileName);
  const std::string now = at == files.end() ? "" : at->second;
  if (now.size() % kItemRecordSize != 0) return "a partial record in the item file";
  if (now != before && now != after) return "the item file is neither the old nor the new one";
  if (finished && now != after) return "the finished operation did not survive";
  return "";
}

// Work with its fsync number leftOut (from 1; 0 for none) left out, below
// the recording, so the recorded calls lack it as a door without it would.
inline std::function<void()> LeavingOut(int leftOut, std::function<void()> work) {
  return [=] {
    testing::FaultPlan plan(testing::Call::kFsync, leftOut, testing::kLeftOut);
    work();
  };
}

// Rule (6): the next start-up's closing on files, a power loss's leftovers.
inline std::string RerunClosing(const Files& files,
                                const std::vector<std::pair<std::string, std::string>>& owed) {
  PutFiles(files);
  {
    testing::FaultPlan freeSyncs(testing::Call::kOpen, 0, 0, /*freeSyncs=*/true);
    CloseExpiredAuctions();
    CloseItemFile();
  }
  std::multiset<std::string> messages, wanted;
  for (const auto& e : fs::directory_iterator("."))
    if (IsMessageName(e.path().filename().string())) {
      std::ifstream in(e.path(), std::ios::binary);
      messages.insert(std::string(std::istreambuf_iterator<char>(in), {}));
    }
  for (const auto& [record, message] : owed) wanted.insert(message);
  if (messages != wanted)
    return "run again, the closing left " + std::to_string(messages.size()) + " messages for " +
           std::to_string(wanted.size()) + " closed items";
  if (fs::exists(kJournalFileName)) return "run again, the closing left its journal";
  return "";
}

// A start-up closing of items, some of them expired, from the item file and
// leftovers (what an interrupted closing left), with its fsync number
// leftOutSync left out (0: none).
inline std::vector<FileCall> RecordClosing(const std::vector<ItemRecord>& items, Rules& rules,
                                           const Files& leftovers = {}, int leftOutSync = 0) {
  const int32_t today = TodayDayNumber();
  std::vector<ItemRecord> kept;
  std::vector<std::pair<std::string, std::string>> owed;  // record, message
  for (const ItemRecord& r : items) {
    if (r.endDay > today) kept.push_back(r);
    else owed.emplace_back(Encoded(r), MessageFor(r));
  }
  const std::string before = Encoded(items), after = Encoded(kept);
  rules = [=](const Files& files, bool finished) -> std::string {
    if (std::string wrong = ItemFileRule(files, finished, before, after); !wrong.empty()) return wrong;
    const std::string& now = files.count(kItemFileName) ? files.at(kItemFileName) : "";
    std::multiset<std::string> messages;
    std::set<std::string> known;
    for (const auto& [record, message] : owed) known.insert(message);
    for (const auto& [name, bytes] : files) {
      if (!IsMessageName(name)) continue;
      if (!known.count(bytes)) return name + " is partial or belongs to no closed item";
      messages.insert(bytes);
    }
    for (const auto& [record, message] : owed) {
      bool inFile = false;
      for (std::size_t at = 0; at < now.size(); at += kItemRecordSize)
        inFile = inFile || now.compare(at, kItemRecordSize, record) == 0;
      if (!inFile && !messages.count(message)) return "a closed item has no message";
    }
    return RerunClosing(files, owed);
  };
  Files files = leftovers;
  files[kItemFileName] = before;
  return Record(files, LeavingOut(leftOutSync, [] { CloseExpiredAuctions(); }));
}

// What a closing killed after writing the first expired item's message
// leaves: that message, and the journal naming it.
inline Files KilledClosingLeftovers(const std::vector<ItemRecord>& items) {
  const int32_t today = TodayDayNumber();
  for (const ItemRecord& r : items) {
    if (r.endDay > today) continue;
    char line[64];
    std::snprintf(line, sizeof line, "M 1 %016llx %016llx\n",
                  static_cast<unsigned long long>(ClosingIdentity(r)), 0x5eedull);
    return {{kJournalFileName, line}, {"1.MSG", MessageFor(r)}};
  }
  return {};
}

// A closing run again after a kill: the journal left is replaced by one that
// names what it named and the new messages.
inline std::vector<FileCall> RecordClosingAfterKill(const std::vector<ItemRecord>& items, Files& files,
                                                    Rules& rules, int leftOutSync = 0) {
  files = KilledClosingLeftovers(items);
  auto calls = RecordClosing(items, rules, files, leftOutSync);
  files[kItemFileName] = Encoded(items);
  return calls;
}

inline ItemRecord Lot(int i, int32_t endDay) {
  ItemRecord r;
  r.startDay = endDay - 7;
  r.endDay = endDay;
  r.seller = "Seller " + std::to_string(i % 3);
  r.shortDescription = "Lot " + std::to_string(i);
  r.minimumBid = 5;
  if (i % 2) {
    r.highBid = static_cast<int16_t>(10 + i);
    r.highBidder = "Bidder " + std::to_string(i);
    r.highBidderAddress = std::to_string(i) + " High Street";
  }
  return r;
}

// Items 1..count, every `expiredEvery`th expired.
inline std::vector<ItemRecord> Lots(int count, int expiredEvery) {
  const int32_t today = TodayDayNumber();
  std::vector<ItemRecord> items;
  for (int i = 1; i <= count; ++i) items.push_back(Lot(i, i % expiredEvery == 0 ? today - 1 : today + 3));
  return items;
}

// A drop file rewritten (DOOR.SYS, its lines as a BBS writes them).
inline std::vector<FileCall> RecordDropFileRewrite(Files& files, Rules& rules) {
  const std::string before = "COM1:\r\n19200\r\n8\r\n1\r\n19200\r\nY\r\nY\r\nY\r\nY\r\nAda Lovelace\r\n";
  const std::string after = "COM1:\r\n19200\r\n8\r\n1\r\n19200\r\nY\r\nY\r\nY\r\nY\r\nAda Lovelace\r\n"
                            "London\r\n";
  rules = [=](const Files& files, bool finished) -> std::string {
    auto at = files.find("DOOR.SYS");
    const std::string now = at == files.end() ? "(none)" : at->second;
    if (now != before && now != after) return "the drop file is neither the old nor the new one";
    if (finished && now != after) return "the finished rewrite did not survive";
    return "";
  };
  files = {{"DOOR.SYS", before}};
  return Record(files, [&] { ReplaceFile("DOOR.SYS", after, 1); });
}

// A file that is the old bytes or the new ones, and the new once finished
// (rules 4 and 8).
inline Rules OldOrNew(const std::string& name, const std::string& before, const std::string& after) {
  return [=](const Files& files, bool finished) -> std::string {
    auto at = files.find(name);
    const std::string now = at == files.end() ? "(none)" : at->second;
    if (now != before && now != after) return name + " is neither the old nor the new one";
    if (finished && now != after) return "the finished write of " + name + " did not survive";
    return "";
  };
}

// A drop file read and written back only to the file read (DOOR.SYS), as
// the door does at the end of a session.
inline std::vector<FileCall> RecordDropFileWriteBack(Files& files, Rules& rules) {
  const std::string before = "COM1:\r\n19200\r\n8\r\n1\r\n19200\r\nY\r\nY\r\nY\r\nY\r\nAda Lovelace\r\n";
  const std::string after = before + "London\r\n";
  rules = OldOrNew("DOOR.SYS", before, after);
  files = {{"DOOR.SYS", before}};
  return Record(files, [&] {
    OpenForReading("DOOR.SYS", 1);
    WriteBack("DOOR.SYS", after, 1);
  });
}

// A seller deleting an item: the item file compacted without it.
inline std::vector<FileCall> RecordDeletion(Files& files, Rules& rules, int leftOutSync = 0) {
  const std::vector<ItemRecord> items = Lots(4, 100);
  const std::string before = Encoded(items);
  const std::string after = Encoded(std::vector<ItemRecord>{items[0], items[1], items[3]});
  rules = [=](const Files& now, bool finished) { return ItemFileRule(now, finished, before, after); };
  files = {{kItemFileName, before}};
  return Record(files, LeavingOut(leftOutSync, [=] { RemoveItem(3, ItemIdentity::Of(items[2])); }));
}

// The tool's page replaced, as its export writes it.
inline std::vector<FileCall> RecordPageExport(Files& files, Rules& rules, int leftOutSync = 0) {
  const std::string before = "<html>old</html>\n", after = "<html>the items</html>\n";
  rules = OldOrNew("items.html", before, after);
  files = {{"items.html", before}};
  return Record(files, LeavingOut(leftOutSync, [=] { ReplaceFile("items.html", after, 1, kPublishedPage); }));
}

// A bidder told he was outbid (rule 7).
inline std::vector<FileCall> RecordOutbidNotice(Files& files, Rules& rules, int leftOutSync = 0) {
  ItemRecord item;
  item.shortDescription = "brass lamp";
  item.seller = "Ann Seller";
  item.highBid = 12;
  const std::string text = NoticeText(NoticeKind::kOutbid, "Ada Lovelace", item);
  rules = [=](const Files& now, bool finished) -> std::string {
    int whole = 0;
    for (const auto& [name, bytes] : now) {
      if (NoticeNumberOf(name) == 0) continue;
      if (bytes != text) return name + " is partial";
      ++whole;
    }
    if (finished && whole != 1) return "the notice written did not survive";
    return "";
  };
  files = {};
  return Record(files, LeavingOut(leftOutSync, [=] { WriteNotice(NoticeKind::kOutbid, "Ada Lovelace", item); }));
}

// Every operation of the campaign, each cut after every call.
inline Figures PowerLossCampaign() {
  Figures f;
  const int32_t today = TodayDayNumber();
  Rules rules;
  {
    const std::vector<ItemRecord> items = Lots(9, 3);  // three close: each message synced alone
    auto calls = RecordClosing(items, rules);
    Replay("a closing of 3 items", {{kItemFileName, Encoded(items)}}, calls, rules, f);
  }
  {
    const std::vector<ItemRecord> items = Lots(120, 2);  // sixty close: one sync of them all
    auto calls = RecordClosing(items, rules);
    Replay("a closing of 60 items", {{kItemFileName, Encoded(items)}}, calls, rules, f);
  }
  {
    const std::vector<ItemRecord> items = Lots(9, 3);
    Files before;
    auto calls = RecordClosingAfterKill(items, before, rules);
    Replay("a closing after a killed one", before, calls, rules, f);
  }
  const std::vector<ItemRecord> items = Lots(4, 100);
  const Files files = {{kItemFileName, Encoded(items)}};
  {
    std::vector<ItemRecord> bid = items;
    bid[2].highBid = 99;
    bid[2].highBidder = "Grace Hopper";
    const std::string before = Encoded(items), after = Encoded(bid);
    auto calls = Record(files, [] {
      int n = 3;
      OpenItemFile();
      const std::optional<ItemRecord> shown = ReadItem(n);
      UpdateItem(n, ItemIdentity::Of(shown.value()), [](ItemRecord& r) {
        r.highBid = 99;
        r.highBidder = "Grace Hopper";
        return true;
      });
    });
    Replay("a bid", files, calls,
           [=](const Files& now, bool finished) { return ItemFileRule(now, finished, before, after); },
           f);
  }
  {
    std::vector<ItemRecord> listed = items;
    listed.push_back(Lot(5, today + 5));
    const std::string before = Encoded(items), after = Encoded(listed);
    auto calls = Record(files, [&] {
      AppendItem(listed.back());
    });
    Replay("a listing", files, calls,
           [=](const Files& now, bool finished) { return ItemFileRule(now, finished, before, after); },
           f);
  }
  {
    const std::string before = Encoded(items), after = Encoded(std::vector<ItemRecord>{items[0], items[1]});
    // Between the two deletions the file without the first is whole too.
    const std::string between = Encoded(std::vector<ItemRecord>{items[0], items[1], items[3]});
    auto calls = Record(files, [&] {
      RemoveItem(3, ItemIdentity::Of(items[2]));
      RemoveItem(3, ItemIdentity::Of(items[3]));
    });
    Replay("a seller's two deletions", files, calls,
           [=](const Files& now, bool finished) {
             const auto at = now.find(kItemFileName);
             if (!finished && at != now.end() && at->second == between) return std::string();
             return ItemFileRule(now, finished, before, after);
           },
           f);
  }
  {
    const ItemRecord closed = items[0];
    const std::string message = MessageFor(closed);
    auto calls = Record(files, [&] {
      WriteClosingMessage(closed);
    });
    Replay("a message", files, calls,
           [=](const Files& now, bool) -> std::string {
             for (const auto& [name, bytes] : now)
               if (IsMessageName(name) && bytes != message) return name + " is partial";
             return "";
           },
           f);
  }
  {
    Files before;
    auto calls = RecordDropFileRewrite(before, rules);
    Replay("a drop-file rewrite", before, calls, rules, f);
  }
  {
    Files before;
    auto calls = RecordDropFileWriteBack(before, rules);
    Replay("a drop-file write-back", before, calls, rules, f);
  }
  {
    Files before;
    auto calls = RecordPageExport(before, rules);
    Replay("the page export", before, calls, rules, f);
  }
  {
    Files before;
    auto calls = RecordOutbidNotice(before, rules);
    Replay("an outbid notice", before, calls, rules, f);
  }
  return f;
}

}  // namespace lotmara::powerloss
