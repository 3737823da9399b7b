// lotmara-items: the sysop's tool to list, show, export and delete the auction's
// items and to list the waiting messages, through the door's own item module and
// its locks.
#include <getopt.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "auction/closing_journal.h"
#include "auction/days.h"
#include "auction/item_file.h"
#include "auction/item_json.h"
#include "auction/lock.h"
#include "auction/screens.h"
#include "auction/settings.h"
#include "door/error_trap.h"
#include "records/process_state.h"
#include "system/cp437.h"
#include "system/door_error.h"
#include "system/files.h"
#include "system/text.h"
#include "tools/league_tool.h"
#include "tools/moderation.h"

namespace lotmara {
namespace {

// Turns a command line into one action on the auction's files in the current directory.
// ParseOptions gathers options and words, and Run checks that they belong together, enters the
// directory and calls the command's function. The item listings copy the whole file under a shared
// lock and print after releasing it, while Delete keeps an exclusive lock from its check to the
// removal. Problems are thrown as exceptions, which main turns into a message and an exit status.
// Output errors are left in the stream until Finish looks for them.
constexpr const char* kProgram = "lotmara-items";

constexpr const char* kHelp =
    "usage: lotmara-items [OPTION]... COMMAND [ARGUMENT]...\n"
    "\n"
    "Moderates the auction in the door's directory (the current one, or DIR).\n"
    "Options may stand before or after the command.\n"
    "\n"
    "commands:\n"
    "  list                     one line per item: number, end date, high bid,\n"
    "                           seller, short description\n"
    "  show N                   every field of item N\n"
    "  export --json            every item with every field, as JSON\n"
    "  export --csv             every item with every field, as CSV (texts that\n"
    "                           a spreadsheet would run as a formula start with ')\n"
    "  export --html FILE [--title TEXT]\n"
    "                           a public web page of the items on sale (no\n"
    "                           addresses or phones), replacing FILE whole\n"
    "  delete N [--seller NAME] [--reason TEXT]\n"
    "                           removes item N (only if NAME sells it, when given),\n"
    "                           records it in the history and tells the seller why\n"
    "  end N                    item N closes at the next closing\n"
    "  close                    closes every expired auction now, as a start-up does\n"
    "  history [--json|--csv]   the auctions that ended: sold, unsold or removed\n"
    "  messages                 the waiting closing messages\n"
    "  notices                  the waiting notices (removals, won and outbid bids)\n"
    "  league keygen FILE       makes this board's league key pair: the secret key\n"
    "                           in FILE (readable by its owner only), the public\n"
    "                           key printed for the other members' sysops\n"
    "  league poll              applies the league packets the mailer received and\n"
    "                           lists this board's news in the mailer's outbound\n"
    "  league copies            the other boards' items held here, and the bids\n"
    "                           sent from here awaiting their answer\n"
    "  league numbers           per member: the last packet applied from it, the\n"
    "                           next to send it, the lowest kept to send again\n"
    "  league rejoin ADDR APPLIED NEXT\n"
    "                           after league/ came back from an older backup: the\n"
    "                           numbers with member ADDR as its sysop reads them\n"
    "  league reannounce        the next poll announces every item again\n"
    "\n"
    "options:\n"
    "  -C, --directory=DIR      work on the door's directory DIR\n"
    "  -s, --seller=NAME        with delete: only if NAME sells the item\n"
    "      --reason=TEXT        with delete: why, for the seller\n"
    "      --json, --csv        with export and history: the format\n"
    "      --html=FILE          with export: the web page to write\n"
    "      --title=TEXT         with export --html: the page's title\n"
    "  -h, --help               this text\n"
    "  -V, --version            the version\n"
    "\n"
    "Exit status: 0 done, 1 failed (the reason on standard error), 2 bad usage.\n";

// Bad usage: exit status 2.
struct UsageError {
  std::string message;
};
// An operational failure: exit status 1.
struct Failure {
  std::string message;
};

// Item labels for `show`, one per row of kItemLayout.
constexpr std::array<std::string_view, kItemLayout.size()> kLabels = {
    "Listed",          "Ends",
    "Seller",          "Description",
    "Minimum bid",     "Long description 1",
    "Long description 2", "Long description 3",
    "High bid",        "High bidder",
    "Address",         "City/State/Zip",
    "Phone",           "Second bid",
    "Second bidder",   "Address",
    "City/State/Zip",  "Phone",
};

// One field of a record as the tool prints it.
struct FieldValue {
  // Points into kItemLayout instead of copying the row; name and kind are read through it.
  const FieldRow* row = nullptr;
  long long number = 0;  // integer fields
  std::string text;      // text fields: trimmed, UTF-8
};

// Goes by the name alone: an integer field whose name ends in "Day" is shown as a date by Show and
// gets a second column in ExportCsv.
bool IsDayField(const FieldRow& row) { return row.name.ends_with("Day"); }

// "startDay" -> "startDate".
std::string DateFieldName(const FieldRow& row) {
  // Cuts the last three letters unseen, so call it only for rows that pass IsDayField.
  return std::string(row.name.substr(0, row.name.size() - 3)) + "Date";
}

std::string DateText(long long dayNumber) {
  CalendarDate date = DayNumberToDate(dayNumber);
  char text[32];
  // Zero padding keeps usual dates ten characters wide, which the Ends column of List counts on.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

std::string TrimmedUtf8(std::string_view pc) {
  // Trims while one character is still one byte. Leading blanks stay, and a field of blanks
  // becomes empty.
  std::size_t end = pc.size();
  while (end > 0 && pc[end - 1] == ' ') --end;
  return Cp437ToUtf8(pc.substr(0, end));
}

// Every field of item, walking the stored layout so no field is left out.
std::vector<FieldValue> FieldsOf(const ItemRecord& item) {
  char bytes[kItemRecordSize];
  EncodeItem(item, bytes);
  std::vector<FieldValue> fields;
  for (const FieldRow& row : kItemLayout) {
    FieldValue value;
    value.row = &row;
    // Read as unsigned bytes: a plain char of 0x80 or more could be negative and would spoil the
    // higher bytes when widened.
    const auto* at = reinterpret_cast<const unsigned char*>(bytes + row.offset);
    // Numbers are stored low byte first: 2C 01 00 00 gives 0x12C, which is 300. The cast to the
    // signed type of the same width restores negatives, so the 16-bit FF FF gives -1.
    if (row.kind == FieldKind::kInt32)
      value.number = static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                                          static_cast<uint32_t>(at[2]) << 16 |
                                          static_cast<uint32_t>(at[3]) << 24);
    else if (row.kind == FieldKind::kInt16)
      value.number = static_cast<int16_t>(static_cast<uint16_t>(at[0] | at[1] << 8));
    else
      value.text = TrimmedUtf8(std::string_view(bytes + row.offset, row.size));
    fields.push_back(std::move(value));
  }
  return fields;
}

// The width of a UTF-8 text in characters (each PC byte is one).
std::size_t Columns(const std::string& utf8) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so an e acute, C3 A9, counts once.
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string PadRight(const std::string& text, std::size_t width) {
  std::size_t used = Columns(text);
  // A text that is already too wide is kept whole and pushes the later columns right; nothing is
  // cut.
  return used >= width ? text : text + std::string(width - used, ' ');
}

std::string PadLeft(const std::string& text, std::size_t width) {
  std::size_t used = Columns(text);
  return used >= width ? text : std::string(width - used, ' ') + text;
}

// A CSV text field: quoted as RFC 4180 asks, and a text a spreadsheet would
// take as a formula (=, +, -, @, tab, CR first) kept as text with a leading '.
std::string CsvField(const std::string& text) { return CsvCell(text); }

// The result is not checked here because a failed write stays marked in the stream, where Finish
// finds it.
void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Whether a number argument is an item number: digits only; values past the
// 16-bit item numbers become 0 (no such item) rather than overflowing.
int ItemNumberArgument(const std::string& text) {
  // At most 12 digits keeps std::stoll within range, so it cannot throw; longer input is bad
  // usage, as is a sign or a blank.
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError{"'" + text + "' is not an item number"};
  long long n = std::stoll(text);
  // The 0 fails the n < 1 tests in Run and Delete, so a huge number ends as a missing item and not
  // as bad usage.
  return n > kMaxItems ? 0 : static_cast<int>(n);
}

// Whether the item file exists; the tool never creates it.
bool ItemFileExists() {
  if (FactsAt(kItemFileName)) return true;
  if (errno == ENOENT) return false;
  throw Failure{std::string(kItemFileName) + ": " + std::strerror(errno)};
}

// Bytes past the last whole record: a damaged record count. Call under the lock.
long long PartialTail() {
  const auto facts = FactsAt(kItemFileName);
  if (!facts) return 0;
  return static_cast<long long>(facts->size % kItemRecordSize);
}

std::string TailWarning(long long tail) {
  return std::string(kItemFileName) + " is damaged: " + std::to_string(tail) +
         " bytes past the last whole record (not an item)";
}

// Every item as the file stands, read in one pass under one shared lock, so
// the result is one consistent snapshot. Sets tail to the damaged bytes.
std::vector<ItemRecord> ReadAllItems(long long& tail) {
  std::vector<ItemRecord> items;
  tail = 0;
  if (!ItemFileExists()) return items;
  AuctionLock lock(LockMode::kShared);
  OpenItemFileForReading();
  const int count = CountItems();
  items.reserve(count);
  for (int n = 1; n <= count; ++n) {
    std::optional<ItemRecord> item = ReadItem(n);
    if (!item) break;
    items.push_back(*item);
  }
  tail = PartialTail();
  CloseItemFile();
  return items;
}

std::string OutOfRange(int n, std::size_t count) {
  std::string held = count == 0 ? "the auction holds no items"
                   : count == 1 ? "the auction holds 1 item"
                                : "the auction holds " + std::to_string(count) + " items";
  return "there is no item " + std::to_string(n) + ": " + held;
}

void List(const std::vector<ItemRecord>& items) {
  // An empty auction prints nothing at all, not even the heading.
  if (items.empty()) return;
  Print("  No.  Ends        High bid  " + PadRight("Seller", 24) + "  Description\n");
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ItemRecord& item = items[i];
    // The widths 5, 10, 8 and 24 match the heading above; change both together. The description
    // comes last because it is not padded.
    Print(PadLeft(std::to_string(i + 1), 5) + "  " + DateText(item.endDay) + "  " +
          PadLeft(std::to_string(item.highBid), 8) + "  " +
          PadRight(TrimmedUtf8(item.seller.str()), 24) + "  " +
          TrimmedUtf8(item.shortDescription.str()) + "\n");
  }
}

void Show(const ItemRecord& item, int n, std::size_t count) {
  Print("Item " + std::to_string(n) + " of " + std::to_string(count) + "\n");
  std::vector<FieldValue> fields = FieldsOf(item);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldValue& f = fields[i];
    std::string value;
    // Text is printed as it is, a day field as both its date and the stored number, and any other
    // integer as a plain number.
    if (f.row->kind == FieldKind::kText) value = f.text;
    else if (IsDayField(*f.row)) value = DateText(f.number) + " (day " + std::to_string(f.number) + ")";
    else value = std::to_string(f.number);
    // kLabels and FieldsOf both follow the order of kItemLayout, so one index serves both; a new
    // layout row needs its label at the same place. The longest label with its colon takes 19 of
    // the 20 columns.
    Print(PadRight(std::string(kLabels[i]) + ":", 20) + value + "\n");
  }
}

