// Running a program on a terminal: here a plain file stands for the terminal,
// so that what reached it can be read back.
#include "system/spawn.h"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/fakes.h"

namespace lotmara {
namespace {

using testing::DoorTest;
using SpawnTest = DoorTest;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
}

bool Ignored(int sig) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now.sa_handler == SIG_IGN;
}

// The program's ^C and ^\ to the door are ignored while it runs; the program
// itself starts with those signals, SIGPIPE and SIGHUP at their defaults,
// whatever the door ignores; the door's own handling is back afterwards.
TEST_F(SpawnTest, TheProgramGetsTheTerminalAndDefaultSignalsWhileTheDoorIgnoresItsKeys) {
  const std::string program = dir + "/program";
  WriteScript(program,
              "kill -INT $PPID; kill -QUIT $PPID\n"
              "echo \"$0 ran\"\n"
              "grep SigIgn /proc/$$/status\n");
  struct sigaction ignore {}, oldPipe {}, oldHup {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &oldPipe);
  sigaction(SIGHUP, &ignore, &oldHup);
  std::ofstream("terminal").flush();

  EXPECT_TRUE(RunOnTerminal("terminal", program, "hello\r\n"));

  sigaction(SIGPIPE, &oldPipe, nullptr);
  sigaction(SIGHUP, &oldHup, nullptr);
  EXPECT_FALSE(Ignored(SIGINT));
  EXPECT_FALSE(Ignored(SIGQUIT));
  EXPECT_FALSE(Ignored(SIGTSTP));
  const std::string shown = Slurp("terminal");
  ASSERT_EQ(shown.rfind("hello\r\n" + program + " ran\n", 0), 0u) << shown;
  const size_t at = shown.find("SigIgn:");
  ASSERT_NE(at, std::string::npos) << shown;
  const unsigned long long ignored = std::stoull(shown.substr(at + 7), nullptr, 16);
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGPIPE, SIGHUP})
    EXPECT_EQ(ignored & (1ULL << (sig - 1)), 0u) << "signal " << sig << " ignored in the program";
}

TEST_F(SpawnTest, NothingRunsWhenTheTerminalCannotBeOpened) {
  const std::string program = dir + "/program";
  WriteScript(program, "touch ran\n");
  EXPECT_FALSE(RunOnTerminal(dir + "/no/such/terminal", program, "hello"));
  struct stat st {};
  EXPECT_NE(stat("ran", &st), 0);
}

}  // namespace
}  // namespace lotmara
