// The sysop's limits and times for the auction, from the settings file
// "lotmara.conf" in the door's directory (or the file LOTMARA_SETTINGS names),
// each overridden by its LOTMARA_* environment variable. Unset, every value
// is the door's own default and nothing is limited.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lotmara {

inline constexpr const char* kSettingsFileName = "lotmara.conf";

struct AuctionSettings {
  std::optional<int> maxDays;           // the longest running time a caller may give
  std::optional<int> minBidLowest;      // the lowest minimum bid
  std::optional<int> minBidHighest;     // the highest minimum bid
  std::optional<int> maxItemsPerSeller; // items one seller may have on sale at once
  std::optional<int> inactivitySeconds; // the keyboard-inactivity time
  std::optional<int> promptTimeoutSeconds;  // the free-text prompt's time-out
  bool bidderNotices = false;           // notices to the winning and the outbid bidder
  std::optional<int> lockWaitSeconds;   // how long a node waits for the auction lock
};

// One setting as the sysop's guide and --help describe it, from its row.
struct SettingDoc {
  std::string key;     // in the settings file
  std::string env;     // its environment variable
  std::string values;  // what it takes: "1 to 32767", "yes or no"
  std::string text;    // what it does, one line
  std::string unset;   // what holds while it is unset
};

// Every setting, in the order of the rows.
std::vector<SettingDoc> SettingDocs();

// The settings as --help lists them after the door's options.
std::string SettingsHelp();

// A settings file that names an unknown key or holds a bad value.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the settings: text is the file's content (nullopt: there is none),
// source its name for messages, env looks up an environment variable.
AuctionSettings ParseSettings(const std::optional<std::string>& text, const std::string& source,
                              const std::function<const char*(const char*)>& env);

// Loads the settings of this process (the file, then the environment) once
// and keeps them; throws SettingsError.
const AuctionSettings& LoadSettings();
// The settings loaded (defaults before LoadSettings); tests may replace them.
AuctionSettings& Settings();

}  // namespace lotmara
