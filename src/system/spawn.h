// Running another program on a terminal while the door waits for it.
#pragma once

#include <string>
#include <string_view>

namespace lotmara {

// Writes greeting to the terminal at terminalPath, then runs program (its
// only argument its own name, in the door's environment) with its standard
// input, output and error on that terminal, and waits until it ends. The
// program starts with SIGINT, SIGQUIT, SIGTSTP, SIGPIPE and SIGHUP at their
// defaults and no signal blocked. While it runs the door ignores SIGINT,
// SIGQUIT and SIGTSTP: in a shell without job control the sysop's ^C or ^Z
// reaches the door too, which must neither end nor stop. False, with nothing
// run, when the terminal cannot be opened; a program that cannot be started
// is as one that ended at once.
bool RunOnTerminal(const std::string& terminalPath, const std::string& program,
                   std::string_view greeting);

}  // namespace lotmara
