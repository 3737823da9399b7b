// The layers of the door's code: a file includes headers of its own layer,
// of the layers below it and the plain records, never of a layer above; and
// only system/ includes the operating system's headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lotmara {
namespace {

namespace fs = std::filesystem;

// What each folder of src/ may include besides itself.
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"records", {}},
    {"system", {"records"}},
    {"screen", {"records", "system"}},
    {"dropfiles", {"records", "system"}},
    {"door", {"records", "system", "screen", "dropfiles"}},
    {"league", {"records", "system", "screen", "dropfiles", "door"}},
    {"auction", {"records", "system", "screen", "dropfiles", "door", "league"}},
};

// The folder of every #include "folder/name.h" in file, with its line.
std::multimap<std::string, int> IncludedFolders(const fs::path& file) {
  std::multimap<std::string, int> folders;
  std::ifstream in(file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string directive = "#include \"";
    if (line.compare(0, directive.size(), directive) != 0) continue;
    const std::string path = line.substr(directive.size(), line.find('"', directive.size()) - directive.size());
    if (const auto slash = path.find('/'); slash != std::string::npos) folders.emplace(path.substr(0, slash), number);
  }
  return folders;
}

const fs::path kSrc = fs::path(LOTMARA_SOURCE_DIR) / "src";

// Every header and source file in a folder of src/, relative to src/; main.cpp,
// at the top, is the program's entry and belongs to no layer.
std::vector<fs::path> LayerFiles() {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(kSrc)) {
    if (!e.is_regular_file() || (e.path().extension() != ".h" && e.path().extension() != ".cpp")) continue;
    const fs::path relative = fs::relative(e.path(), kSrc);
    if (std::next(relative.begin()) != relative.end()) files.push_back(relative);
  }
  return files;
}

TEST(Layers, NoFileIncludesAHeaderOfAHigherLayer) {
  const std::vector<fs::path> files = LayerFiles();
  for (const fs::path& relative : files) {
    const std::string layer = relative.begin()->string();
    ASSERT_TRUE(kMayInclude.count(layer)) << "a folder of src/ with no place among the layers: " << layer;
    for (const auto& [folder, line] : IncludedFolders(kSrc / relative)) {
      if (folder == layer) continue;
      EXPECT_TRUE(kMayInclude.at(layer).count(folder))
          << relative.string() << ":" << line << " includes a header of " << folder << "/";
    }
  }
  EXPECT_GT(files.size(), 100u);
}

// Whether header (as written between < and >) is one of the operating
// system's, which only system/ includes. <sys/types.h> is not: it declares
// only the types the system's values come in (off_t, pid_t), no call.
bool IsSystemHeader(const std::string& header) {
  static const std::set<std::string> kHeaders = {"fcntl.h",  "unistd.h",   "dirent.h", "spawn.h",
                                                 "signal.h", "termios.h", "poll.h"};
  return kHeaders.count(header) || (header.compare(0, 4, "sys/") == 0 && header != "sys/types.h");
}

// The operating system's headers that file includes, with their lines.
std::multimap<std::string, int> SystemHeaders(const fs::path& file) {
  std::multimap<std::string, int> headers;
  std::ifstream in(file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') continue;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) continue;
    const std::size_t open = line.find('<', at + 7), close = line.find('>', at + 7);
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    const std::string header = line.substr(open + 1, close - open - 1);
    if (IsSystemHeader(header)) headers.emplace(header, number);
  }
  return headers;
}

TEST(Layers, OnlyTheSystemLayerIncludesTheOperatingSystemsHeaders) {
  int files = 0;
  for (const fs::path& relative : LayerFiles()) {
    if (*relative.begin() == "system") continue;
    ++files;
    for (const auto& [header, line] : SystemHeaders(kSrc / relative))
      ADD_FAILURE() << relative.string() << ":" << line << " includes <" << header
                    << ">: the operating system is reached through system/";
  }
  EXPECT_GT(files, 50);
}

// The code map (src/CODE-MAP.md) names every file under its folder's heading,
// as `name.cpp`, `name.h` or `name.*`: a file added or moved shows up here.
TEST(Layers, TheCodeMapNamesEveryFile) {
  std::ifstream in(kSrc / "CODE-MAP.md");
  std::map<std::string, std::set<std::string>> named;  // folder -> the names under its heading
  std::string line, folder;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      const auto slash = line.find('/');
      folder = slash == std::string::npos ? "" : line.substr(3, slash - 3);
      continue;
    }
    for (size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open + 1)) {
      const size_t close = line.find('`', open + 1);
      if (close == std::string::npos) break;
      named[folder].insert(line.substr(open + 1, close - open - 1));
      open = close;
    }
  }
  int files = 0;
  for (const fs::path& relative : LayerFiles()) {
    ++files;
    const std::string layer = relative.begin()->string();
    const std::string name = relative.filename().string();
    const std::string stem = relative.stem().string() + ".*";
    EXPECT_TRUE(named[layer].count(name) || named[layer].count(stem))
        << relative.string() << " is not in the code map under " << layer << "/";
  }
  EXPECT_GT(files, 50);
}

}  // namespace
}  // namespace lotmara
