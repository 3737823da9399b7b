// The arguments read once at the start: the line given by --line or, failing
// that, by LOTMARA_LINE, and the DOS words parsed with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/arguments.h"
#include "support/door_arguments.h"

namespace lotmara::testing {
namespace {

TEST(ArgumentsTest, TheLineComesFromTheCommandLineElseTheEnvironment) {
  struct Case {
    std::vector<std::string> words;
    const char* variable;
    const char* line;
    bool error;
  } cases[] = {
      {{"--line=stdio", "x.cfg"}, "fd:3", "stdio", false},  // --line wins
      {{"x.cfg"}, "fd:3", "fd:3", false},
      {{"x.cfg"}, "", "", false},  // set but empty: no line
      {{"x.cfg"}, nullptr, "", false},
      {{"--line=", "x.cfg"}, "tcp:2300", "tcp:2300", false},  // an empty --line names none
      {{"--line=ttyS1", "x.cfg"}, "stdio", "ttyS1", true},    // a bad --line is not replaced
  };
  for (const Case& c : cases) {
    const Arguments a = ArgumentsOf(c.words, c.variable);
    EXPECT_EQ(a.line, c.line) << c.words[0];
    EXPECT_EQ(!a.error.empty(), c.error) << c.words[0] << ": " << a.error;
  }
}

TEST(ArgumentsTest, TheDosWordsAreParsedWithTheArguments) {
  const Arguments a = ArgumentsOf({"--node=2", "Node.cfg", "/FD", "local"}, nullptr);
  EXPECT_EQ(a.command.configPath, "Node.cfg");
  EXPECT_EQ(a.command.upper, "NODE.CFG /FD LOCAL");
  EXPECT_TRUE(a.command.local);
  EXPECT_TRUE(a.command.fossil);
}

}  // namespace
}  // namespace lotmara::testing
