// The arguments value the door's start-up takes, built for unit tests from
// the words a BBS or a host would start the door with, through the same
// reader main uses.
#pragma once

#include <string>
#include <vector>

#include "door/arguments.h"

namespace lotmara::testing {

// The arguments of "lotmara WORDS..."; lineVariable stands for LOTMARA_LINE
// (null: unset).
inline Arguments ArgumentsOf(std::vector<std::string> words, const char* lineVariable = nullptr) {
  words.insert(words.begin(), "lotmara");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return ParseArguments(static_cast<int>(words.size()), argv.data(), lineVariable);
}

}  // namespace lotmara::testing
