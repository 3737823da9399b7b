// The door's configuration file: its lines, and the drop file's path with
// the BBS's placeholders in it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lotmara {

// What keeps a configuration file from being used: the door's error code,
// the location in the error report and the reason (the system's, or the
// lines the file lacks).
struct ConfigProblem {
  int code = 0;
  int location = 0;
  std::string detail;
};
// The lines of the configuration file (CR LF and LF alone both end a line):
// at least four (the drop file's path, the board's name, the sysop's first
// and last name), else the problem. The start-up raises it.
struct ConfigFile {
  std::vector<std::string> lines;
  std::optional<ConfigProblem> problem;
};
ConfigFile ReadConfigFile(const std::string& path);

// GTUSER.BBS sessions take the port and node from configuration lines 5 and 6.
void GtuserPortAndNode(const std::vector<std::string>& cfg);

// A path with every placeholder (%PCBDRIVE%, %PCBDIR%, %PCBNODE%, %WCNODEID%,
// in any case, each time it occurs) replaced: the node from --node (node),
// else the environment variable (empty when unset).
std::string ExpandDropFilePath(std::string path, const std::string& node);

}  // namespace lotmara
