// The one way out of a session: goodbye, drop file written back, line closed.
#pragma once

#include <string>

namespace lotmara {

[[noreturn]] void ReturnToBbs(const std::string& farewell);

// Leading blanks that centre a plain text of this length (cut to 78) on 80
// columns, halves to the even neighbour.
int FarewellIndent(int length);

}  // namespace lotmara
