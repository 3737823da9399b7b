// Lotmara: an online-auction door for bulletin-board systems.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "auction/settings.h"
#include "auction/startup.h"
#include "door/arguments.h"
#include "records/process_state.h"
#include "system/files.h"

int main(int argc, char** argv) {
  using namespace lotmara;
  // Everything the door keeps while it runs lives here, and ends with main.
  ProcessState state;
  ProcessState::Use inUse(state);
  // The command line is read once, here, with LOTMARA_LINE as the line where
  // --line names none; the value is passed to the session from here on.
  const Arguments args = ParseArguments(argc, argv, std::getenv("LOTMARA_LINE"));
  // Asking for help or the version starts no session and leaves no file.
  if (args.help) {
    std::fputs(kUsageText, stdout);
    std::fputs(SettingsHelp().c_str(), stdout);
    return 0;
  }
  if (args.version) {
    std::puts("lotmara 1.0.0");
    return 0;
  }
  if (!args.error.empty()) {
    std::fprintf(stderr, "lotmara: %s\nTry 'lotmara --help'.\n", args.error.c_str());
    return 2;
  }
  if (!args.directory.empty() && chdir(args.directory.c_str()) != 0) {
    std::fprintf(stderr, "lotmara: cannot enter the door's directory %s: %s\n",
                 args.directory.c_str(), std::strerror(errno));
    return 1;
  }
  // Every node trusts what it finds in the door's directory: one that any
  // user may write to is refused before anything is read from it.
  if (const std::string unfit = DirectoryUnfitForDoor("."); !unfit.empty()) {
    std::fprintf(stderr, "lotmara: the door's directory %s is not safe: %s\n",
                 CurrentDirectory().c_str(), unfit.c_str());
    return 1;
  }
  return RunStartup(args);
}
