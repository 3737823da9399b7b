// The sysop's view and keyboard on the controlling terminal, beside the
// caller's line and never on it.
#pragma once

#include "door/arguments.h"
#include "system/serial.h"

namespace lotmara {

// At the start they open by the line setting alone (a LOCAL session: always;
// no line given: only with --view); once the drop file has named the line
// they stay only where that line is not, before any key is read. Beside a
// socket the host hands over (inherited or connected back to) the view opens
// only with --view: such a host's terminal is seldom watched. Closing puts
// the terminal back and prints the final words on standard error, or, where
// standard error reaches the caller, only what the caller is to be told.
void OpenSysopTerminal(const Arguments& args);
// Once the line is chosen (null: a session without one): the view taken back
// where it may not be, or given where it now may.
void SettleSysopView(const LineChoice* line);
void CloseSysopTerminal();
bool SysopViewOpen();  // the view is drawn on the sysop's terminal

}  // namespace lotmara
