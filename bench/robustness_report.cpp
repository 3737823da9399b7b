// Prints the door's robustness figures: start-up closings killed at random
// moments, operations of eight door processes at once with their audit, the
// same on a GlusterFS volume that two "machines" mount (when this host can set
// one up), the attacks of a neighbour (planted files, held locks, a full disk)
// tried and held, a power loss after every file call of the door's
// operations, and the inputs the fuzz build fed its readers, each with what
// was lost.
//
//   robustness_report [kills [operations-per-node]]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/auction/attacks.h"
#include "../tests/auction/campaigns.h"
#include "../tests/auction/power_loss.h"

namespace {

using namespace lotmara;
using namespace lotmara::campaign;
namespace fs = std::filesystem;

// The summary scripts/fuzz.sh leaves in build-fuzz, looked for beside the
// current directory and beside the source tree the door was built from.
std::string FuzzSummary(const fs::path& started) {
  // Two levels up from the binary, so a binary at /src/build/lotmara gives /src as the second
  // place to look.
  const fs::path built = fs::path(LOTMARA_BINARY).parent_path().parent_path();
  // The directory the report was started from comes first, and the first summary that opens ends
  // the search.
  for (const fs::path& root : {started, built}) {
    std::ifstream in(root / "build-fuzz" / "fuzz-summary.txt");
    if (!in) continue;
    std::string text, line;
    while (std::getline(in, line)) text += "    " + line + "\n";
    // A summary that opens but holds no lines is told apart from one that cannot be opened, which
    // ends as "not run" below.
    return text.empty() ? "    (empty summary)\n" : text;
  }
  return "    not run\n";
}

// At most ten faults are printed and the rest go uncounted here, so callers take their verdict
// from the whole list, not from what this prints.
void PrintFaults(const std::vector<std::string>& faults) {
  for (std::size_t i = 0; i < faults.size() && i < 10; ++i) std::printf("    LOST: %s\n", faults[i].c_str());
}

// The bound of 2 on d keeps the index inside names, whatever the length of perDir.
void PrintMounts(const NodeFigures& n) {
  const char* names[] = {"A", "B"};
  for (std::size_t d = 0; d < n.perDir.size() && d < 2; ++d) {
    const DirFigures& x = n.perDir[d];
    std::printf("      mount %s: %d nodes, %d operations (bids accepted %d, listings %d), "
                "nodes ended by an error %d, confirmed and lost %d\n",
                names[d], x.nodes, x.operations, x.bidsAccepted, x.listings, x.nodesFailed, x.lost);
  }
}

// The campaigns with the door's directory on a volume that two machines
// mount (the two mounts scripts/gluster.sh makes); true when something was lost.
bool SharedVolumeFigures(const std::string& a, const std::string& b, pid_t clientB, int kills,
                         int operationsEach) {
  // Empties and recreates the directory through mount A and returns its path there. Mount B
  // reaches the same directory under its own root, so its path is only spelled out, never created
  // a second time.
  auto fresh = [](const std::string& root, const char* name) {
    fs::remove_all(root + "/" + name);
    fs::create_directory(root + "/" + name);
    return root + "/" + name;
  };
  bool lost = false;
  NodeSetup setup;
  setup.dirs = {fresh(a, "nodes"), b + "/nodes"};
  NodeFigures n = NodesCampaign(8, operationsEach, 4242, setup);
  std::printf("    eight door processes, four on each mount: %d operations, items audited %d, "
              "items or bids lost: %s\n", n.operations, n.itemsAudited, n.faults.empty() ? "none" : "SOME");
  PrintMounts(n);
  PrintFaults(n.faults);
  lost = lost || !n.faults.empty();

  // The arguments are the same as in the run before, so the two differ only in the lock and the
  // directory.
  setup.dirs = {fresh(a, "unlocked"), b + "/unlocked"};
  setup.locksOff = true;
  NodeFigures u = NodesCampaign(8, operationsEach, 4242, setup);
  std::printf("    the same without the lock: %d operations, losses the audit finds: %zu%s\n",
              u.operations, u.faults.size(), u.faults.empty() ? " (the audit is blind!)" : "");
  PrintMounts(u);
  // The test is turned round here: without the lock, losses are expected, and a run in which the
  // audit finds none counts as a failure, because the clean result above would then prove nothing.
  lost = lost || u.faults.empty();

  KillFigures k = KillWhileBiddingCampaign(kills, 200, 20261223, fresh(a, "kills"), b + "/kills");
  std::printf("    start-up closing killed (SIGKILL) through mount A while mount B bids: "
              "kills survived %d of %d (%d inside the work), bids confirmed on B %d, "
              "items, bids or messages lost: %s\n",
              k.survived, k.runs, k.killedMidway, k.bidsConfirmed, k.faults.empty() ? "none" : "SOME");
  PrintFaults(k.faults);
  lost = lost || !k.faults.empty();

  // Clears locksOff, which would otherwise carry over and leave this campaign without its lock.
  setup = {};
  setup.dirs = {fresh(a, "lost"), b + "/lost"};
  setup.realSyncs = true;
  setup.loseAfterMs = 1500;
  // This campaign comes last because it kills the client behind mount B, which the campaigns above
  // still need.
  setup.lostClient = clientB;
  NodeFigures m = NodesCampaign(8, operationsEach, 777, setup);
  std::printf("    mount B's client killed 1.5 s into the work (a machine lost): "
              "%d operations, confirmed and lost: %s (closing messages repeated %d; done as the "
              "machine went, unconfirmed %d)\n", m.operations, m.faults.empty() ? "none" : "SOME",
              m.messagesRepeated, m.doneUnconfirmed);
  PrintMounts(m);
  PrintFaults(m.faults);
  // Nodes ended by an error count only on mount A, entry 0. Those on mount B lose their volume by
  // design, so their failures are printed but not held against the run.
  lost = lost || !m.faults.empty() || m.perDir[0].nodesFailed > 0;
  return lost;
}

// Runs this report's shared-volume part under scripts/gluster.sh, which sets
// the volume up and tears it down; prints what it printed, or why it skipped.
bool SharedVolumeUnderScript(const char* self, int kills, int operationsEach) {
  // The single quotes keep a path with spaces as one word, and 2>&1 brings the script's error
  // output into the same pipe.
  const std::string command = std::string("bash '") + LOTMARA_SOURCE_DIR + "/scripts/gluster.sh' --caches-off '" +
                              self + "' --shared-volume " + std::to_string(kills) + " " +
                              std::to_string(operationsEach) + " 2>&1";
  // Pushes out the headings printed so far, so they are visible while the script runs.
  std::fflush(stdout);
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) {
    std::printf("    skipped: cannot run scripts/gluster.sh\n");
    return false;
  }
  char line[1024];
  while (std::fgets(line, sizeof line, out)) {
    std::string l = line;
    // This test must precede the next one, whose shorter prefix also matches. The prefix is 18
    // characters long, so "gluster: SKIPPED: no volume" becomes "skipped: no volume"; other
    // "gluster: " lines are dropped.
    if (l.rfind("gluster: SKIPPED: ", 0) == 0) l = "skipped: " + l.substr(18);
    else if (l.rfind("gluster: ", 0) == 0) continue;
    // Lines already indented by four spaces pass unchanged and others gain that indent.
    std::printf("%s%s", l.rfind("    ", 0) == 0 ? "" : "    ", l.c_str());
  }
  const int status = ::pclose(out);
  // Exit code 77 stands for a skipped run, as in main below, and does not count as a loss; any
  // other nonzero exit code does.
  return WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 77;
}

}  // namespace

