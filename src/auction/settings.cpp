#include "auction/settings.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "records/process_state.h"
#include "system/files.h"
#include "system/text.h"

namespace lotmara {

namespace {

// One row per setting, as tmux keeps its options: its key in the file, its
// environment variable, its bounds (a number) or a yes/no switch, where it
// lands, what holds while it is unset, and a line on what it does. The
// sysop's guide and --help are held to these rows.
struct SettingRow {
  const char* key;
  const char* env;
  int low;
  int high;
  bool isSwitch;
  std::optional<int> AuctionSettings::*number;
  bool AuctionSettings::*flag;
  const char* unset;
  const char* text;
};

constexpr std::array<SettingRow, 8> kSettingRows = {{
    {.key = "max-days", .env = "LOTMARA_MAX_DAYS", .low = 1, .high = 32767, .isSwitch = false,
     .number = &AuctionSettings::maxDays, .flag = nullptr, .unset = "no limit",
     .text = "the longest running time a seller may give"},
    {.key = "min-bid-lowest", .env = "LOTMARA_MIN_BID_LOWEST", .low = -32768, .high = 32767,
     .isSwitch = false, .number = &AuctionSettings::minBidLowest, .flag = nullptr,
     .unset = "no limit", .text = "the lowest minimum bid a seller may give"},
    {.key = "min-bid-highest", .env = "LOTMARA_MIN_BID_HIGHEST", .low = -32768, .high = 32767,
     .isSwitch = false, .number = &AuctionSettings::minBidHighest, .flag = nullptr,
     .unset = "no limit", .text = "the highest minimum bid"},
    {.key = "max-items-per-seller", .env = "LOTMARA_MAX_ITEMS_PER_SELLER", .low = 1,
     .high = 32767, .isSwitch = false, .number = &AuctionSettings::maxItemsPerSeller,
     .flag = nullptr, .unset = "no limit",
     .text = "the most items one seller may have on sale"},
    {.key = "inactivity-seconds", .env = "LOTMARA_INACTIVITY_SECONDS", .low = 60, .high = 32767,
     .isSwitch = false, .number = &AuctionSettings::inactivitySeconds, .flag = nullptr,
     .unset = "300", .text = "the keyboard-inactivity time"},
    {.key = "prompt-timeout-seconds", .env = "LOTMARA_PROMPT_TIMEOUT_SECONDS", .low = 10,
     .high = 32767, .isSwitch = false, .number = &AuctionSettings::promptTimeoutSeconds,
     .flag = nullptr, .unset = "180", .text = "how long a free-text answer may take"},
    {.key = "bidder-notices", .env = "LOTMARA_BIDDER_NOTICES", .low = 0, .high = 1,
     .isSwitch = true, .number = nullptr, .flag = &AuctionSettings::bidderNotices,
     .unset = "no", .text = "leave the winning and the outbid bidder a notice"},
    {.key = "lock-wait-seconds", .env = "LOTMARA_LOCK_WAIT_SECONDS", .low = 3, .high = 3600,
     .isSwitch = false, .number = &AuctionSettings::lockWaitSeconds, .flag = nullptr,
     .unset = "60", .text = "how long a node waits for another node's update of the auction"},
}};

std::string ValuesOf(const SettingRow& row) {
  return row.isSwitch ? "yes or no" : std::to_string(row.low) + " to " + std::to_string(row.high);
}

// A value from the environment is quoted in its error; one from a file is
// not: the file may be one the door should never have read (a settings path
// set to a file of secrets), and its error must not copy it.
void Apply(const SettingRow& row, const std::string& value, const std::string& where,
           AuctionSettings& settings, bool fromFile) {
  const std::string was = fromFile ? "" : ", not '" + value + "'";
  if (row.isSwitch) {
    const std::string v = Upper(value);
    if (v == "YES" || v == "ON" || v == "TRUE" || v == "1") settings.*row.flag = true;
    else if (v == "NO" || v == "OFF" || v == "FALSE" || v == "0") settings.*row.flag = false;
    else
      throw SettingsError(where + ": " + row.key + " must be yes or no" + was);
    return;
  }
  const bool digits = !value.empty() &&
                      value.find_first_not_of("0123456789", value[0] == '-' ? 1 : 0) ==
                          std::string::npos &&
                      value != "-" && value.size() <= 7;
  const long n = digits ? std::strtol(value.c_str(), nullptr, 10) : 0;
  if (!digits || n < row.low || n > row.high)
    throw SettingsError(where + ": " + row.key + " must be a whole number from " +
                        std::to_string(row.low) + " to " + std::to_string(row.high) + was);
  settings.*row.number = static_cast<int>(n);
}

const SettingRow* RowFor(const std::string& key) {
  for (const SettingRow& row : kSettingRows)
    if (key == row.key) return &row;
  return nullptr;
}

// Whether a text is spelled as a setting's key is (a lower-case letter, then
// lower-case letters, digits and dashes): only such a key is quoted when
// unknown, so a typo is named and a line of some other file is not copied.
bool SpelledAsKey(const std::string& key) {
  if (key.empty() || key.size() > 40 || key[0] < 'a' || key[0] > 'z') return false;
  return key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos;
}

std::string KnownKeys() {
  std::string keys;
  for (const SettingRow& row : kSettingRows) keys += std::string(keys.empty() ? "" : ", ") + row.key;
  return keys;
}

AuctionSettings& Current() { return ProcessPart<AuctionSettings>(); }

}  // namespace

AuctionSettings ParseSettings(const std::optional<std::string>& text, const std::string& source,
                              const std::function<const char*(const char*)>& env) {
  AuctionSettings settings;
  if (text) {
    int number = 0;
    for (std::size_t at = 0; at <= text->size();) {
      std::size_t end = text->find('\n', at);
      if (end == std::string::npos) end = text->size();
      std::string line = text->substr(at, end - at);
      at = end + 1;
      ++number;
      if (std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
      for (char& c : line)
        if (c == '\t' || c == '\r') c = ' ';
      line = Trim(line);
      if (line.empty()) continue;
      const std::string where = source + " line " + std::to_string(number);
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos)
        throw SettingsError(where + ": expected 'key = value'");
      const std::string key = Trim(line.substr(0, eq));
      const SettingRow* row = RowFor(key);
      if (row == nullptr)
        throw SettingsError(where + ": unknown setting" + (SpelledAsKey(key) ? " '" + key + "'" : "") +
                            " (known: " + KnownKeys() + ")");
      Apply(*row, Trim(line.substr(eq + 1)), where, settings, true);
    }
  }
  for (const SettingRow& row : kSettingRows)
    if (const char* value = env(row.env); value != nullptr && *value != '\0')
      Apply(row, Trim(value), row.env, settings, false);
  if (settings.minBidLowest && settings.minBidHighest && *settings.minBidLowest > *settings.minBidHighest)
    throw SettingsError(source + ": min-bid-lowest is above min-bid-highest");
  return settings;
}

const AuctionSettings& LoadSettings() {
  const char* named = std::getenv("LOTMARA_SETTINGS");
  const std::string path = named && *named ? named : kSettingsFileName;
  std::optional<std::string> text;
  // Opened without blocking so that a FIFO at this path cannot hang the door before the
  // regular-file check.
  if (Fd fd = OpenFile(path, FileMode::kRead | FileMode::kNoBlock)) {
    const auto facts = FactsOf(fd.get());
    if (!facts || !facts->regular) throw SettingsError(path + ": not a regular file");
    // A settings file is a few short lines; more than 1 MiB is not read.
    std::string content;
    if (!ReadToEnd(fd.get(), content, 1u << 20)) throw SettingsError(path + ": " + std::strerror(errno));
    text = std::move(content);
  } else if (errno != ENOENT || named) {
    throw SettingsError(path + ": " + std::strerror(errno));
  }
  // Assigned only once parsing has succeeded: a throw leaves the earlier settings in place.
  Current() = ParseSettings(text, path, [](const char* var) { return std::getenv(var); });
  return Current();
}

AuctionSettings& Settings() { return Current(); }

std::vector<SettingDoc> SettingDocs() {
  std::vector<SettingDoc> docs;
  for (const SettingRow& row : kSettingRows)
    docs.push_back({.key = row.key, .env = row.env, .values = ValuesOf(row), .text = row.text,
                    .unset = row.unset});
  return docs;
}

std::string SettingsHelp() {
  std::string help =
      "\nLimits and times, each a key of lotmara.conf (or of the file LOTMARA_SETTINGS\n"
      "names) and its environment variable, which wins over the file:\n";
  for (const SettingDoc& d : SettingDocs()) {
    help += "  " + d.env + ", " + d.key + " = " + d.values + "\n";
    help += "      " + d.text + " (unset: " + d.unset + ")\n";
  }
  return help;
}

}  // namespace lotmara