void ExportJson(const std::vector<ItemRecord>& items) {
  // Starting from an explicit array makes an empty auction print [] and not null.
  Json all = Json::array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    Json object = Json::object();
    object["number"] = i + 1;
    // Held in a variable because items() refers to the object it is called on; a temporary would
    // be gone before the loop used it.
    const Json fields = ItemToJson(items[i]);
    for (const auto& [key, value] : fields.items()) object[key] = value;
    all.push_back(std::move(object));
  }
  // Non-ASCII text is written as UTF-8, not as escapes. A byte sequence that is not valid UTF-8 is
  // replaced; by default dump would throw and lose the whole export.
  Print(all.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

void ExportCsv(const std::vector<ItemRecord>& items) {
  std::string header = "number";
  // A day field takes two columns, such as startDay and startDate. The row loop below must add its
  // second value under the same condition, or the later columns shift.
  for (const FieldRow& row : kItemLayout) {
    header += "," + std::string(row.name);
    if (IsDayField(row)) header += "," + DateFieldName(row);
  }
  // Printed even without items, so an empty auction still gives a valid table with its column
  // names.
  Print(header + "\r\n");
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string line = std::to_string(i + 1);
    for (const FieldValue& f : FieldsOf(items[i])) {
      if (f.row->kind == FieldKind::kText) {
        line += "," + CsvField(f.text);
        continue;
      }
      line += "," + std::to_string(f.number);
      if (IsDayField(*f.row)) line += "," + DateText(f.number);
    }
    Print(line + "\r\n");
  }
}

