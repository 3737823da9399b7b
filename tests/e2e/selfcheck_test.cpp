// The door refuses to run once its executable has been altered, whether the
// change is in its code or in its data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "support/elf_parts.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

struct Alteration {
  const char* name;
  // Where in the door's bytes to change one byte.
  uint64_t (*where)(const std::string& bytes);
};

class SelfCheckTest : public ::testing::TestWithParam<Alteration> {};

TEST_P(SelfCheckTest, AnAlteredExecutableSaysSoLogsItAndEndsWithStatusOne) {
  PtyDoor door;
  std::string bytes;
  {
    std::ifstream in(kDoorBinary, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const uint64_t at = GetParam().where(bytes);
  ASSERT_GT(at, 0u);
  ASSERT_LT(at, bytes.size());
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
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
  EXPECT_EQ(door.WaitExit(20000), 1) << door.Describe();  // a start-up that cannot go on
  EXPECT_FALSE(door.Console().Contains("Lotmara Main Menu"));
  EXPECT_NE(door.ReadFile("TABRIX.ERR").find("has been altered and will not run"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, SelfCheckTest,
    ::testing::Values(
        // The code of a function that runs only after the check.
        Alteration{"Code", [](const std::string& b) {
                     const uint64_t at = FunctionOffset(b, "_ZN7lotmara9QuitToBbsEv");
                     return at ? at + 8 : 0;
                   }},
        // A letter of the disclaimer in the program's constant data.
        Alteration{"Text", [](const std::string& b) -> uint64_t {
                     const uint64_t at = LoadedText(b, "shall have liability or responsibility");
                     return at ? at + 6 : 0;
                   }}),
    [](const ::testing::TestParamInfo<Alteration>& info) { return info.param.name; });

}  // namespace
}  // namespace lotmara::testing
