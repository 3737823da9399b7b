// The sysop status rows 24 and 25 and the minute counters behind them.
#pragma once

namespace lotmara {

void DrawStatusLine();
void ToggleStatusHelp();

}  // namespace lotmara