int main(int argc, char** argv) {
  // The script starts this same program again in this mode, which returns before the temporary
  // directory is made.
  if (argc > 1 && std::string(argv[1]) == "--shared-volume") {
    const char* a = std::getenv("LOTMARA_SHARED_A");
    const char* b = std::getenv("LOTMARA_SHARED_B");
    const char* pidB = std::getenv("LOTMARA_SHARED_PID_B");
    if (!a || !b || !pidB) return 77;
    return SharedVolumeFigures(a, b, std::atoi(pidB), argc > 2 ? std::atoi(argv[2]) : 100,
                               argc > 3 ? std::atoi(argv[3]) : 130) ? 1 : 0;
  }
  const int kills = argc > 1 ? std::atoi(argv[1]) : 200;
  const int operationsEach = argc > 2 ? std::atoi(argv[2]) : 130;
  // Taken before the chdir below, since the fuzz summary is looked for here and the cleanup
  // returns here.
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
  std::printf("    items or messages lost, or messages written twice: %s\n",
              k.faults.empty() ? "none" : "SOME");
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

  std::printf("Two machines sharing the door's directory on GlusterFS (caches off):\n");
  // The link gives an absolute path, which still works after the chdir, where a relative argv[0]
  // would not.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The call stands left of || so that it runs even when something was already lost. The kills are
  // halved but never below 100: 200 gives 100, 500 gives 250.
  lost = SharedVolumeUnderScript(self.c_str(), std::max(100, kills / 2), operationsEach) || lost;

  AttackFigures a = AttackCampaign();
  std::printf("Attacks of a neighbour (planted files, held locks, a full disk):\n");
  std::printf("    tried %d, held %d\n", a.tried, a.held);
  for (const std::string& t : a.through) std::printf("    THROUGH: %s\n", t.c_str());
  if (!a.skipped.empty()) std::printf("    not tried: %s\n", a.skipped.c_str());
  // Attacks that could not be tried are listed but do not change the verdict.
  lost = lost || !a.through.empty();

  const powerloss::Figures p = powerloss::PowerLossCampaign();
  std::printf("Power lost after every file call (unsynced writes dropped):\n");
  std::printf("    operations %d (closings of 3 and 60 items, a bid, a listing, two deletions,\n"
              "    a message, a drop-file rewrite; each closing run again after the cut\n"
              "    must leave every message once); points tried %d, invariants held at %d\n",
              p.operations, p.points, p.held);
  PrintFaults(p.faults);
  // Judged by the counts: one point whose invariants failed is enough, even with no fault listed.
  lost = lost || p.held != p.points;

  // The fuzz summary is only shown; neither its content nor its absence affects the verdict.
  std::printf("Inputs fuzzed:\n%s", FuzzSummary(started).c_str());
  std::printf("Nothing lost: %s\n", lost ? "NO" : "yes");

  // Steps out of the temporary directory before deleting it.
  fs::current_path(started);
  fs::remove_all(tmpl);
  return lost ? 1 : 0;
}
