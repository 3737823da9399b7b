/*
 * Carries out the item tool's commands on the auction data and prints their results to stdout. A
 * command that cannot do its work throws ToolFailure with a finished message. Item reads run under
 * a shared lock and the end-day change under an exclusive one; the printing and the page building
 * come after the lock is released, working from copies. Stored fields are in code page 437, so
 * they pass through Utf8 first and then through Html or CsvCell, according to the output. The
 * removal step goes the other way and turns its UTF-8 reason into code page 437 for the notice.
 */
#include "tools/moderation.h"

#include "tools/league_tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "auction/closing_journal.h"
#include "auction/days.h"
#include "auction/history.h"
#include "auction/item_file.h"
#include "auction/item_json.h"
#include "auction/lock.h"
#include "auction/notices.h"
#include "auction/screens.h"
#include "door/error_trap.h"
#include "system/cp437.h"
#include "system/door_error.h"
#include "system/durable_file.h"
#include "system/files.h"

namespace lotmara {

namespace {

// The error location of the public page, as the tool reports it.
constexpr int kLocPage = 1401;

// Writes by length and without a format string, so a percent sign in an item's text is printed as
// it stands.
void Out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }



// Only ENOENT counts as "no file"; another error, such as a denied permission, throws, so that an
// unreadable file is not taken for an empty auction. The errno test must directly follow FactsAt,
// before another call can change it.
bool ItemFileExists() {
  if (FactsAt(kItemFileName)) return true;
  if (errno == ENOENT) return false;
  throw ToolFailure{std::string(kItemFileName) + ": " + std::strerror(errno)};
}

std::vector<ItemRecord> ItemsOnSale() {
  std::vector<ItemRecord> items;
  if (!ItemFileExists()) return items;
  AuctionLock lock(LockMode::kShared);
  OpenItemFileForReading();  // a user who may only read the items may publish them
  // Numbers start at 1 and the first one without an item ends the loop, so items[i] holds item i +
  // 1. HtmlCommand relies on this for the numbers it prints.
  for (int n = 1; std::optional<ItemRecord> item = ReadItem(n); ++n) items.push_back(*item);
  CloseItemFile();
  return items;
}

std::string NoItem(int n) { return "there is no item " + std::to_string(n); }

constexpr const char* kPageStyle =
    "body{font-family:system-ui,sans-serif;margin:0 auto;max-width:48rem;padding:1rem;"
    "line-height:1.4;color:#111;background:#fafafa}"
    "h1{font-size:1.5rem}article{background:#fff;border:1px solid #ccc;border-radius:.4rem;"
    "padding:.75rem 1rem;margin:.75rem 0}h2{font-size:1.1rem;margin:0 0 .4rem}"
    "p.long{white-space:pre-wrap;margin:.3rem 0}dl{display:grid;grid-template-columns:auto 1fr;"
    "gap:.1rem .8rem;margin:.4rem 0 0}dt{font-weight:bold}dd{margin:0}"
    "@media (prefers-color-scheme:dark){body{background:#111;color:#eee}"
    "article{background:#1c1c1c;border-color:#444}}";

}  // namespace

std::string Utf8(const std::string& pc) {
  // Only spaces at the end are cut: "AB  " gives end = 2 and an all-blank field gives an empty
  // string, which HtmlCommand uses to leave out blank description lines.
  std::size_t end = pc.size();
  while (end > 0 && pc[end - 1] == ' ') --end;
  return Cp437ToUtf8(std::string_view(pc).substr(0, end));
}

