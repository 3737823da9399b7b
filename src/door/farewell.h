// The one way out of a session: goodbye, drop file written back, line closed.
#pragma once

#include <string>

namespace lotmara {

// exitCode is the program's: 0 for every ending but those of a session that
// could not go on (fault_ending.h).
[[noreturn]] void ReturnToBbs(const std::string& farewell, int exitCode = 0);

// Leading blanks that centre a plain text of this length (cut to 78) on 80
// columns, halves to the even neighbour.
int FarewellIndent(int length);

}  // namespace lotmara
