// The layers of the door's code: a file includes headers of its own layer,
// of the layers below it and the plain records, never of a layer above.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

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
    {"auction", {"records", "system", "screen", "dropfiles", "door"}},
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

TEST(Layers, NoFileIncludesAHeaderOfAHigherLayer) {
  const fs::path src = fs::path(LOTMARA_SOURCE_DIR) / "src";
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file() || (e.path().extension() != ".h" && e.path().extension() != ".cpp")) continue;
    const fs::path relative = fs::relative(e.path(), src);
    if (relative.begin() == relative.end() || std::next(relative.begin()) == relative.end()) continue;  // main.cpp
    const std::string layer = relative.begin()->string();
    ASSERT_TRUE(kMayInclude.count(layer)) << "a folder of src/ with no place among the layers: " << layer;
    ++files;
    for (const auto& [folder, line] : IncludedFolders(e.path())) {
      if (folder == layer) continue;
      EXPECT_TRUE(kMayInclude.at(layer).count(folder))
          << relative.string() << ":" << line << " includes a header of " << folder << "/";
    }
  }
  EXPECT_GT(files, 100);
}

}  // namespace
}  // namespace lotmara