std::string Html(const std::string& utf8) {
  std::string out;
  // Going byte by byte is enough for UTF-8, because the bytes of a multi-byte character are all
  // 0x80 or above and cannot match a case here.
  for (char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string CsvCell(const std::string& text) {
  std::string cell = text;
  // The apostrophe goes in before the quoting test, so it ends up inside the quotes: =1,2 becomes
  // "'=1,2".
  if (!cell.empty() && std::strchr("=+-@\t\r", cell[0]) != nullptr) cell.insert(0, "'");
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string out = "\"";
  for (char c : cell) {
    // A quote inside a quoted cell is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A journal without an item file still goes on to the closing, so an interrupted one can be
// finished. In the test below errno comes from the journal lookup, the last call made; an error
// there other than ENOENT also goes on to the closing.
void CloseCommand() {
  // No item file and no unfinished closing: nothing to close, and no auction
  // is started here (a wrong -C, or a cron line without one, shows).
  if (!ItemFileExists() && !FactsAt(kJournalFileName) && errno == ENOENT) {
    const std::string here = CurrentDirectory();
    Out(std::string("No auctions to close: there is no item file ") + kItemFileName + " in " +
        (here.empty() ? "." : here) + ".\n");
    return;
  }
  const ClosingOutcome outcome = CloseExpiredAuctions();
  CloseItemFile();
  Out("Closed " + std::to_string(outcome.closed) + (outcome.closed == 1 ? " auction\n" : " auctions\n"));
  // The count is printed before this throws, so the auctions that did close are reported even when
  // the command fails.
  if (outcome.leftOpen > 0)
    throw ToolFailure{std::to_string(outcome.leftOpen) +
                      (outcome.leftOpen == 1 ? " expired auction stays" : " expired auctions stay") +
                      " open: no message number is free (1.MSG to " + MessageFileName(32767) +
                      " all wait to be read)"};
}

// The end day becomes today, so the next closing (any start-up, or `close`)
// takes the item with its usual messages.
void EndCommand(int n) {
  if (!ItemFileExists()) throw ToolFailure{NoItem(n)};
  const int32_t today = TodayDayNumber();
  ItemRecord item;
  {
    AuctionLock lock(LockMode::kExclusive);
    OpenItemFile();
    // A number below 1 is turned away here without reaching ReadItem, and gets the same message as
    // one past the last item.
    const std::optional<ItemRecord> read = n < 1 ? std::nullopt : ReadItem(n);
    if (!read) throw ToolFailure{NoItem(n)};
    int at = n;
    // The identity taken from the record just read ties the change to that item and not merely to
    // its position. The end day only ever moves earlier: with today at 100, an end day of 105
    // becomes 100, while 98 stays and the callback returns false.
    const ItemUpdate update = UpdateItem(at, ItemIdentity::Of(*read), [&](ItemRecord& now) {
      if (now.endDay <= today) return false;
      now.endDay = today;
      return true;
    });
    // Copied out so that the message after the block can name the item once the lock is released.
    item = update.item;
    CloseItemFile();
    if (update.result == UpdateResult::kGone) throw ToolFailure{NoItem(n)};
  }
  Out("Item " + std::to_string(n) + " (" + Utf8(item.shortDescription.str()) +
      ") closes at the next closing\n");
}

// The history entry is committed before the notice is written, so a failure thrown by the commit
// leaves no notice behind.
void RecordRemoval(const ItemRecord& item, const std::string& reason) {
  HistoryBatch history;
  history.Add(item, HistoryEnd::kRemoved, TodayDayNumber(), reason);
  history.Commit();
  WriteNotice(NoticeKind::kRemoved, item.seller.Trimmed(), item, Utf8ToCp437(reason));
}

void HistoryCommand(const std::string& format) {
  int repeats = 0, damaged = 0;
  const std::vector<HistoryEntry> entries = ReadHistory(&repeats, &damaged);
  if (format == "--json") {
    Json all = Json::array();
    // Each entry arrives as JSON text and is parsed again, so the array holds objects and not
    // quoted strings.
    for (const HistoryEntry& e : entries) all.push_back(Json::parse(HistoryEntryJson(e)));
    // With the replace handler, invalid UTF-8 in a field becomes a replacement character; the
    // default handler would throw and lose the whole output.
    Out(all.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  } else if (format == "--csv") {
    Out("key,endedDate,how,reason,seller,shortDescription,highBid,highBidder,secondBid,"
        "secondBidder,startDate,endDate,home\r\n");
    for (const HistoryEntry& e : entries) {
      const ItemRecord& i = e.item;
      // The order must match the header's thirteen columns. Free text goes through CsvCell, while
      // dates, numbers and the ending's name are written bare.
      Out(CsvCell(e.key) + "," + IsoDate(e.endedDay) + "," + HistoryEndName(e.how) + "," +
          CsvCell(e.reason) + "," + CsvCell(Utf8(i.seller.str())) + "," +
          CsvCell(Utf8(i.shortDescription.str())) + "," + std::to_string(i.highBid) + "," +
          CsvCell(Utf8(i.highBidder.str())) + "," + std::to_string(i.secondBid) + "," +
          CsvCell(Utf8(i.secondBidder.str())) + "," + IsoDate(i.startDay) + "," +
          IsoDate(i.endDay) + "," + CsvCell(e.home) + "\r\n");
    }
  } else {
    if (!entries.empty())
      Out("Ended       How      High bid  Seller                    Description\n");
    for (const HistoryEntry& e : entries) {
      char head[64];
      std::snprintf(head, sizeof head, "%s  %-7s  %8d  ", IsoDate(e.endedDay).c_str(),
                    HistoryEndName(e.how).c_str(), e.item.highBid);
      std::string seller = Utf8(e.item.seller.str());
      std::size_t columns = 0;
      // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): an accented
      // letter of two bytes adds one column. Padding by byte length would shift the descriptions
      // after such names.
      for (unsigned char c : seller) columns += (c & 0xC0) != 0x80;
      // The test also keeps the unsigned subtraction from wrapping for names longer than 24
      // columns, which are printed whole.
      if (columns < 24) seller += std::string(24 - columns, ' ');
      Out(head + seller + "  " + Utf8(e.item.shortDescription.str()) +
          (e.reason.empty() ? "" : " (" + e.reason + ")") +
          (e.home.empty() ? "" : " (home board: " + e.home + ")") + "\n");
    }
  }
  // Goes to stderr, so JSON or CSV sent to a file or pipe stays parseable.
  if (damaged != 0)
    std::fprintf(stderr, "lotmara-items: %s: %d damaged line%s skipped\n", kHistoryFileName, damaged,
                 damaged == 1 ? "" : "s");
}

// One self-contained page: inline style only, a policy that forbids scripts
// and outside resources, no address or phone, every text escaped. Written
// beside its target and renamed over it, so a web server never serves half
// a page; a new page is readable by all (the umask applied).
void HtmlCommand(const std::string& path, const std::string& title) {
  const std::vector<ItemRecord> items = ItemsOnSale();
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\">\n<title>" + Html(title) + "</title>\n<style>" + kPageStyle +
      "</style>\n</head>\n<body>\n<h1>" + Html(title) + "</h1>\n<p>" +
      std::to_string(items.size()) + (items.size() == 1 ? " item" : " items") +
      " on sale, as of " + IsoDate(TodayDayNumber()) + ".</p>\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ItemRecord& item = items[i];
    std::string longText;
    // Blank lines are dropped and the rest joined with a newline, which shows on the page because
    // the style sets pre-wrap for this paragraph.
    for (const auto* line : {&item.longDescription1, &item.longDescription2, &item.longDescription3}) {
      const std::string text = Utf8(line->str());
      if (!text.empty()) longText += (longText.empty() ? "" : "\n") + Html(text);
    }
    // The bidder name NONE marks an item without bids; the page then shows the minimum bid instead
    // of the high bid.
    const bool bid = item.highBidder.Trimmed() != "NONE";
    page += "<article>\n<h2>#" + std::to_string(i + 1) + " " +
            Html(Utf8(item.shortDescription.str())) + "</h2>\n";
    if (!longText.empty()) page += "<p class=\"long\">" + longText + "</p>\n";
    page += "<dl>\n<dt>High bid</dt><dd>" +
            (bid ? "$" + std::to_string(item.highBid)
                 : "none yet (minimum $" + std::to_string(item.minimumBid) + ")") +
            "</dd>\n<dt>Ends</dt><dd>" + IsoDate(item.endDay) + "</dd>\n<dt>Seller</dt><dd>" +
            Html(Utf8(item.seller.str())) + "</dd>\n</dl>\n</article>\n";
  }
  // Inserted as it is, without Html, so the section has to arrive as finished markup.
  page += LeaguePageSection();
  page += "</body>\n</html>\n";

  // The door's one replace: a fresh file of a unique name beside the page,
  // created exclusively, so nothing planted beside it is opened, followed or
  // left owning the page; a link at the page's name is replaced, not followed.
  try {
    ReplaceFile(path, page, kLocPage, kPublishedPage);
  } catch (const DoorError& e) {
    // The error's own detail is preferred; the general text for its code is used only when there
    // is none.
    throw ToolFailure{path + ": " + (e.detail().empty() ? ErrorText(e.code()) : e.detail())};
  }
}

void NoticesCommand() {
  const std::vector<NoticeSummary> notices = ListNotices();
  if (notices.empty()) return;
  Out("  No.  To                        Kind     Subject\n");
  for (const NoticeSummary& n : notices) {
    char head[16];
    std::snprintf(head, sizeof head, "%5d  ", n.number);
    std::string to = Cp437ToUtf8(n.addressee);
    std::size_t columns = 0;
    for (unsigned char c : to) columns += (c & 0xC0) != 0x80;
    if (columns < 24) to += std::string(24 - columns, ' ');
    std::string kind = n.kind;
    // Pads a shorter kind to seven columns and cuts a longer one, keeping the subjects aligned.
    kind.resize(7, ' ');
    Out(head + to + "  " + kind + "  " + Cp437ToUtf8(n.subject) + "\n");
  }
}

}  // namespace lotmara
