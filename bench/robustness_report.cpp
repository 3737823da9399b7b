// Prints the door's robustness figures: start-up closings killed at random
// moments, operations of eight door processes at once with their audit, the
// attacks of a neighbour (planted files, held locks, a full disk) tried and
// held, and the inputs the fuzz build fed its readers, each with what was
// lost.
//
//   robustness_report [kills [operations-per-node]]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/auction/attacks.h"
#include "../tests/auction/campaigns.h"

namespace {

using namespace lotmara;
using namespace lotmara::campaign;
namespace fs = std::filesystem;

// The summary scripts/fuzz.sh leaves in build-fuzz, looked for beside the
// current directory and beside the source tree the door was built from.
std::string FuzzSummary(const fs::path& started) {
  const fs::path built = fs::path(LOTMARA_BINARY).parent_path().parent_path();
  for (const fs::path& root : {started, built}) {
    std::ifstream in(root / "build-fuzz" / "fuzz-summary.txt");
    if (!in) continue;
    std::string text, line;
    while (std::getline(in, line)) text += "    " + line + "\n";
    return text.empty() ? "    (empty summary)\n" : text;
  }
  return "    not run\n";
}

void PrintFaults(const std::vector<std::string>& faults) {
  for (std::size_t i = 0; i < faults.size() && i < 10; ++i) std::printf("    LOST: %s\n", faults[i].c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int kills = argc > 1 ? std::atoi(argv[1]) : 200;
  const int operationsEach = argc > 2 ? std::atoi(argv[2]) : 130;
  const fs::path started = fs::current_path();
  char tmpl[] = "/tmp/lotmara-robustness-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr || ::chdir(tmpl) != 0) {
    std::perror("temporary directory");
    return 1;
  }
  bool lost = false;

  KillFigures k = KillCampaign(kills, 2000, 20261222);
  std::printf("Start-up closing killed (SIGKILL) on a 2000-item file:\n");
  std::printf("    kills survived: %d of %d (%d inside the work; file left old %d, new %d)\n",
              k.survived, k.runs,
              k.killedMidway, k.sawBefore, k.sawAfter);
  std::printf("    items or messages lost: %s\n", k.faults.empty() ? "none" : "SOME");
  PrintFaults(k.faults);
  lost = lost || !k.faults.empty();

  NodeFigures n = NodesCampaign(8, operationsEach, 4242);
  std::printf("Eight door processes on one item file:\n");
  std::printf("    operations audited: %d (bids accepted %d, listings %d, deletions %d, start-ups %d)\n",
              n.operations, n.bidsAccepted, n.listings, n.deletions, n.startups);
  std::printf("    items audited: %d; items or bids lost: %s\n", n.itemsAudited,
              n.faults.empty() ? "none" : "SOME");
  PrintFaults(n.faults);
  lost = lost || !n.faults.empty();

  AttackFigures a = AttackCampaign();
  std::printf("Attacks of a neighbour (planted files, held locks, a full disk):\n");
  std::printf("    tried %d, held %d\n", a.tried, a.held);
  for (const std::string& t : a.through) std::printf("    THROUGH: %s\n", t.c_str());
  if (!a.skipped.empty()) std::printf("    not tried: %s\n", a.skipped.c_str());
  lost = lost || !a.through.empty();

  std::printf("Inputs fuzzed:\n%s", FuzzSummary(started).c_str());
  std::printf("Nothing lost: %s\n", lost ? "NO" : "yes");

  fs::current_path(started);
  fs::remove_all(tmpl);
  return lost ? 1 : 0;
}
