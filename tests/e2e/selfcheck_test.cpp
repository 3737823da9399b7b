// The door refuses to run once its executable has been altered.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

TEST(SelfCheckTest, AnAlteredExecutableSaysSoAndEndsNormally) {
  PtyDoor door;
  std::string bytes;
  {
    std::ifstream in(kDoorBinary, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(bytes.size(), 4096u);
  // One byte in the middle of the program's data, far from the seal.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
  const std::string copy = door.Dir() + "/lotmara-copy";
  {
    std::ofstream out(copy, std::ios::binary);
    out << bytes;
  }
  chmod(copy.c_str(), 0755);
  PtyDoor::Launch launch;
  launch.program = copy;
  launch.args = {"LOCAL"};
  ASSERT_TRUE(door.Start(launch)) << door.Failure();
  EXPECT_TRUE(door.WaitForConsole("has been altered and will not run", 20000)) << door.Describe();
  EXPECT_EQ(door.WaitExit(20000), 0) << door.Describe();
  EXPECT_FALSE(door.Console().Contains("Lotmara Main Menu"));
}

}  // namespace
}  // namespace lotmara::testing
