// The item tool's league commands: making this board's key pair, polling
// the mailer's inbound and outbound, and listing the copies of other
// boards' items.
#pragma once

#include <string>
#include <vector>

namespace lotmara {

// Runs "league WORDS..."; throws ToolFailure (moderation.h) when it fails,
// and returns false for words it does not know.
bool LeagueCommand(const std::vector<std::string>& words);

// The public page's section of the other members' items on sale, each with
// its home board; empty for a board in no league.
std::string LeaguePageSection();

}  // namespace lotmara
