// The item tool's commands beyond listing and exporting: closing without a
// caller, ending and removing items, the history of ended auctions and the
// public page.
#pragma once

#include <string>

#include "auction/item_file.h"

namespace lotmara {

// An operational failure of a tool command (exit status 1).
struct ToolFailure {
  std::string message;
};

// Closes every expired auction, as a door's start-up does; prints how many.
// Expired auctions left open (no message number free) fail the command.
void CloseCommand();
// Makes item n close at the next closing.
void EndCommand(int n);
// Records the sysop's removal of item in the history and leaves its seller a
// notice with the reason. The caller holds the exclusive lock and removes
// the item afterwards, so a crash in between repeats these at worst.
void RecordRemoval(const ItemRecord& item, const std::string& reason);
// The history: a table (format ""), "--json" or "--csv".
void HistoryCommand(const std::string& format);
// Writes the page of the items on sale to path, replacing it whole.
void HtmlCommand(const std::string& path, const std::string& title);
// The notices waiting for callers.
void NoticesCommand();

// The CSV form of one field, quoted as RFC 4180 asks and with a leading
// formula character defused, as the spreadsheet-injection guidance says.
std::string CsvCell(const std::string& text);
// A code page 437 field as UTF-8, its trailing blanks dropped.
std::string Utf8(const std::string& pc);
// Text for an HTML page: the five characters that could start markup or end
// an attribute are written as references.
std::string Html(const std::string& utf8);

}  // namespace lotmara
