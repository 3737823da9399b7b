// The start-up's environment report.
#include <gtest/gtest.h>

#include <regex>

#include "auction/startup.h"

namespace lotmara {
namespace {

TEST(EnvironmentReportTest, NumbersInTheConsoleFormAndTheHostsAnswers) {
  const std::vector<std::string> lines = EnvironmentReport();
  ASSERT_EQ(lines.size(), 3u);  // no Windows, EMS or DESQview on this host
  // Each number: a blank, its digits, a blank; the version is at least 3.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"( Dos Version :  ([3-9]|[1-9][0-9]+)  [0-9]+ )")))
      << "[" << lines[0] << "]";
  EXPECT_EQ(lines[1], " CPU : 80386 to 80486");
  EXPECT_EQ(lines[2], " Share.EXE Active.");
}

}  // namespace
}  // namespace lotmara
