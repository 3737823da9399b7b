// The installed program (from the Debian package or "cmake --install"), named
// by LOTMARA_PACKAGED_BINARY: its LOCAL session reaches the main menu, so the
// self-check holds in the installed copy, and 6 ends it. tests/package runs
// this with the variable set; without it there is nothing to run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/door_walk.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

TEST(PackagedProgram, LocalSessionReachesTheMainMenuAndQuits) {
  const char* binary = std::getenv("LOTMARA_PACKAGED_BINARY");
  if (binary == nullptr || *binary == '\0') GTEST_SKIP() << "LOTMARA_PACKAGED_BINARY is not set";

  PtyDoor door;
  // The opening screen the package ships as an example, where it installed it.
  namespace fs = std::filesystem;
  fs::path example = fs::path(binary).parent_path().parent_path() / "share/doc/lotmara/examples/open.ans";
  std::ifstream in(example, std::ios::binary);
  ASSERT_TRUE(in) << example << " is not installed";
  std::ostringstream opening;
  opening << in.rdbuf();
  door.WriteFile("open.ans", opening.str());

  PtyDoor::Launch launch;
  launch.program = binary;
  launch.args = {"LOCAL"};
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  ASSERT_NO_FATAL_FAILURE(WalkToMainMenu(door, false, "Local"));
  ExpectMainMenu(door.Console(), "Local");
  if (HasFailure()) ADD_FAILURE() << door.Describe();
  EXPECT_EQ(QuitFromMainMenu(door, false, "Local"), 0) << door.Describe();
}

}  // namespace
}  // namespace lotmara::testing
