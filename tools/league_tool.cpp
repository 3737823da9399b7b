/*
 * Runs the league subcommands and builds the league's part of the public page. A command is
 * matched on its first word and its exact word count, then reports on standard output; keygen
 * alone runs without opening the league. A LeagueFileError raised by opening the league or writing
 * the key file becomes a ToolFailure, which the tool's main prints before exiting with status 1.
 * Item copies and pending bids come from the board state, while member names and packet numbers
 * come from the opened league.
 */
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

// Turns both ways of having no league into a ToolFailure: a league file error keeps its own text,
// and an empty result names the file that was looked for. Commands can therefore use the returned
// value without a check.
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


std::string IsoDay(int32_t day) {
  const CalendarDate d = DayNumberToDate(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

}  // namespace

// Unlike the commands, a board in no league is no failure here: the result is empty, as it is with
// no copies, so the page gets no heading without items under it. A league file error still stops
// the export.
std::string LeaguePageSection() {
  std::optional<LeagueExchange> league;
  try {
    league = OpenLeague();
  } catch (const LeagueFileError& e) {
    throw ToolFailure{e.what()};
  }
  if (!league) return "";
  const LeagueBoardState s = ReadLeagueBoardState();
  if (s.copies.empty()) return "";
  std::string page = "<h2>At the league's other boards</h2>\n";
  for (const LeagueCopy& c : s.copies) {
    const ItemRecord& item = c.item;
    const LeagueMember* m = league->config().Member(c.home);
    // The bidder name NONE marks an item without bids; the page then shows the minimum bid in
    // place of highBid.
    const bool bid = item.highBidder.Trimmed() != "NONE";
    page += "<article>\n<h2>" + Html(Utf8(item.shortDescription.str())) + "</h2>\n<dl>\n<dt>High bid</dt><dd>" +
            (bid ? "$" + std::to_string(item.highBid) : "none yet (minimum $" + std::to_string(item.minimumBid) + ")") +
            "</dd>\n<dt>Ends</dt><dd>" + IsoDay(item.endDay) + "</dd>\n<dt>Seller</dt><dd>" +
            Html(Utf8(item.seller.str())) + "</dd>\n<dt>Home board</dt><dd>" + Html(m ? m->name : c.home.str()) +
            "</dd>\n</dl>\n</article>\n";
  }
  return page;
}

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
  if (words.size() == 1 && words[0] == "numbers") {
    LeagueExchange league = Open();
    for (const LeagueMember& m : league.config().members) {
      const LeagueExchange::Numbers n = league.NumbersWith(m.address);
      Out(m.address.str() + "\t" + m.name + "\tapplied " + std::to_string(n.applied) + "\tnext " + std::to_string(n.next) +
          "\tkept from " + std::to_string(n.keptFrom) + "\n");
    }
    return true;
  }
  if (words.size() == 4 && words[0] == "rejoin") {
    LeagueExchange league = Open();
    const auto peer = ParseFtnAddress(words[1]);
    if (!peer || league.config().Member(*peer) == nullptr)
      throw ToolFailure{"rejoin: " + words[1] + " is not a member in " + kLeagueFileName};
    // Digits only, because stoull would accept "-1" and wrap it to a huge number. At most 18
    // digits stay below 2^64, so the conversion cannot overflow; 0 passes here and is refused
    // below for next only.
    auto number = [](const std::string& w) {
      if (w.empty() || w.size() > 18 || w.find_first_not_of("0123456789") != std::string::npos)
        throw ToolFailure{"rejoin: " + w + " is not a packet number"};
      return std::stoull(w);
    };
    const std::uint64_t applied = number(words[2]), next = number(words[3]);
    if (next == 0) throw ToolFailure{"rejoin: the next number is at least 1"};
    league.Rejoin(*peer, applied, next);
    ForgetCopiesOf(*peer);
    // The applied number is echoed as typed, while the next one is read back from the league after
    // the change.
    Out("applied from " + peer->str() + " up to " + words[2] + ", next to send it " +
        std::to_string(league.NumbersWith(*peer).next) + "; its items come back when it announces them again\n");
    return true;
  }
  if (words.size() == 1 && words[0] == "reannounce") {
    // Called only for its check: without a league it throws before anything is marked for
    // announcing.
    Open();
    AnnounceEverythingAgain();
    Out("every item is announced again at the next poll\n");
    return true;
  }
  if (words.size() == 1 && words[0] == "copies") {
    LeagueExchange league = Open();
    const LeagueBoardState s = ReadLeagueBoardState();
    for (const LeagueCopy& c : s.copies) {
      // A copy can outlast its home board's membership, so a missing member is shown by address.
      const LeagueMember* m = league.config().Member(c.home);
      Out((m ? m->name : c.home.str()) + "\t" + Utf8(c.item.seller.str()) + "\t" + Utf8(c.item.shortDescription.str()) +
          "\t" + std::to_string(c.item.highBid) + "\t" + Utf8(c.item.highBidder.str()) + "\n");
    }
    for (const PendingBid& p : s.pending)
      Out("pending\t" + p.home.str() + "\t" + Utf8(p.id.shortDescription.str()) + "\t" + std::to_string(p.amount) +
          "\t" + Utf8(p.bidder.str()) + "\n");
    return true;
  }
  // Also reached when a known command has the wrong number of words, such as "poll now"; the
  // caller answers false with a usage error.
  return false;
}

}  // namespace lotmara