// Sellers are matched as the door matches names: trailing blanks and the case
// of a-z do not count. NAME is typed in UTF-8; the file holds code page 437.
bool SameName(const std::string& storedPc, const std::string& typedUtf8) {
  auto fold = [](std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    for (char& c : text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
  };
  // The typed name is converted, not the stored one, so both sides are code page 437 bytes: "john
  // doe" matches a stored "John Doe  " as JOHN DOE. Accented letters are not folded and must match
  // in case.
  return fold(storedPc) == fold(Utf8ToCp437(typedUtf8));
}

// Removes item n under one exclusive lock, checked against the seller first
// when one is given, so the number cannot move between the check and the
// removal; the history entry and the seller's notice are written before the
// item leaves the file.
int Delete(int n, const std::string* seller, const std::string& reason) {
  if (!ItemFileExists()) throw Failure{OutOfRange(n, 0)};
  ItemRecord gone;
  long long tail = 0;
  {
    AuctionLock lock(LockMode::kExclusive);
    // The numbers listed may be about to change: a closing left unfinished
    // still has its expired items in the file.
    if (ClosingLeftUnfinished())
      throw Failure{"a closing was left unfinished (its journal auction.jnl stands): run 'close' first, "
                    "then list the items again; nothing deleted"};
    OpenItemFile();
    const int count = CountItems();
    tail = PartialTail();
    const std::optional<ItemRecord> read = n < 1 || n > count ? std::nullopt : ReadItem(n);
    if (!read) throw Failure{OutOfRange(n, count)};
    gone = *read;
    if (seller != nullptr && !SameName(gone.seller.str(), *seller))
      throw Failure{"item " + std::to_string(n) + " is sold by " + TrimmedUtf8(gone.seller.str()) +
                    ", not " + *seller + "; nothing deleted"};
    RecordRemoval(gone, reason);
    if (!RemoveItem(n, ItemIdentity::Of(gone)))
      throw Failure{"item " + std::to_string(n) + " is already gone; nothing deleted"};
    CloseItemFile();
  }
  Print("Deleted item " + std::to_string(n) + ": " + TrimmedUtf8(gone.shortDescription.str()) +
        " (seller " + TrimmedUtf8(gone.seller.str()) + ", high bid " + std::to_string(gone.highBid) +
        ", ends " + DateText(gone.endDay) + "); the seller is told on their next visit\n");
  if (tail != 0)
    std::fprintf(stderr, "%s: %s; it was dropped when the file was rewritten\n", kProgram,
                 TailWarning(tail).c_str());
  return 0;
}

struct Message {
  int number = 0;
  std::vector<std::string> lines;  // thirteen, missing ones empty
};

// Reads message k's lines; false when the file went away since the listing.
bool ReadMessageFile(int k, Message& message) {
  const std::string name = std::to_string(k) + ".MSG";
  const Fd fd = OpenFile(name, FileMode::kRead | FileMode::kNoBlock);
  if (!fd && errno == ENOENT) return false;
  if (!fd) throw Failure{name + ": " + std::strerror(errno)};
  std::string text;
  if (!ReadToEnd(fd.get(), text, 64 * 1024)) throw Failure{name + ": " + std::strerror(errno)};
  message.number = k;
  message.lines = SplitLines(text, 13);
  message.lines.resize(13);
  return true;
}

// The numbers of the message files in the directory.
std::set<int> MessageNumbers() {
  std::set<int> numbers;
  if (!ListDirectory(".", [&](const char* name) {
        if (int k = MessageNumberOf(name)) numbers.insert(k);
      }))
    throw Failure{std::string("cannot list the directory: ") + std::strerror(errno)};
  return numbers;
}

void Messages() {
  std::vector<Message> messages;
  // A directory without messages is left as it is: not even the lock file is
  // created for it.
  if (!MessageNumbers().empty()) {
    // The shared lock: no message is read while a closing is writing it.
    AuctionLock lock(LockMode::kShared);
    // A message whose closing is unfinished is not yet a message: the door
    // neither shows it nor counts on it staying as it is.
    const std::set<int> held = NumbersHeldByJournal(JournalKind::kMessage);
    for (int k : MessageNumbers()) {
      if (held.count(k)) continue;
      Message message;
      if (ReadMessageFile(k, message)) messages.push_back(std::move(message));
    }
  }
  if (messages.size() >= 32767)
    std::fprintf(stderr, "%s: every message number is taken: expired auctions stay open until "
                         "messages are read or removed\n", kProgram);
  if (messages.empty()) return;
  Print("  No.  " + PadRight("To", 24) + "  " + PadRight("Subject", 30) + "  High bid\n");
  for (const Message& m : messages) {
    std::string bid = TrimmedUtf8(m.lines[3]);
    bid.erase(0, bid.find_first_not_of(' '));
    Print(PadLeft(std::to_string(m.number), 5) + "  " + PadRight(TrimmedUtf8(m.lines[0]), 24) +
          "  " + PadRight(TrimmedUtf8(m.lines[2]), 30) + "  " + PadLeft(bid, 8) + "\n");
  }
}

struct Options {
  std::string directory;
  std::string format;  // --json or --csv
  // The has... flags tell an option given with an empty value from one not given at all: --seller=
  // still asks for the seller check.
  bool hasSeller = false;
  std::string seller, reason, html, title;
  bool hasHtml = false, hasTitle = false, hasReason = false;
  bool help = false, version = false;
  std::vector<std::string> words;  // the command and its arguments
};

Options ParseOptions(int argc, char** argv) {
  // Numbers from 1000 up cannot clash with the character codes returned for the short options.
  enum { kJson = 1000, kCsv, kHtml, kTitle, kReason };
  static const option kLong[] = {{"directory", required_argument, nullptr, 'C'},
                                 {"seller", required_argument, nullptr, 's'},
                                 {"reason", required_argument, nullptr, kReason},
                                 {"json", no_argument, nullptr, kJson},
                                 {"csv", no_argument, nullptr, kCsv},
                                 {"html", required_argument, nullptr, kHtml},
                                 {"title", required_argument, nullptr, kTitle},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  Options o;
  // Zero makes glibc's getopt start afresh, whatever was scanned before.
  optind = 0;
  // Silences getopt's own messages; the UsageError texts take their place.
  opterr = 0;
  int opt;
  // The leading colon makes a missing value return ':' instead of '?', so it gets its own message.
  // Without a leading '+', words are moved behind the options, which lets options follow the
  // command.
  while ((opt = getopt_long(argc, argv, ":C:s:hV", kLong, nullptr)) != -1) {
    const std::string at = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    switch (opt) {
      case 'C': o.directory = optarg; break;
      case 's':
        o.hasSeller = true;
        o.seller = optarg;
        break;
      case kReason:
        o.hasReason = true;
        o.reason = optarg;
        break;
      case kJson:
      case kCsv:
        // Any second format option is refused, even the same one given twice.
        if (!o.format.empty()) throw UsageError{"give --json or --csv, not both"};
        o.format = opt == kJson ? "--json" : "--csv";
        break;
      case kHtml:
        o.hasHtml = true;
        o.html = optarg;
        break;
      case kTitle:
        o.hasTitle = true;
        o.title = optarg;
        break;
      case 'h': o.help = true; break;
      case 'V': o.version = true; break;
      case ':': throw UsageError{"option '" + at + "' needs a value"};
      default: throw UsageError{"unknown option '" + at + "'"};
    }
  }
  o.words.assign(argv + optind, argv + argc);
  return o;
}

int Run(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  if (o.help) {
    Print(kHelp);
    return 0;
  }
  if (o.version) {
    Print("lotmara-items 1.0.0\n");
    return 0;
  }
  // A relative page path is the shell's, taken from where the tool was run,
  // not from the door's directory.
  Options given = o;
  if (!given.html.empty() && given.html[0] != '/') {
    const std::string here = CurrentDirectory();
    if (here.empty()) throw Failure{std::string("cannot tell the current directory: ") + std::strerror(errno)};
    given.html = here + "/" + given.html;
  }
  if (!o.directory.empty() && !EnterDirectory(o.directory))
    throw Failure{"cannot enter " + o.directory + ": " + std::strerror(errno)};
  if (o.words.empty()) throw UsageError{"no command given"};
  const std::string command = o.words[0];
  std::vector<std::string> rest(o.words.begin() + 1, o.words.end());
  auto expectArgs = [&](std::size_t n) {
    if (rest.size() < n) throw UsageError{command + ": missing argument"};
    if (rest.size() > n) throw UsageError{command + ": unexpected argument '" + rest[n] + "'"};
  };
  // Each option belongs to its commands.
  if (!o.format.empty() && command != "export" && command != "history")
    throw UsageError{command + ": " + o.format + " belongs to export and history"};
  if ((o.hasHtml || o.hasTitle) && command != "export")
    throw UsageError{command + ": " + (o.hasHtml ? "--html" : "--title") + " belongs to export"};
  if ((o.hasSeller || o.hasReason) && command != "delete")
    throw UsageError{command + ": " + (o.hasSeller ? "--seller" : "--reason") + " belongs to delete"};
  // A directory the door would refuse to run in is refused here too, before
  // anything is read or created in it (a cron line without -C runs in $HOME or /).
  if (const std::string unfit = DirectoryUnfitForDoor("."); !unfit.empty()) {
    const std::string here = CurrentDirectory();
    throw Failure{"the door's directory " + (here.empty() ? std::string(".") : here) +
                  " is not safe: " + unfit};
  }

  // The door's settings hold for the tool's work too: the lock's wait, and the
  // bidders' notices of a closing or a league poll run from here.
  try {
    LoadSettings();
  } catch (const SettingsError& e) {
    throw Failure{std::string("settings: ") + e.what()};
  }
  SetLockNotice([] { std::fprintf(stderr, "%s: %s\n", kProgram, kLockWaitNotice); });
  long long tail = 0;
  if (command == "list") {
    expectArgs(0);
    if (!ItemFileExists()) {
      // Said, so that a wrong directory is not taken for an empty auction.
      const std::string here = CurrentDirectory();
      Print(std::string("No items: there is no item file ") + kItemFileName + " in " +
            (here.empty() ? "." : here) + ".\n");
      return 0;
    }
    const std::vector<ItemRecord> items = ReadAllItems(tail);
    if (items.empty()) Print("No items.\n");
    List(items);
  } else if (command == "show") {
    expectArgs(1);
    int n = ItemNumberArgument(rest[0]);
    std::vector<ItemRecord> items = ReadAllItems(tail);
    if (n < 1 || static_cast<std::size_t>(n) > items.size()) throw Failure{OutOfRange(n, items.size())};
    Show(items[n - 1], n, items.size());
  } else if (command == "export" && o.hasHtml) {
    expectArgs(0);
    if (!o.format.empty()) throw UsageError{"export: give --html, --json or --csv, one of them"};
    HtmlCommand(given.html, o.hasTitle ? o.title : "Auction");
  } else if (command == "export") {
    if (!rest.empty()) throw UsageError{"export: give --json or --csv, not '" + rest[0] + "'"};
    if (o.format.empty()) throw UsageError{"export: give --json or --csv"};
    if (o.hasTitle) throw UsageError{"export: --title belongs to --html"};
    std::vector<ItemRecord> items = ReadAllItems(tail);
    if (o.format == "--json") ExportJson(items);
    else ExportCsv(items);
  } else if (command == "delete") {
    expectArgs(1);
    return Delete(ItemNumberArgument(rest[0]), o.hasSeller ? &o.seller : nullptr, o.reason);
  } else if (command == "end") {
    expectArgs(1);
    EndCommand(ItemNumberArgument(rest[0]));
  } else if (command == "close") {
    expectArgs(0);
    CloseCommand();
  } else if (command == "history") {
    if (!rest.empty()) throw UsageError{"history: give --json, --csv or nothing, not '" + rest[0] + "'"};
    HistoryCommand(o.format);
  } else if (command == "notices") {
    expectArgs(0);
    NoticesCommand();
  } else if (command == "league") {
    if (!LeagueCommand(rest)) throw UsageError{"league: give keygen FILE, poll, copies, numbers, rejoin ADDR APPLIED NEXT or reannounce"};
  } else if (command == "messages") {
    expectArgs(0);
    Messages();
  } else {
    throw UsageError{"unknown command '" + command + "'"};
  }
  if (tail != 0) throw Failure{TailWarning(tail)};
  return 0;
}

// Ends the output; a write that failed (a full disk under an export) fails the run.
int Finish(int status) {
  // Flushing brings out a disk-full error that buffering would hide until exit; ferror catches a
  // write that failed earlier in Print.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: cannot write the output: %s\n", kProgram, std::strerror(errno));
    return 1;
  }
  return status;
}

}  // namespace
}  // namespace lotmara

int main(int argc, char** argv) {
  using namespace lotmara;
  ProcessState state;
  ProcessState::Use inUse(state);
  try {
    return Finish(Run(argc, argv));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, e.message.c_str(), kProgram);
    return 2;
  } catch (const ToolFailure& e) {
    Finish(0);
    std::fprintf(stderr, "%s: %s\n", kProgram, e.message.c_str());
    return 1;
  } catch (const Failure& e) {
    Finish(0);
    std::fprintf(stderr, "%s: %s\n", kProgram, e.message.c_str());
    return 1;
  } catch (const AuctionBusy& e) {
    // Said as the door's log says it: the lock file, the wait and the holder.
    Finish(0);
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return 1;
  } catch (const DoorError& e) {
    Finish(0);
    std::fprintf(stderr, "%s: %s (error %d at %d)%s%s%s%s\n", kProgram, ErrorText(e.code()), e.code(),
                 e.location(), e.file().empty() ? "" : ": ", e.file().c_str(),
                 e.detail().empty() ? "" : ": ", e.detail().c_str());
    return 1;
  } catch (const std::exception& e) {
    Finish(0);
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return 1;
  }
}
