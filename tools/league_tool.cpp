#include "tools/league_tool.h"

#include <cstdio>

#include "auction/days.h"
#include "auction/league_board.h"
#include "league/config.h"
#include "league/signature.h"
#include "system/cp437.h"
#include "tools/moderation.h"

namespace lotmara {

namespace {

void Out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

LeagueExchange Open() {
  std::optional<LeagueExchange> league;
  try {
    league = OpenLeague();
  } catch (const LeagueFileError& e) {
    throw ToolFailure{e.what()};
  }
  if (!league) throw ToolFailure{std::string("no ") + kLeagueFileName + " here: this board is in no league"};
  return *league;
}

std::string Trim(const std::string& pc) { return Cp437ToUtf8(pc.substr(0, pc.find_last_not_of(' ') + 1)); }

}  // namespace

bool LeagueCommand(const std::vector<std::string>& words) {
  if (words.size() == 2 && words[0] == "keygen") {
    PublicKey pub{};
    try {
      pub = WriteNewKeyFile(words[1]);
    } catch (const LeagueFileError& e) {
      throw ToolFailure{e.what()};
    }
    // Only the public half is shown: the secret stays in its file.
    Out("public key: " + HexOf(pub.data(), pub.size()) + "\n");
    return true;
  }
  if (words.size() == 1 && words[0] == "poll") {
    LeagueExchange league = Open();
    const LeaguePollReport r = PollLeague(league);
    Out("applied " + std::to_string(r.exchange.applied) + ", refused " + std::to_string(r.exchange.refused) +
        ", held " + std::to_string(r.exchange.held) + ", control " + std::to_string(r.exchange.control) +
        "; announced " + std::to_string(r.announced) + ", ended " + std::to_string(r.ended) + "\n");
    return true;
  }
  if (words.size() == 1 && words[0] == "copies") {
    LeagueExchange league = Open();
    const LeagueBoardState s = ReadLeagueBoardState();
    for (const LeagueCopy& c : s.copies) {
      const LeagueMember* m = league.config().Member(c.home);
      Out((m ? m->name : c.home.str()) + "\t" + Trim(c.item.seller.str()) + "\t" + Trim(c.item.shortDescription.str()) +
          "\t" + std::to_string(c.item.highBid) + "\t" + Trim(c.item.highBidder.str()) + "\n");
    }
    for (const PendingBid& p : s.pending)
      Out("pending\t" + p.home.str() + "\t" + Trim(p.id.shortDescription.str()) + "\t" + std::to_string(p.amount) +
          "\t" + Trim(p.bidder.str()) + "\n");
    return true;
  }
  return false;
}

}  // namespace lotmara
