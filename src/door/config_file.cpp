#include "door/config_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "door/startup.h"
#include "records/caller_info.h"
#include "system/door_error.h"
#include "system/files.h"
#include "system/numbers.h"
#include "system/services.h"
#include "system/text.h"

namespace lotmara {

namespace {

// The problem of the last failed call, the system's reason its detail.
ConfigProblem ProblemOfErrno(int location) {
  const int err = errno;
  return {DoorCodeForErrno(err), location, std::strerror(err)};
}

// The whole text of the configuration file, or what keeps it from being read.
std::optional<ConfigProblem> ReadConfigText(const std::string& path, std::string& text) {
  const std::string name = ResolveDosName(path);
  Fd fd = OpenFile(name, FileMode::kRead | FileMode::kNoBlock);
  if (!fd) return ProblemOfErrno(kLocConfigFile);
  const auto facts = FactsOf(fd.get());
  if (!facts || !facts->regular) {
    const bool dir = facts && facts->directory;
    return ConfigProblem{dir ? kErrPathAccess : kErrBadFileName, kLocConfigFile,
                         dir ? "is a directory, not a configuration file" : "is not a regular file"};
  }
  // A configuration is a few short lines: no more than 64 KiB is read.
  if (!ReadToEnd(fd.get(), text, 64 * 1024)) return ProblemOfErrno(kLocConfigFile);
  return std::nullopt;
}

// What a configuration of `have` lines lacks, for the error report.
std::string MissingLines(size_t have) {
  static const char* const kWhat[] = {"the drop file's path", "the board's name",
                                      "the sysop's first name", "the sysop's last name"};
  std::string text = "has " + std::to_string(have) + (have == 1 ? " line" : " lines") + "; it lacks";
  for (size_t i = have; i < 4; ++i)
    text += std::string(i == have ? " " : i == 3 ? " and " : ", ") + "line " + std::to_string(i + 1) +
            " (" + kWhat[i] + ")";
  return text;
}

// Replaces every occurrence of a placeholder, in any letter case.
void ExpandAll(std::string& path, const std::string& token, const char* value) {
  const std::string with = value ? value : "";
  for (size_t at = 0; (at = Upper(path).find(token, at)) != std::string::npos; at += with.size())
    path.replace(at, token.size(), with);
}

}  // namespace

ConfigFile ReadConfigFile(const std::string& path) {
  ConfigFile cfg;
  std::string text;
  cfg.problem = ReadConfigText(path, text);
  if (cfg.problem) return cfg;
  cfg.lines = SplitLines(text);
  if (cfg.lines.size() < 4) cfg.problem = {kErrInputPastEnd, kLocConfigShort, MissingLines(cfg.lines.size())};
  return cfg;
}

void GtuserPortAndNode(const std::vector<std::string>& cfg) {
  CallerInfo& c = Caller();
  if (cfg.size() >= 5) {
    c.comPortName = Trim(cfg[4]);
    double v = LeadingNumber(c.comPortName);
    c.comPort = static_cast<int16_t>(v < 1 || v > 32767 ? 1 : v);
  }
  if (c.comPort < 1) c.comPort = 1;
  if (cfg.size() >= 6) {
    double v = LeadingNumber(Trim(cfg[5]));
    c.node = static_cast<int16_t>(v < 1 || v > 32767 ? 1 : v);
  }
  if (c.node < 1) c.node = 1;
}

std::string ExpandDropFilePath(std::string path, const std::string& node) {
  auto nodeOr = [&](const char* var) { return node.empty() ? std::getenv(var) : node.c_str(); };
  ExpandAll(path, "%PCBDRIVE%", std::getenv("PCBDRIVE"));
  ExpandAll(path, "%PCBDIR%", std::getenv("PCBDIR"));
  ExpandAll(path, "%PCBNODE%", nodeOr("PCBNODE"));
  ExpandAll(path, "%WCNODEID%", nodeOr("WCNODEID"));
  return path;
}

}  // namespace lotmara
